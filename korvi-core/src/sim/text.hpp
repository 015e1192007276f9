// Word splitting and Base64 as the simulated reader's command interpreter needs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

// The words of a line, split at Unicode white space; never yields an empty word. Bytes
// that are not valid UTF-8 are kept inside their word.
std::vector<std::string_view> split_words(std::string_view line);

// Standard Base64 (RFC 4648 alphabet, "=" padding, canonical); none for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace korvi
