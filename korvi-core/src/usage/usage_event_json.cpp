/*
 * Turns a usage event and its context into one JSON document. usage_event_json writes the members
 * common to both kinds and merges in those from device_connected or data_saved. Text from the
 * reader and the system is repaired to valid UTF-8 on the way, hardware addresses are brought to
 * one upper-case form, and absent values become null or a fixed word rather than being left out.
 * Nothing here keeps state between calls.
 */
#include "korvi/usage/usage_event_json.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "korvi/common/overloaded.hpp"
#include "korvi/common/text.hpp"

namespace korvi {

namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Null stands for an absent text; one that is present but blank comes out as an empty string.
json clipped(const std::optional<std::string>& text, std::size_t limit) {
    return text_or_null(usage_clip(text, limit));
}

const char* hardware_type_name(ReaderType t) {
    switch (t) {
        case ReaderType::photodiode:
            return "photodiode";
        case ReaderType::mlx_ir:
            return "mlx_ir";
        case ReaderType::mlx_ir_smd:
            return "mlx_ir_smd";
    }
    return "photodiode";
}

std::string join_pairs(std::string_view hex12) {
    std::string out;
    for (const auto& pair : chunk_text(hex12, 2)) {
        if (!out.empty()) out += ':';
        out += pair;
    }
    return out;
}

// A BLE peripheral address sits two above the reader's own hardware address.
std::optional<std::string> ble_reader_mac(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    const auto mac = usage_mac_text(*address);
    if (!mac) return std::nullopt;
    const std::string digits = strip_separators(*mac);
    const std::uint64_t value = std::strtoull(digits.c_str(), nullptr, 16);
    // The mask keeps 48 bits, so an address of 1 wraps round to all ones instead of spilling past
    // twelve digits in the buffer below.
    const std::uint64_t reader = (value - 2) & ((std::uint64_t{1} << 48) - 1);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%012" PRIX64, reader);
    return join_pairs(hex);
}

// dev comes in separately because usage_event_json also sets it for a simulated reader, whatever
// the context says.
json app_object(const UsageContext& c, bool dev) {
    json app = json::object();
    app["version"] = text::lossy_utf8(c.version);
    app["platform"] = text::lossy_utf8(c.platform);
    app["os_version"] = c.os_version ? json(text::lossy_utf8(*c.os_version)) : json(nullptr);
    if (c.os) {
        json os = json::object();
        os["name"] = text::lossy_utf8(c.os->name);
        os["version"] = clipped(c.os->version, 64);
        os["arch"] = c.os->arch ? json(text::lossy_utf8(*c.os->arch)) : json(nullptr);
        app["os"] = std::move(os);
    } else {
        app["os"] = nullptr;
    }
    app["frozen"] = c.frozen;
    app["dev"] = dev;
    return app;
}

json device_connected(const DeviceConnectedEvent& e, const std::optional<UsbDescriptor>& usb) {
    json connection = json::object();
    connection["transport"] = std::string(transport_name(e.transport));
    connection["reconnect"] = e.reconnect;

    std::optional<std::string> mac;
    const char* source = nullptr;
    // The sources are tried in turn and the first that gives a well-formed address wins. A failed
    // try leaves mac empty, so mac and mac_source are null together.
    if (e.mac && (mac = usage_mac_text(*e.mac))) {
        source = "firmware";
    } else if (e.transport == Transport::ble && (mac = ble_reader_mac(e.ble_address))) {
        source = "ble_address";
    } else if (e.transport == Transport::usb && usb && usb->serial_number &&
               (mac = usage_mac_text(*usb->serial_number))) {
        source = "usb_descriptor";
    }

    json device = json::object();
    device["device_id"] = usage_text_field(e.device_id);
    device["sensor_serial"] = clipped(e.sensor_serial, 64);
    device["sensor_name"] = clipped(e.sensor_name, 128);
    device["mac"] = text_or_null(mac);
    device["mac_source"] = source ? json(source) : json(nullptr);
    device["usb_serial_number"] = usb ? clipped(usb->serial_number, 64) : json(nullptr);
    device["usb_vid_pid"] = usb ? clipped(usb->vid_pid, 16) : json(nullptr);
    device["reader_type"] = clipped(e.reader_type, 32);
    device["hw_type"] = hardware_type_name(e.hardware_type);
    device["channel_count"] = e.channel_count;
    device["has_peltier"] = e.has_peltier;
    device["has_led"] = e.has_led;
    device["is_legacy"] = e.is_legacy;
    device["firmware_version"] = clipped(e.firmware_version, 32);
    device["firmware_variant"] = clipped(e.firmware_variant, 32);

    json out = json::object();
    out["connection"] = std::move(connection);
    out["device"] = std::move(device);
    return out;
}

json data_saved(const DataSavedEvent& e) {
    json connection = json::object();
    connection["transport"] =
        e.transport ? std::string(transport_name(*e.transport)) : std::string("unknown");
    json device = json::object();
    device["device_id"] = usage_text_field(e.device_id);
    json save = json::object();
    save["scope"] = e.scope == SaveScope::channel ? "channel" : "all";
    save["channel_count"] = e.channel_count;
    save["to"] = e.target == SaveTarget::online ? "online" : "file";

    double duration = e.duration;
    // NaN and negative durations become 0, the rest is rounded to milliseconds, 12.34567 to
    // 12.346. Infinity survives the rounding and is written as null below, as JSON has no number
    // for it.
    if (std::isnan(duration) || duration < 0) duration = 0;
    duration = std::round(duration * 1000) / 1000;
    json run = json::object();
    run["started_at"] = e.run_started_at ? json(usage_time_text(*e.run_started_at)) : json(nullptr);
    run["duration_s"] = std::isinf(duration) ? json(nullptr) : json(duration);

    json out = json::object();
    out["connection"] = std::move(connection);
    out["device"] = std::move(device);
    out["save"] = std::move(save);
    out["run"] = std::move(run);
    return out;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 1 March of year 0, so a leap day falls at the end of a counted year.
    z += 719468;
    // An era is 400 years or 146097 days. The adjustment for negative z makes the division round
    // down, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days to find the year of the era. Day 0 of 1970 gives era 4, doe 135080
    // and yoe 369, so y is 1969 for now.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here: for that same day doy is 306 and mp 10, which becomes January
    // 1, and the last step moves the year on to 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

// The limit counts UTF-16 units, not bytes: characters above U+FFFF take two. Repairing comes
// first so that the code points read are well formed, and repaired must outlive the view trimmed
// from it.
std::optional<std::string> usage_clip(const std::optional<std::string>& text, std::size_t limit) {
    if (!text) return std::nullopt;
    const std::string repaired = text::lossy_utf8(*text);
    const std::string_view trimmed = text::trim_unicode(repaired);
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < trimmed.size()) {
        std::size_t next = i;
        const std::uint32_t cp = text::next_code_point(trimmed, next);
        units += cp > 0xFFFF ? 2 : 1;
        // Leaving before i moves keeps a character whole: with a limit of 3, "ab" and an emoji
        // count 4 units and are cut to "ab".
        if (units > limit) break;
        i = next;
    }
    return std::string(trimmed.substr(0, i));
}

std::string usage_text_field(const std::optional<std::string>& text) {
    auto clipped_text = usage_clip(text, 64);
    // Absent and blank texts both become a fixed word, so the field is never null or empty.
    if (!clipped_text || clipped_text->empty()) return "Unknown";
    return std::move(*clipped_text);
}

std::string strip_separators(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != '-' && c != ':') out += c;
    return out;
}

