// What the runtime writes to standard error for problems nobody asked about.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvi/readings/calibration.hpp"
#include "runtime/runtime_parts.hpp"

namespace korvi {
namespace {

TEST(ProblemLog, TheCalibrationCacheReadAtStartPrintsEverySkippedRow) {
    ::testing::internal::CaptureStderr();
    auto models = runtime_detail::take_calibration_cache(calibration_cache_read(
        "tag_id,json_data\nx,[1]\ny,\"{\"\"slope\"\":1,\"\"intercept\"\":0}\"\nz\n"));
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(models.size(), 1u);
    EXPECT_TRUE(models.contains("y"));
    EXPECT_EQ(err,
              "Skipped a row of the calibration cache: row 2: its json_data is not a calibration "
              "record\n"
              "Skipped a row of the calibration cache: row 4: it has no json_data field\n");
}

TEST(ProblemLog, AnEngineProblemIsOneLine) {
    ::testing::internal::CaptureStderr();
    runtime_detail::log_problem("Could not fetch the firmware manifest: HTTP 503");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not fetch the firmware manifest: HTTP 503\n");
}

}  // namespace
}  // namespace korvi
