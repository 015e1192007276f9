/*
 * Adapts the number parsers that return an optional to a bool and an out parameter, which keeps
 * its old value on failure.
 */
#include "text.hpp"

#include "korvi/common/number.hpp"

namespace korvi::record_text {

bool parse_double(std::string_view s, double& out) {
    const auto v = parse_number(s, NumberRules{.bare_point = true});
    if (v) out = *v;
    return v.has_value();
}

bool parse_u32(std::string_view s, std::uint32_t& out) {
    const auto v = korvi::parse_u32(s);
    if (v) out = *v;
    return v.has_value();
}

}  // namespace korvi::record_text
