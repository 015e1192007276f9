// Field-by-field decoding of the page's records, the same for parsed values and parsed text.
//
// A record is described by a tuple of Field references into the struct being filled; the
// object form matches members to fields by name (unknown names are skipped unread), the
// array form by position. Every failure leaves an error text and stops: the caller drops
// the half-filled struct.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "json_value.hpp"
#include "korvi/engine/command.hpp"

namespace korvi::wire {

// Turns one parsed JSON value into typed C++ fields, reading it through free functions such as
// kind() and array_at() so that the same templates serve both value types. decode_fields walks a
// tuple of Field entries and calls the convert overload that each target's type selects; vectors
// and optionals call convert again for their contents. A conversion that fails returns false with
// a message in `err`, and vectors and records append where it happened, so a message reads from
// the inside out. After a failure the output may be partly written and must not be used.
template <class T>
struct Field {
    std::string_view name;
    T& ref;
};
// Deduces T from the target. The result holds only a view of the name and a reference to the
// target, so both must outlive the decoding.
template <class T>
Field<T> field(std::string_view name, T& ref) {
    return {name, ref};
}

// Lets decode_fields tell at compile time which fields an object may leave out.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Every conversion is declared up front: the templates below call each other and would not
// find a later overload through the argument types' namespaces.
template <class V>
bool convert(const V& v, std::uint32_t& out, std::string& err);
template <class V>
bool convert(const V& v, std::uint8_t& out, std::string& err);
template <class V>
bool convert(const V& v, std::uint64_t& out, std::string& err);
template <class V>
bool convert(const V& v, double& out, std::string& err);
template <class V>
bool convert(const V& v, bool& out, std::string& err);
template <class V>
bool convert(const V& v, std::string& out, std::string& err);
template <class V, class T>
bool convert(const V& v, std::vector<T>& out, std::string& err);
template <class V>
bool convert(const V& v, std::array<double, 2>& out, std::string& err);
template <class V, class T>
bool convert(const V& v, std::optional<T>& out, std::string& err);
// Defined beside the command decoder.
template <class V>
bool convert(const V& v, IrMode& out, std::string& err);
template <class V>
bool convert(const V& v, NoticeKind& out, std::string& err);
template <class V>
bool convert(const V& v, PromptAnswer& out, std::string& err);
template <class V>
bool convert(const V& v, ExportOptions& out, std::string& err);

// Whether a number read as a float was written as a whole number, too large for 64 bits.
inline bool whole_number_text(std::string_view text) {
    // A decimal point or an exponent makes the answer false: "-18446744073709551616" counts as
    // whole, while "3.0", "1e30" and a lone "-" do not.
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A short description of a value for error texts ("integer `3`", "string \"x\"", "map").
template <class V>
std::string describe(const V& v) {
    switch (kind(v)) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return fmt::format("boolean `{}`", get_bool(v));
        case Kind::negative:
            return fmt::format("integer `{}`", get_negative(v));
        case Kind::unsigned_int:
            return fmt::format("integer `{}`", get_unsigned(v));
        // An integer beyond 64 bits arrives as a float, so its text decides the wording; the user
        // then sees "integer" for what was written as one.
        case Kind::floating: {
            const std::string text = float_text(v);
            return fmt::format("{} `{}`", whole_number_text(text) ? "integer" : "floating point",
                               text);
        }
        case Kind::string: {
            std::string_view s = get_string(v);
            if (s.size() > 40) {
                // s[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut
                // moves back, so no character is split: with a three-byte character starting at
                // byte 39, s[40] is a continuation byte and the cut settles at 39.
                std::size_t cut = 40;
                while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
                return fmt::format("string \"{}…\"", s.substr(0, cut));
            }
            return fmt::format("string \"{}\"", s);
        }
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
        case Kind::other:
            break;
    }
    return "value";
}

// Used when the kind of value is wrong, such as a string where a number belongs; invalid_value is
// for the right kind with an unacceptable content.
template <class V>
std::string invalid_type(const V& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}
template <class V>
std::string invalid_value(const V& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

// ---- conversions of one value ------------------------------------------------------------

template <class V, class U>
bool convert_unsigned(const V& v, U& out, std::string_view expected, std::string& err) {
    const Kind k = kind(v);
    // Negative and oversized integers are still integers, so they are reported as a bad value and
    // not as a bad type. A float with a fraction, such as 3.5, falls through to the type error
    // below.
    if (k == Kind::negative || (k == Kind::floating && whole_number_text(float_text(v)))) {
        err = invalid_value(v, expected);
        return false;
    }
    if (k != Kind::unsigned_int) {
        err = invalid_type(v, expected);
        return false;
    }
    const std::uint64_t u = get_unsigned(v);
    // The comparison is made in 64 bits before narrowing; otherwise 256 would be stored in a u8 as
    // 0. For a 64-bit target it can't be true.
    if (u > std::numeric_limits<U>::max()) {
        err = invalid_value(v, expected);
        return false;
    }
    out = static_cast<U>(u);
    return true;
}

template <class V>
bool convert(const V& v, std::uint32_t& out, std::string& err) {
    return convert_unsigned(v, out, "u32", err);
}
template <class V>
bool convert(const V& v, std::uint8_t& out, std::string& err) {
    return convert_unsigned(v, out, "u8", err);
}
template <class V>
bool convert(const V& v, std::uint64_t& out, std::string& err) {
    return convert_unsigned(v, out, "u64", err);
}

// Any JSON number; one too large to be a float never reaches a command.
template <class V>
bool convert(const V& v, double& out, std::string& err) {
    switch (kind(v)) {
        case Kind::unsigned_int:
            // Integers above 2^53 may be rounded here, since a double can't hold each of them
            // exactly.
            out = static_cast<double>(get_unsigned(v));
            return true;
        case Kind::negative:
            out = static_cast<double>(get_negative(v));
            return true;
        case Kind::floating:
            out = get_double(v);
            // parse_tree already refuses non-finite numbers, but a nlohmann::json value built
            // elsewhere can hold an infinity or a NaN.
            if (!std::isfinite(out)) {
                err = invalid_value(v, "a finite f64");
                return false;
            }
            return true;
        default:
            err = invalid_type(v, "f64");
            return false;
    }
}

template <class V>
bool convert(const V& v, bool& out, std::string& err) {
    if (kind(v) != Kind::boolean) {
        err = invalid_type(v, "a boolean");
        return false;
    }
    out = get_bool(v);
    return true;
}

template <class V>
bool convert(const V& v, std::string& out, std::string& err) {
    if (kind(v) != Kind::string) {
        err = invalid_type(v, "a string");
        return false;
    }
    out = get_string(v);
    return true;
}

template <class V, class T>
bool convert(const V& v, std::vector<T>& out, std::string& err) {
    if (kind(v) != Kind::array) {
        err = invalid_type(v, "a sequence");
        return false;
    }
    const std::size_t n = array_size(v);
    // Earlier contents are replaced, not extended. If an element fails, the ones before it stay in
    // `out`.
    out.clear();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A fresh item per element keeps optional fields that one element sets from carrying over
        // into the next one that omits them.
        T item{};
        if (!convert(array_at(v, i), item, err)) {
            // The index is counted from 0 and follows the element's own message, as in "invalid
            // type: null, expected f64 at element 2".
            err += fmt::format(" at element {}", i);
            return false;
        }
        out.push_back(std::move(item));
    }
    return true;
}

// A [t0, t1] pair of numbers.
template <class V>
bool convert(const V& v, std::array<double, 2>& out, std::string& err) {
    if (kind(v) != Kind::array) {
        err = invalid_type(v, "a pair of numbers");
        return false;
    }
    if (array_size(v) != 2) {
        err = fmt::format("invalid length {}, expected a pair of numbers", array_size(v));
        return false;
    }
    // Stops at the first bad number; out[0] has already been overwritten if only the second one
    // fails.
    return convert(array_at(v, 0), out[0], err) && convert(array_at(v, 1), out[1], err);
}

template <class V, class T>
bool convert(const V& v, std::optional<T>& out, std::string& err) {
    // An explicit null clears the optional. A member that is absent altogether never gets here, so
    // decode_fields leaves its target as it was.
    if (kind(v) == Kind::null) {
        out.reset();
        return true;
    }
    // Decoding goes into a temporary, so a failed conversion leaves `out` unchanged.
    T value{};
    if (!convert(v, value, err)) return false;
    out = std::move(value);
    return true;
}

// A unit enumeration by name: the name as text, or {"name": null} / {"name": {}}; with
// `allow_index` also its number.
template <class V, std::size_t N>
bool convert_unit_enum(const V& v, const std::array<std::string_view, N>& names, bool allow_index,
                       std::size_t& index, std::string& err) {
    // Sets `index` to the position of the name in `names`, or leaves an error that lists the
    // accepted names. The object form calls this before its other checks, so `index` counts only
    // when the whole function returns true.
    const auto lookup = [&](std::string_view name) {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == name) {
                index = i;
                return true;
            }
        std::string list;
        for (std::size_t i = 0; i < N; ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
        err = fmt::format("unknown variant `{}`, expected one of {}", name, list);
        return false;
    };
    switch (kind(v)) {
        case Kind::string:
            return lookup(get_string(v));
        case Kind::unsigned_int:
            if (allow_index) {
                if (get_unsigned(v) >= N) {
                    err = invalid_value(v, fmt::format("variant index 0 <= i < {}", N));
                    return false;
                }
                index = static_cast<std::size_t>(get_unsigned(v));
                return true;
            }
            // Without `allow_index` a number is treated like any other unsuitable kind and gets
            // the type error at the end.
            break;
        case Kind::object: {
            std::size_t members = 0;
            bool ok = true;
            for_each_member(v, [&](std::string_view key, const V& value) {
                // Stops at a second member without clearing `ok`; the count of 2 then selects the
                // "several" message below. An unknown first name or a bad first value is reported
                // in preference to the count.
                if (++members > 1) return false;
                if (!lookup(key)) {
                    ok = false;
                    return false;
                }
                // A unit variant carries no data, so its value must be null or an empty object.
                // The inner callback runs only if there is a member and stops at once, which makes
                // `inner` 0 or 1.
                const bool unit = kind(value) == Kind::null || (kind(value) == Kind::object && [&] {
                                      std::size_t inner = 0;
                                      for_each_member(value, [&](std::string_view, const V&) {
                                          ++inner;
                                          return false;
                                      });
                                      return inner == 0;
                                  }());
                if (!unit) {
                    err = invalid_type(value, "unit variant");
                    ok = false;
                    return false;
                }
                return true;
            });
            if (!ok) return false;
            // Reached with 0 for an empty object and with 2 for any object of two or more members,
            // because the walk above ends early.
            if (members != 1) {
                err = fmt::format(
                    "invalid value: map with {} members, expected map with a single key",
                    members > 1 ? "several" : "no");
                return false;
            }
            return true;
        }
        default:
            break;
    }
    err = invalid_type(v, "variant identifier");
    return false;
}

// ---- records of named fields ---------------------------------------------------------------

template <class Tuple>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<Tuple>>;

// The array form holds `skip_array` leading elements that are not fields (a tag) and may
// leave out the fields from `min_elements` on; `what` names the record in error texts
// ("struct variant Command::SetLed"). In the object form a member "type" matches no field
// and is skipped like any unknown member.
template <class V, class Tuple>
bool decode_fields(const V& v, Tuple fields, std::string_view what, std::size_t skip_array,
                   std::size_t min_elements, std::string& err) {
    // The tuple is taken by value, but its entries hold references, so the conversions below still
    // write into the caller's struct.
    constexpr std::size_t n = field_count<Tuple>;
    const auto context = [&](std::string_view name) {
        // Appends to the message of the failed conversion, so nested records name the innermost
        // field first.
        err += fmt::format(" in field `{}` of {}", name, what);
    };
    if (kind(v) == Kind::array) {
        const std::size_t given = array_size(v) - skip_array;
        if (given < min_elements || given > n) {
            if (min_elements == n)
                err = fmt::format("invalid length {}, expected {} with {} element{}", given, what,
                                  n, n == 1 ? "" : "s");
            else
                err = fmt::format("invalid length {}, expected {} with {} to {} elements", given,
                                  what, min_elements, n);
            return false;
        }
        // The fold visits the fields in tuple order, which is therefore the wire order of the
        // array form. With three fields and two given, i = 2 meets `i >= given`: it succeeds
        // without a conversion and the third target keeps its initial value. After a failure `ok`
        // short-circuits the rest, so the first error stands. Whether a field is optional plays no
        // part here; only `min_elements` decides what may be left out.
        bool ok = true;
        std::size_t i = 0;
        std::apply(
            [&](auto&... f) {
                ((ok = ok && (i >= given || convert(array_at(v, skip_array + i), f.ref, err) ||
                              (context(f.name), false)),
                  ++i),
                 ...);
            },
            fields);
        return ok;
    }

    // Indexed by position in the tuple; it serves both to detect repeated members and to find
    // missing ones.
    std::array<bool, n> seen{};
    bool ok = true;
    // Each member is compared with every field name, and `i` advances even where nothing matches
    // so that it stays in step with `seen`. Repeated names can show up only in a Node, as a
    // nlohmann::json object holds one value per name.
    for_each_member(v, [&](std::string_view key, const V& value) {
        std::size_t i = 0;
        std::apply(
            [&](auto&... f) {
                (([&] {
                     if (ok && f.name == key) {
                         if (seen[i]) {
                             err = fmt::format("duplicate field `{}` of {}", key, what);
                             ok = false;
                         } else if (!convert(value, f.ref, err)) {
                             context(f.name);
                             ok = false;
                         }
                         // Marked whatever the value was, so an optional given as null counts as
                         // present, and giving it again is a duplicate.
                         seen[i] = true;
                     }
                     ++i;
                 }()),
                 ...);
            },
            fields);
        return ok;
    });
    // Returning here keeps the first error from being replaced by one about a missing field.
    if (!ok) return false;
    std::size_t i = 0;
    std::apply(
        [&](auto&... f) {
            (([&] {
                 using T = std::remove_cvref_t<decltype(f.ref)>;
                 // Only fields that are not std::optional are required. The first one missing in
                 // tuple order is reported, whatever order the members came in.
                 if (ok && !seen[i] && !is_optional<T>::value) {
                     err = fmt::format("missing field `{}` of {}", f.name, what);
                     ok = false;
                 }
                 ++i;
             }()),
             ...);
        },
        fields);
    return ok;
}

}  // namespace korvi::wire
