// The columns of the recording CSV, as the writer names them and the readers look for them.
//
//   A1_Timestamp (s),A1_Temp (C),…,Annotation Timestamp (s),Annotation Channel,Annotation Text
//
// One pair of columns per channel, named by the channel's label; a one-channel export has the
// plain pair instead. Parameter lines ("# key,value") come before the header row.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvi::recording_csv {

inline constexpr std::string_view kTimeSuffix = "_Timestamp (s)";
inline constexpr std::string_view kTempSuffix = "_Temp (C)";
inline constexpr std::string_view kSingleTime = "Timestamp (s)";
inline constexpr std::string_view kSingleTemp = "Temperature (C)";
inline constexpr std::string_view kAnnotationTime = "Annotation Timestamp (s)";
inline constexpr std::string_view kAnnotationChannel = "Annotation Channel";
inline constexpr std::string_view kAnnotationText = "Annotation Text";
inline constexpr std::string_view kParamPrefix = "# ";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// More columns than any recording has (a reader has at most a few hundred channels): a table
// wider than this is refused before its rows are read, which bounds what reading one costs.
inline constexpr std::size_t kMaxColumns = 4096;

}  // namespace korvi::recording_csv
