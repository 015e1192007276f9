/*
 * Checks calibration data from the cloud record to the cache text and back.
 * CalibrationModel::parse() turns JSON into one of two forms, standard or high range, and apply()
 * and to_json_text() work on that form. The cache functions store one model per tag as CSV rows
 * with the JSON in a quoted field. Reading never gives up on the whole text for one bad row: it
 * returns the good models together with a message for each row it skipped.
 */
#include "korvi/readings/calibration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace korvi {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct ParseCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* json;
    // nullopt means that the record must be refused.
    std::optional<CalibrationModel> expected;
};

// GoogleTest finds this by its name in the type's namespace and uses it to show the parameter as
// JSON instead of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.json;
}

class CalibrationParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CalibrationParse, ReadsCloudRecord) {
    const auto& c = GetParam();
    EXPECT_EQ(CalibrationModel::parse(json::parse(c.json)), c.expected) << c.json;
}

const auto kStd = CalibrationModel::standard(1, 2, 3);
const auto kHigh = CalibrationModel::high_range(0.5, -4);

// Without a tagType the record is read as the linear form. A tagType that is present must be the
// text "standard" or "highRange"; null isn't the same as absent. Each form needs all its own
// coefficients as JSON numbers, and keys of the other form don't fill a gap. Integers are accepted
// too, even 18446744073709551615, which is beyond the signed 64-bit range and is taken as a
// double.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationParse,
    ::testing::Values(
        ParseCase{"standard", R"({"tagType":"standard","k0":1,"k1":2.0,"k2":3})", kStd},
        ParseCase{"standard_needs_k2", R"({"tagType":"standard","k0":1,"k1":2})", std::nullopt},
        ParseCase{"standard_ignores_linear_keys",
                  R"({"tagType":"standard","slope":0.5,"intercept":-4,"k1":2,"k2":3})",
                  std::nullopt},
        ParseCase{"high_range", R"({"tagType":"highRange","slope":0.5,"intercept":-4})", kHigh},
        ParseCase{"no_tag_type_is_linear", R"({"slope":0.5,"intercept":-4})", kHigh},
        ParseCase{"no_tag_type_needs_intercept", R"({"slope":0.5,"k0":1})", std::nullopt},
        ParseCase{"other_tag_type", R"({"tagType":"linear","slope":0.5,"intercept":-4})",
                  std::nullopt},
        ParseCase{"tag_type_not_text", R"({"tagType":1,"slope":0.5,"intercept":-4})", std::nullopt},
        ParseCase{"tag_type_null", R"({"tagType":null,"slope":0.5,"intercept":-4})", std::nullopt},
        ParseCase{"coefficient_as_text", R"({"slope":"0.5","intercept":-4})", std::nullopt},
        ParseCase{"coefficient_bool", R"({"slope":true,"intercept":-4})", std::nullopt},
        ParseCase{"not_an_object", R"([0.5,-4])", std::nullopt},
        ParseCase{"number", R"(3)", std::nullopt},
        ParseCase{"unsigned_and_negative_integers",
                  R"({"tagType":"standard","k0":18446744073709551615,"k1":-2,"k2":0})",
                  CalibrationModel::standard(18446744073709551615.0, -2, 0)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CalibrationModel, AppliesItsForm) {
    // Standard is k0 + k1*x + k2*x*x: with x = 2 that is 1 + 2*2 + 3*4 = 17. High range is slope*x
    // + intercept: 0.5*10 - 4 = 1.
    EXPECT_DOUBLE_EQ(CalibrationModel::standard(1, 2, 3).apply(2), 1 + 4 + 12);
    EXPECT_DOUBLE_EQ(CalibrationModel::high_range(0.5, -4).apply(10), 1);
}

TEST(CalibrationModel, WritesCompactJsonInKeyOrder) {
    // tagType comes first and the coefficients follow in their own order, not alphabetically.
    // Whole numbers are written without a fraction.
    EXPECT_EQ(CalibrationModel::standard(1, 0.1, -2.5e-7).to_json_text(),
              R"({"tagType":"standard","k0":1,"k1":0.1,"k2":-2.5e-07})");
    // JSON has no literal for NaN or infinity, so both are written as null.
    EXPECT_EQ(CalibrationModel::high_range(std::numeric_limits<double>::quiet_NaN(),
                                           -std::numeric_limits<double>::infinity())
                  .to_json_text(),
              R"({"tagType":"highRange","slope":null,"intercept":null})");
}

TEST(CalibrationCache, WritesHeaderAndRowsInTagOrderWithQuoting) {
    // Given out of order, since the rows must come out sorted by tag. "A,1" needs quotes because
    // of its comma, and the quotes inside the JSON are doubled.
    CalibrationCache models{{"T-2", kHigh}, {"A,1", kStd}};
    EXPECT_EQ(
        calibration_cache_write(models),
        "tag_id,json_data\n"
        "\"A,1\",\"{\"\"tagType\"\":\"\"standard\"\",\"\"k0\"\":1,\"\"k1\"\":2,\"\"k2\"\":3}\"\n"
        "T-2,\"{\"\"tagType\"\":\"\"highRange\"\",\"\"slope\"\":0.5,\"\"intercept\"\":-4}\"\n");
}

TEST(CalibrationCache, RoundTripsEveryDoubleExactly) {
    // Values that a shortened number would change: 0.1 + 0.2 differs from 0.3 in its last digits,
    // nextafter(1.0, 2.0) is the smallest step above 1, and 1e-310 and 5e-324 lie below the normal
    // range of a double. The third tag also tests quotes inside a tag_id.
    CalibrationCache models{
        {"a", CalibrationModel::standard(0.1 + 0.2, 1e-310, -1.7976931348623157e308)},
        {"b", CalibrationModel::high_range(std::nextafter(1.0, 2.0), -0.0)},
        {"c \"quoted\"", CalibrationModel::high_range(123456789.123456789, 5e-324)},
    };
    auto back = calibration_cache_read(calibration_cache_write(models));
    EXPECT_THAT(back.skipped, IsEmpty());
    EXPECT_EQ(back.models, models);
    // -0.0 == 0.0 is true, so the comparison above wouldn't notice a lost sign.
    EXPECT_TRUE(
        std::signbit(std::get<CalibrationModel::HighRange>(back.models.at("b").form).intercept));
}

TEST(CalibrationCache, EmptyTextAndHeaderOnlyGiveNothing) {
    EXPECT_THAT(calibration_cache_read("").models, IsEmpty());
    // The header is no data row, and it isn't reported as skipped either.
    auto header_only = calibration_cache_read("tag_id,json_data\n");
    EXPECT_THAT(header_only.models, IsEmpty());
    EXPECT_THAT(header_only.skipped, IsEmpty());
}

// One fixture with every kind of broken row between good ones: each bad row is reported and
// every good row survives, whatever stands around it.
TEST(CalibrationCache, SkipsBrokenRowsAndKeepsEveryGoodOne) {
    // Line ends are mixed on purpose of the fixture, \r\n and \n, and the last row has none. Row 9
    // opens a quote that its line never closes.
    const std::string text =
        "tag_id,json_data\r\n"
        "good1,\"{\"\"slope\"\":1,\"\"intercept\"\":2}\"\r\n"
        "lonely\r\n"
        ",\"{\"\"slope\"\":1,\"\"intercept\"\":2}\"\n"
        "notjson,{oops\n"
        "wrongtype,\"{\"\"tagType\"\":\"\"standard\"\",\"\"k0\"\":1}\"\n"
        "good2,\"{\"\"tagType\"\":\"\"standard\"\",\"\"k0\"\":1,\"\"k1\"\":2,\"\"k2\"\":3}\"\n"
        "\n"
        "open,\"{\"\"slope\"\":1\n"
        "good3,\"{\"\"slope\"\":3,\"\"intercept\"\":4}\",extra\n"
        "good4,\"{\"\"slope\"\":5,\"\"intercept\"\":6}\"";
    auto got = calibration_cache_read(text);
    // By plain CSV rules the open quote of row 9 would run on into the next line and swallow
    // good3. That row has to survive, and its extra third field is ignored.
    EXPECT_EQ(got.models, (CalibrationCache{{"good1", CalibrationModel::high_range(1, 2)},
                                            {"good2", CalibrationModel::standard(1, 2, 3)},
                                            {"good3", CalibrationModel::high_range(3, 4)},
                                            {"good4", CalibrationModel::high_range(5, 6)}}));
    // Rows are counted from the header as row 1. The blank line is row 8: it is counted but not
    // reported, so the message after row 6 is for row 9.
    EXPECT_THAT(got.skipped,
                ElementsAre("row 3: it has no json_data field", "row 4: its tag_id is empty",
                            "row 5: its json_data is not JSON",
                            "row 6: its json_data is not a calibration record",
                            "row 9: its json_data is not JSON"));
}

TEST(CalibrationCache, UnterminatedQuoteAtTheEndCostsOnlyItsRow) {
    auto got = calibration_cache_read(
        "tag_id,json_data\nok,\"{\"\"slope\"\":1,\"\"intercept\"\":2}\"\nbad,\"{");
    EXPECT_EQ(got.models.size(), 1u);
    // Here no line follows the open quote, and the message names the quote instead of the JSON.
    EXPECT_THAT(got.skipped, ElementsAre("row 3: unterminated quoted field"));
}

TEST(CalibrationCache, ParsingPrintsNothing) {
    ::testing::internal::CaptureStderr();
    // [1] is valid JSON but not an object, so this row fails as a record and not as JSON.
    auto contents = calibration_cache_read(
        "tag_id,json_data\nx,[1]\ny,\"{\"\"slope\"\":1,\"\"intercept\"\":0}\"\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(contents.models.size(), 1u);
    EXPECT_THAT(contents.skipped, ElementsAre("row 2: its json_data is not a calibration record"));
}

TEST(CalibrationCache, LaterRowForTheSameTagWins) {
    auto got = calibration_cache_read(
        "tag_id,json_data\nt,\"{\"\"slope\"\":1,\"\"intercept\"\":2}\"\nt,\"{\"\"slope\"\":3,"
        "\"\"intercept\"\":4}\"\n");
    // Keeping the first row on a duplicate tag would give slope 1 and intercept 2 here.
    EXPECT_EQ(got.models.at("t"), CalibrationModel::high_range(3, 4));
}

}  // namespace
}  // namespace korvi
