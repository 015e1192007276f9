// BlueZ's object tree as the links read it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "korvi/link/ble.hpp"

namespace korvi::bluez {

inline const std::string kService = "org.bluez";
inline const std::string kAdapter = "org.bluez.Adapter1";
inline const std::string kDevice = "org.bluez.Device1";
inline const std::string kGattService = "org.bluez.GattService1";
inline const std::string kGattCharacteristic = "org.bluez.GattCharacteristic1";
inline const std::string kProperties = "org.freedesktop.DBus.Properties";
inline const std::string kObjectManager = "org.freedesktop.DBus.ObjectManager";

using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, Interfaces>;

// A property of the wanted type, or none when it is missing or of another type.
template <class T>
std::optional<T> property(const Properties& props, const std::string& name) {
    auto it = props.find(name);
    if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    try {
        return it->second.get<T>();
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

// The first adapter, by object path.
std::optional<std::string> first_adapter(const ManagedObjects& objects);

// The devices of an adapter, in object path order.
std::vector<BlePeripheral> peripherals(const ManagedObjects& objects, const std::string& adapter);

// The characteristics under a device, each with its service's UUID.
std::vector<GattCharacteristic> characteristics(const ManagedObjects& objects,
                                                const std::string& device);

// Whether BlueZ has finished resolving the device's services.
bool services_resolved(const ManagedObjects& objects, const std::string& device);

}  // namespace korvi::bluez
