#include "korvi/common/text.hpp"

#include <gtest/gtest.h>

namespace korvi {
namespace {

TEST(Text, Utf8Validity) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii, long enough to take the fast path", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x80\xa6", true},       // U+2026
        {"\xf0\x9f\x98\x80", true},   // U+1F600
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xed\x9f\xbf", true},       // U+D7FF
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xf0\x80\x80\xaf", false},  // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},
        {"\x80", false},
        {"abcdefgh\xff", false},
        {"\xe2\x28\xa1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {" \t\r\n\v\f x \r", "x"},
        {"\xc2\x85x\xc2\xa0", "x"},                          // U+0085, U+00A0
        {"\xe2\x80\xa8\xe3\x80\x80x y\xe2\x80\xaf", "x y"},  // U+2028, U+3000, U+202F
        {"\xe1\x9a\x80x\xe2\x81\x9f", "x"},                  // U+1680, U+205F
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                  // U+200B is no white space
        {"x\xc3\xa9", "x\xc3\xa9"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim_unicode(c.in), c.out) << c.in;
}

TEST(Text, TrimsAsciiWhiteSpaceOnly) {
    EXPECT_EQ(text::trim_ascii(" \t\r\n\v\f x \r"), "x");
    EXPECT_EQ(text::trim_ascii("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");
    EXPECT_EQ(text::trim_ascii("   "), "");
}

TEST(Text, ReplacesInvalidUtf8PerStretchOrPerByte) {
    struct Case {
        const char* in;
        const char* per_stretch;
        const char* per_byte;
    };
    const Case cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xe2\x82"
         "b",
         "a\uFFFD"
         "b",
         "a\uFFFD\uFFFD"
         "b"},
        {"\xf0\x9f\x98", "\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"\xc0\xaf", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::lossy_utf8(c.in), c.per_stretch) << c.in;
        EXPECT_EQ(text::lossy_utf8_bytewise(c.in), c.per_byte) << c.in;
    }
}

}  // namespace
}  // namespace korvi
