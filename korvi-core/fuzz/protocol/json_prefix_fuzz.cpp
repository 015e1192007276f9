// The incremental JSON check that lets the line parser drop a broken reply early must never
// refuse a text that the JSON reader accepts, wherever the text is cut into fragments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvi/protocol/reader_line.hpp"

using korvi::detail::JsonPrefixScanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    JsonPrefixScanner whole;
    const auto verdict = whole.feed(text);

    JsonPrefixScanner split;
    const std::size_t at = text.empty() ? 0 : cut % (text.size() + 1);
    auto first = split.feed(text.substr(0, at));
    auto second = split.feed(text.substr(at));
    if (second != verdict) std::abort();  // cutting a text changes nothing
    if (first == JsonPrefixScanner::Verdict::invalid &&
        verdict != JsonPrefixScanner::Verdict::invalid)
        std::abort();

    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos || (text[begin] != '{' && text[begin] != '[')) return 0;
    // The JSON reader stops at a NUL byte as if the text ended there; the scanner refuses it.
    if (text.find('\0') != std::string_view::npos) return 0;
    std::size_t openers = 0;
    for (char c : text) openers += (c == '{' || c == '[');
    if (openers > JsonPrefixScanner::kMaxDepth) return 0;
    if (nlohmann::json::accept(text) && verdict != JsonPrefixScanner::Verdict::complete)
        std::abort();
    return 0;
}
