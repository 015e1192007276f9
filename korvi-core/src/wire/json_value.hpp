// The decoders read either a value the shell already parsed (nlohmann::json, one value per
// member name) or JSON text, which is parsed here into a tree that keeps members in order,
// repeated names included, so that a field given twice can be refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvi/common/result.hpp"

namespace korvi::wire {

enum class Kind : std::uint8_t {
    null,
    boolean,
    negative,
    unsigned_int,
    floating,
    string,
    array,
    object,
    other
};

// A parsed JSON text. Objects keep `keys` and `items` side by side in document order.
struct Node {
    Kind kind = Kind::null;
    bool boolean = false;
    union {  // the one that `kind` names
        std::int64_t negative = 0;
        std::uint64_t unsigned_int;
        double floating;
    };
    std::string text;  // the string, or the source digits of a floating-point number
    std::vector<std::string> keys;
    std::vector<Node> items;
};

// Nesting deeper than this many arrays and objects is refused.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON text; nothing but whitespace may follow it. More than `max_values` values
// (containers, members and elements all count) are refused, which bounds the tree's memory.
Result<Node> parse_tree(std::string_view text,
                        std::size_t max_values = static_cast<std::size_t>(-1));

// ---- access, the same for both kinds of value -------------------------------------------

inline Kind kind(const Node& v) {
    return v.kind;
}
inline bool get_bool(const Node& v) {
    return v.boolean;
}
inline std::int64_t get_negative(const Node& v) {
    return v.negative;
}
inline std::uint64_t get_unsigned(const Node& v) {
    return v.unsigned_int;
}
inline double get_double(const Node& v) {
    return v.floating;
}
inline const std::string& get_string(const Node& v) {
    return v.text;
}
inline std::size_t array_size(const Node& v) {
    return v.items.size();
}
inline const Node& array_at(const Node& v, std::size_t i) {
    return v.items[i];
}
inline std::string float_text(const Node& v) {
    return v.text;
}
// Calls f(key, value) per member in order until f returns false.
template <class F>
bool for_each_member(const Node& v, F&& f) {
    for (std::size_t i = 0; i < v.items.size(); ++i)
        if (!f(std::string_view(v.keys[i]), v.items[i])) return false;
    return true;
}

inline Kind kind(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::null:
            return Kind::null;
        case T::boolean:
            return Kind::boolean;
        case T::number_integer:
            return v.get_ref<const nlohmann::json::number_integer_t&>() < 0 ? Kind::negative
                                                                            : Kind::unsigned_int;
        case T::number_unsigned:
            return Kind::unsigned_int;
        case T::number_float:
            return Kind::floating;
        case T::string:
            return Kind::string;
        case T::array:
            return Kind::array;
        case T::object:
            return Kind::object;
        default:
            return Kind::other;
    }
}
inline bool get_bool(const nlohmann::json& v) {
    return v.get_ref<const bool&>();
}
inline std::int64_t get_negative(const nlohmann::json& v) {
    return v.get_ref<const nlohmann::json::number_integer_t&>();
}
inline std::uint64_t get_unsigned(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get_ref<const nlohmann::json::number_unsigned_t&>();
    return static_cast<std::uint64_t>(v.get_ref<const nlohmann::json::number_integer_t&>());
}
inline double get_double(const nlohmann::json& v) {
    return v.get_ref<const nlohmann::json::number_float_t&>();
}
inline const std::string& get_string(const nlohmann::json& v) {
    return v.get_ref<const std::string&>();
}
inline std::size_t array_size(const nlohmann::json& v) {
    return v.size();
}
inline const nlohmann::json& array_at(const nlohmann::json& v, std::size_t i) {
    return v[i];
}
inline std::string float_text(const nlohmann::json& v) {
    return v.dump();
}
template <class F>
bool for_each_member(const nlohmann::json& v, F&& f) {
    for (auto it = v.begin(); it != v.end(); ++it)
        if (!f(std::string_view(it.key()), it.value())) return false;
    return true;
}

}  // namespace korvi::wire
