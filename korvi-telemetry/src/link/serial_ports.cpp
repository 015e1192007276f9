// Listing serial ports and telling which can be readers.
#include <libserialport.h>

#include "korvi/link/serial_port.hpp"

namespace korvi {
namespace {

struct UsbId {
    std::uint16_t vendor;
    std::uint16_t product;
};

// The USB ids readers enumerate with; no other port is offered.
constexpr UsbId kReaderUsbIds[] = {{0x2E8A, 0x000A}, {0x2E8A, 0x000F}, {0x303A, 0x1001}};

// Call-out devices of the "/dev/tty.{name}" kind duplicate a "/dev/cu." device.
constexpr std::string_view kCallOutPrefix = "/dev/tty.";

std::optional<std::string> text_of(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace

Result<std::vector<SerialPortInfo>> list_serial_ports() {
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        char* message = sp_last_error_message();
        std::string reason = message ? message : "the ports cannot be listed";
        sp_free_error_message(message);
        return error(reason);
    }
    std::vector<SerialPortInfo> ports;
    for (sp_port** p = list; *p != nullptr; ++p) {
        SerialPortInfo info;
        info.name = sp_get_port_name(*p);
        if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
            int vid = 0, pid = 0;
            if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                info.usb = true;
                info.vendor_id = static_cast<std::uint16_t>(vid);
                info.product_id = static_cast<std::uint16_t>(pid);
            }
            info.product = text_of(sp_get_port_usb_product(*p));
            info.serial_number = text_of(sp_get_port_usb_serial(*p));
        }
        ports.push_back(std::move(info));
    }
    sp_free_port_list(list);
    return ports;
}

bool is_reader_usb_port(const SerialPortInfo& port) {
    if (!port.usb) return false;
    for (const auto& id : kReaderUsbIds)
        if (port.vendor_id == id.vendor && port.product_id == id.product) return true;
    return false;
}

std::vector<ReaderCandidate> serial_port_candidates(const std::vector<SerialPortInfo>& ports) {
    std::vector<ReaderCandidate> out;
    for (const auto& port : ports) {
        if (port.name.size() >= 9 && port.name.starts_with(kCallOutPrefix)) continue;
        if (!is_reader_usb_port(port)) continue;
        out.push_back(ReaderCandidate{std::nullopt, std::nullopt, port.product,
                                      UsbTarget{port.name}, port.serial_number});
    }
    return out;
}

}  // namespace korvi
