#include "bluez.hpp"

#include <algorithm>

namespace korvi::bluez {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

const Properties* interface_of(const Interfaces& interfaces, const std::string& name) {
    auto it = interfaces.find(name);
    return it == interfaces.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> first_adapter(const ManagedObjects& objects) {
    for (const auto& [path, interfaces] : objects)
        if (interface_of(interfaces, kAdapter)) return std::string(path);
    return std::nullopt;
}

std::vector<BlePeripheral> peripherals(const ManagedObjects& objects, const std::string& adapter) {
    std::vector<BlePeripheral> out;
    for (const auto& [path, interfaces] : objects) {
        const Properties* device = interface_of(interfaces, kDevice);
        if (!device) continue;
        const auto owner = property<sdbus::ObjectPath>(*device, "Adapter");
        if (owner ? std::string(*owner) != adapter : !std::string(path).starts_with(adapter + "/"))
            continue;
        const auto address = property<std::string>(*device, "Address");
        if (!address) continue;
        BlePeripheral p;
        p.path = path;
        p.address = *address;
        std::transform(p.address.begin(), p.address.end(), p.address.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        p.local_name = property<std::string>(*device, "Name");
        p.rssi = property<std::int16_t>(*device, "RSSI");
        for (auto& uuid : property<std::vector<std::string>>(*device, "UUIDs")
                              .value_or(std::vector<std::string>{}))
            p.services.push_back(lower(uuid));
        using Data = std::map<std::uint16_t, sdbus::Variant>;
        for (const auto& [company, value] :
             property<Data>(*device, "ManufacturerData").value_or(Data{})) {
            if (!value.containsValueOfType<std::vector<std::uint8_t>>()) continue;
            try {
                p.manufacturer_data[company] = value.get<std::vector<std::uint8_t>>();
            } catch (const sdbus::Error&) {
                // Malformed data reads as none.
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<GattCharacteristic> characteristics(const ManagedObjects& objects,
                                                const std::string& device) {
    std::map<std::string, std::string> service_uuids;
    for (const auto& [path, interfaces] : objects) {
        const Properties* service = interface_of(interfaces, kGattService);
        if (!service) continue;
        const auto owner = property<sdbus::ObjectPath>(*service, "Device");
        if (owner ? std::string(*owner) != device : !std::string(path).starts_with(device + "/"))
            continue;
        service_uuids[path] = lower(property<std::string>(*service, "UUID").value_or(""));
    }
    std::vector<GattCharacteristic> out;
    for (const auto& [path, interfaces] : objects) {
        const Properties* characteristic = interface_of(interfaces, kGattCharacteristic);
        if (!characteristic) continue;
        const auto service = property<sdbus::ObjectPath>(*characteristic, "Service");
        if (!service) continue;
        auto it = service_uuids.find(*service);
        if (it == service_uuids.end()) continue;
        out.push_back(
            {path, lower(property<std::string>(*characteristic, "UUID").value_or("")), it->second});
    }
    return out;
}

bool services_resolved(const ManagedObjects& objects, const std::string& device) {
    auto it = objects.find(sdbus::ObjectPath(device));
    if (it == objects.end()) return false;
    const Properties* props = interface_of(it->second, kDevice);
    return props && property<bool>(*props, "ServicesResolved").value_or(false);
}

}  // namespace korvi::bluez
