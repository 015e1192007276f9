// Arbitrary reader bytes, cut into reads at arbitrary points, through the line parser and the
// info reader: every line comes out classified or dropped, never a crash, hang or leak.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvi/protocol/firmware.hpp"
#include "korvi/protocol/reader_info.hpp"
#include "korvi/protocol/reader_line.hpp"

using namespace korvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size, so splits fall everywhere across runs.
    const std::size_t step = std::size_t{data[0]} + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    ReaderLineParser parser;
    auto upload = OtaUpload::start({1, 2, 3}, CommandDialect::spaced, 0).upload;
    std::vector<ReaderLine> out;
    for (std::size_t i = 0; i < bytes.size(); i += step) {
        out.clear();
        parser.feed(bytes.substr(i, step), out);
        for (const ReaderLine& line : out) {
            if (const auto* s = line.get_if<Sample>()) {
                if (!std::isfinite(s->value) || s->channel >= 200) std::abort();
            } else if (const auto* info = line.get_if<InfoLine>()) {
                const ReaderInfo parsed = ReaderInfo::parse(info->value);
                (void)ReaderIdentity::from_info(info->value, parsed, LinkDevice{});
                (void)FirmwareManifest::parse(info->value, "x");
            } else {
                (void)upload.on_reply(line, 1);
            }
        }
    }

    // The info reader also meets JSON trees that did not come through the parser's checks.
    const auto tree = nlohmann::json::parse(bytes, nullptr, false);
    if (!tree.is_discarded()) (void)ReaderInfo::parse(tree);
    (void)generation_label(bytes);
    (void)parse_version_parts(bytes);
    return 0;
}
