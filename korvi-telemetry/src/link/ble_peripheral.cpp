// The pure side of Bluetooth LE: candidates, characteristics and write pieces.
#include <algorithm>

#include "korvi/link/ble.hpp"

namespace korvi {
namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-8, putting U+FFFD for each maximal invalid stretch, as lossy decoders do.
std::u32string decode_lossy(const std::vector<std::uint8_t>& bytes) {
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t need = 0;
        char32_t c = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1, c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, c = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, c = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k >= bytes.size()) break;
            const std::uint8_t cb = bytes[i + k];
            if (cb < lo || cb > hi) break;
            lo = 0x80, hi = 0xBF;
            c = (c << 6) | (cb & 0x3F);
        }
        if (k <= need) {
            out += U'\uFFFD';
            i += k;
        } else {
            out += c;
            i += k;
        }
    }
    return out;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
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
    if (auto it = peripheral.manufacturer_data.find(kReaderCompanyId); it != peripheral.manufacturer_data.end()) {
        const std::u32string text = decode_lossy(it->second);
        std::size_t begin = 0, end = text.size();
        while (begin < end && is_space(text[begin])) ++begin;
        while (end > begin && is_space(text[end - 1])) --end;
        if (end > begin) {
            std::string id;
            for (std::size_t i = begin; i < end; ++i) append_utf8(id, text[i]);
            candidate.advertised_id = std::move(id);
        }
    }
    std::string address = peripheral.address;
    std::transform(address.begin(), address.end(), address.begin(), [](unsigned char c) { return std::toupper(c); });
    candidate.target = BleTarget{std::move(address), peripheral.local_name.value_or(std::string(kDefaultBleName))};
    return candidate;
}

const BlePeripheral* ble_find_peripheral(const std::vector<BlePeripheral>& peripherals, std::string_view address) {
    for (const auto& p : peripherals)
        if (p.address == address) return &p;
    return nullptr;
}

Result<UartCharacteristics> ble_uart_characteristics(const std::vector<GattCharacteristic>& characteristics) {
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
    for (std::size_t at = 0; at < bytes.size(); at += kBleWritePiece) pieces.push_back(bytes.substr(at, kBleWritePiece));
    return pieces;
}

}  // namespace korvi
