// The pure side of Bluetooth LE: candidates, characteristics and write pieces.
#include <algorithm>

#include "korvi/common/text.hpp"
#include "korvi/link/ble.hpp"

namespace korvi {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

bool advertises_uart(const BlePeripheral& peripheral) {
    return std::any_of(peripheral.services.begin(), peripheral.services.end(),
                       [](const std::string& s) { return lower(s) == kUartService; });
}

ReaderCandidate candidate_from_ble(const BlePeripheral& peripheral) {
    ReaderCandidate candidate;
    candidate.device_id = peripheral.local_name;
    if (auto it = peripheral.manufacturer_data.find(kReaderCompanyId);
        it != peripheral.manufacturer_data.end()) {
        // Each maximal invalid stretch becomes one U+FFFD, then Unicode white space goes.
        const std::vector<std::uint8_t>& bytes = it->second;
        const std::string decoded = text::lossy_utf8(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const std::string_view id = text::trim_unicode(decoded);
        if (!id.empty()) candidate.advertised_id = std::string(id);
    }
    std::string address = peripheral.address;
    std::transform(address.begin(), address.end(), address.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    candidate.target =
        BleTarget{std::move(address), peripheral.local_name.value_or(std::string(kDefaultBleName))};
    return candidate;
}

const BlePeripheral* ble_find_peripheral(const std::vector<BlePeripheral>& peripherals,
                                         std::string_view address) {
    for (const auto& p : peripherals)
        if (p.address == address) return &p;
    return nullptr;
}

Result<UartCharacteristics> ble_uart_characteristics(
    const std::vector<GattCharacteristic>& characteristics) {
    const GattCharacteristic* rx = nullptr;
    const GattCharacteristic* tx = nullptr;
    for (const auto& c : characteristics) {
        if (lower(c.service_uuid) != kUartService) continue;
        if (!rx && lower(c.uuid) == kUartRx) rx = &c;
        if (!tx && lower(c.uuid) == kUartTx) tx = &c;
    }
    if (!rx) return error("Controller has no UART RX characteristic");
    if (!tx) return error("Controller has no UART TX characteristic");
    return UartCharacteristics{rx->path, tx->path};
}

std::vector<std::string> ble_write_pieces(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += kBleWritePiece)
        pieces.push_back(bytes.substr(at, kBleWritePiece));
    return pieces;
}

}  // namespace korvi
