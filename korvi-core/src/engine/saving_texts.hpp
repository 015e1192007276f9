// Texts both the saving steps and the session-ending steps show.
#pragma once

#include <string_view>

namespace korvi::saving_texts {

inline constexpr std::string_view kNoData = "No data to save.";
inline constexpr std::string_view kSavingToAccount = "Saving to your KORVI account…";

}  // namespace korvi::saving_texts
