// Arbitrary bytes as the files the cloud side reads back (an outbox Item, account.json,
// credentials.json) and as a browser's redirect request: each reads or is refused, never a
// crash, and an Item that reads writes back to the same Item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvi/cloud/account.hpp"
#include "korvi/cloud/credentials.hpp"
#include "korvi/cloud/google_auth.hpp"
#include "korvi/cloud/item.hpp"

using namespace korvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto item = Item::from_json(bytes)) {
        auto again = Item::from_json(item->serialize());
        if (!again || !(*again == *item)) std::abort();
    }
    if (auto account = parse_account(bytes)) {
        auto again = parse_account(account_json(*account));
        if (!again || again->uid != account->uid) std::abort();
    }
    (void)parse_credentials(bytes);
    (void)redirect_parameters(bytes);
    return 0;
}
