#include "korvi/protocol/link_types.hpp"

namespace korvi {

std::string_view transport_name(Transport t) {
    switch (t) {
        case Transport::usb:
            return "usb";
        case Transport::ble:
            return "ble";
        case Transport::sim:
            return "sim";
    }
    return "usb";
}

Transport transport_of(const LinkTarget& target) {
    switch (target.index()) {
        case 0:
            return Transport::usb;
        case 1:
            return Transport::ble;
        default:
            return Transport::sim;
    }
}

bool same_target(const LinkTarget& a, const LinkTarget& b) {
    if (a.index() != b.index()) return false;
    if (auto* ua = std::get_if<UsbTarget>(&a)) return ua->port == std::get<UsbTarget>(b).port;
    if (auto* ba = std::get_if<BleTarget>(&a)) {
        const auto& bb = std::get<BleTarget>(b);
        return ba->address == bb.address || ba->name == bb.name;
    }
    return true;  // every simulator is the same reader
}

bool same_reader(const ReaderCandidate& a, const ReaderCandidate& b) {
    if (a.device_id && b.device_id) return *a.device_id == *b.device_id;
    return same_target(a.target, b.target);
}

}  // namespace korvi