std::vector<std::string> chunk_text(std::string_view text, std::size_t n) {
    std::vector<std::string> pieces;
    if (n == 0) return pieces;
    for (std::size_t i = 0; i < text.size(); i += n) pieces.emplace_back(text.substr(i, n));
    return pieces;
}

// Accepts twelve bare hex digits or six pairs parted by "-" or ":", even mixed, and returns
// upper-case pairs joined by ":".
std::optional<std::string> usage_mac_text(std::string_view text) {
    const std::string_view t = text::trim_unicode(text);
    std::string digits;
    if (t.size() == 12) {
        digits = std::string(t);
    } else if (t.size() == 17) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            const bool separator = t[i] == '-' || t[i] == ':';
            if (separator != (i % 3 == 2)) return std::nullopt;
        }
        digits = strip_separators(t);
        if (digits.size() != 12) return std::nullopt;
    } else {
        return std::nullopt;
    }
    for (char& c : digits) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return std::nullopt;
        if (c >= 'a') c = static_cast<char>(c - 'a' + 'A');
    }
    return join_pairs(digits);
}

std::string usage_time_text(double seconds) {
    double ms = std::round(seconds * 1000);
    std::int64_t count = 0;
    // Out-of-range doubles are clamped first because casting them to an integer is undefined. 2^63
    // is the bound, as the largest int64 has no exact double.
    if (std::isnan(ms))
        count = 0;
    else if (ms >= 9.2233720368547758e18)
        count = std::numeric_limits<std::int64_t>::max();
    else if (ms <= -9.2233720368547758e18)
        count = std::numeric_limits<std::int64_t>::min();
    else
        count = static_cast<std::int64_t>(ms);

    constexpr std::int64_t kDay = 86'400'000;
    std::int64_t days = count / kDay;
    std::int64_t rest = count % kDay;
    // Division truncates toward zero, so times before 1970 borrow a day: -1 ms becomes day -1 with
    // 86399999 ms left, 23:59:59.999 on 31 December 1969.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    if (year < 0 || year > 9999) return "1970-01-01T00:00:00.000Z";
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(year),
                  month, day, static_cast<int>(rest / 3'600'000),
                  static_cast<int>(rest / 60'000 % 60), static_cast<int>(rest / 1000 % 60),
                  static_cast<int>(rest % 1000));
    return out;
}

json usage_event_json(const UsageEvent& event, const UsageContext& context,
                      const std::optional<UsbDescriptor>& usb) {
    // An event saved without a known transport does not count as simulated, since an empty
    // optional equals no value.
    const bool sim =
        std::visit(overloaded{
                       [](const DeviceConnectedEvent& e) { return e.transport == Transport::sim; },
                       [](const DataSavedEvent& e) { return e.transport == Transport::sim; },
                   },
                   event.base());
    // Every event kind needs a time member for this lambda to compile.
    const double time = std::visit([](const auto& e) { return e.time; }, event.base());

    json doc = json::object();
    doc["schema"] = 1u;
    doc["event"] = std::string(usage_event_name(event));
    doc["event_id"] = text::lossy_utf8(context.event_id);
    doc["occurred_at"] = usage_time_text(time);
    doc["install_id"] = text::lossy_utf8(context.install_id);
    doc["app"] = app_object(context, context.dev || sim);
    json own =
        std::visit(overloaded{
                       [&](const DeviceConnectedEvent& e) { return device_connected(e, usb); },
                       [](const DataSavedEvent& e) { return data_saved(e); },
                   },
                   event.base());
    // The kind's own members share no key with the common ones.
    doc.update(own);
    return doc;
}

}  // namespace korvi
