#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvi/records/preview.hpp"

namespace korvi {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::optional<PreviewTraces> traces(
    std::vector<std::pair<std::vector<double>, std::vector<double>>> series) {
    std::vector<PreviewSeries> views;
    for (const auto& [t, v] : series) views.push_back({t, v});
    return preview_traces(views);
}

TEST(PreviewTraces, ASingleInstantChannelBesideALongOne) {
    auto p = traces({{{0.0}, {20.0}}, {{0.0, 10.0}, {20.0, 30.0}}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->t0, 0.0);
    EXPECT_EQ(p->t1, 10.0);
    EXPECT_EQ(p->traces[0], "A" + std::string(47, '~'));
    EXPECT_EQ(p->traces[1].size(), 48u);
    EXPECT_EQ(p->traces[1].front(), 'A');
    EXPECT_EQ(p->traces[1].back(), '_');  // level 63
    EXPECT_EQ(p->lo, 20.0);
    EXPECT_EQ(p->hi, 30.0);
    EXPECT_EQ(p->version, 1u);
}

TEST(PreviewTraces, EmptyBinsBetweenSamplesAreInterpolated) {
    PreviewSeries s;
    std::vector<double> t = {0.0, 5.0, 47.0}, v = {0.0, 5.0, 5.0};
    s = {t, v};
    auto bins = preview_bins(s, 48, 0.0, 48.0);
    ASSERT_EQ(bins.size(), 48u);
    for (int k = 0; k <= 5; ++k) EXPECT_DOUBLE_EQ(*bins[k], k) << k;
    EXPECT_DOUBLE_EQ(*bins[20], 5.0);
    auto edges = preview_bins(PreviewSeries{std::vector<double>{10.0}, std::vector<double>{1.0}},
                              48, 0.0, 48.0);
    EXPECT_FALSE(edges[9]);
    EXPECT_TRUE(edges[10]);
    EXPECT_FALSE(edges[11]);
}

TEST(PreviewTraces, FlatValuesSpanOneDegree) {
    auto p = traces({{{0, 1, 2}, {20, 20, 20}}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->lo, 19.5);
    EXPECT_EQ(p->hi, 20.5);
    EXPECT_EQ(p->traces[0], std::string(48, 'g'));
}

TEST(PreviewTraces, NonFiniteSamplesAreIgnored) {
    auto p = traces({{{0, 1}, {1, 2}}, {{kNaN, 1, kInf}, {1, kNaN, 1}}, {{5, 6}, {1}}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->traces[1], std::string(48, '~'));
    EXPECT_EQ(p->t1, 5.0);  // the third channel counts only its first pair
    EXPECT_FALSE(traces({{{kNaN}, {1}}}));
    EXPECT_FALSE(traces({}));
    EXPECT_FALSE(traces({{{}, {}}}));
}

TEST(PreviewTraces, LevelsAreClampedAndNaNIsLevelZero) {
    PreviewBins bins = {0.0, 10.0, -5.0, 20.0, std::nullopt, kNaN};
    EXPECT_EQ(encode_trace(bins, 0.0, 10.0), "A_A_~A");
}

TEST(RecordingPreview, WellsWithSamplesOnly) {
    std::vector<double> t = {0, 1}, v = {1, 2}, none;
    RecordingView r;
    r.series = {{0, SamplesView(t, v), "A1"},
                {1, SamplesView(none, none), "A2"},
                {100, SamplesView(t, v), "BlockRef0"}};
    auto p = recording_preview(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->traces.size(), 1u);
    RecordingView blocks;
    blocks.series = {{100, SamplesView(t, v), "BlockRef0"}, {101, SamplesView(t, v), "BlockRef1"}};
    EXPECT_FALSE(recording_preview(blocks));
}

TEST(PreviewFromCsv, PairsWellColumnsAndSkipsTheRest) {
    const std::string csv =
        "# Project,P\r\n"
        "A1_Timestamp (s),A1_Temp (C),BlockRef0_Timestamp (s),BlockRef0_Temp (C),"
        "A1 Board_Timestamp (s),A1 Board_Temp (C),X_Timestamp (s),Lonely_Timestamp (s),X_Temp "
        "(C)\r\n"
        "0,20,0,25,0,30,0,,5\r\n"
        "10, 30 ,10,25,10,30,,,\r\n"
        "\"5\",abc,,,,,10,,6\r\n";
    auto p = preview_from_csv(csv);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->traces.size(), 2u);  // A1 and X
    EXPECT_EQ(p->t0, 0.0);
    EXPECT_EQ(p->t1, 10.0);
    EXPECT_EQ(p->traces[1].front(), 'A');
    EXPECT_FALSE(preview_from_csv("Timestamp (s),Temperature (C)\r\n0,1\r\n"));
    EXPECT_FALSE(preview_from_csv(""));
    EXPECT_FALSE(preview_from_csv("A1_Timestamp (s),A1_Temp (C)\r\n"));
    EXPECT_TRUE(preview_from_csv("_Timestamp (s),_Temp (C)\r\n0,1\r\n"));  // an empty label counts
}

TEST(PreviewFromCsv, ASpreadsheetsCopyDrawsLikeTheOriginal) {
    const std::string plain =
        "# Project,P\r\nA1_Timestamp (s),A1_Temp (C),A2_Timestamp (s),A2_Temp (C)\r\n"
        "0,20,0,30\r\n5,25,5,35\r\n10,20,10,30\r\n";
    const std::string copy =
        "\xEF\xBB\xBF# Project,P,,,\r\nA1_Timestamp (s),A1_Temp (C),A2_Timestamp (s),A2_Temp "
        "(C)\r\n"
        "0,20,0,30\r\n#N/A,#N/A,5,35\r\n5,25,,\r\n10,20,10,30\r\n";
    auto a = preview_from_csv(plain), b = preview_from_csv(copy);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->traces, b->traces);
}

TEST(PreviewFromCsv, AHeaderWiderThanAnyRecordingDrawsNothing) {
    std::string csv = "A1_Timestamp (s),A1_Temp (C)";
    for (int i = 0; i < 5000; ++i) csv += ",";
    csv += "\r\n0,1\r\n";
    EXPECT_FALSE(preview_from_csv(csv));
    // Rows longer than the header are read up to its width.
    EXPECT_TRUE(preview_from_csv("A1_Timestamp (s),A1_Temp (C)\r\n0,1" + std::string(100000, ',') +
                                 "\r\n"));
}

TEST(DecodeLiveChunks, ObjectsArraysAndBadMembers) {
    auto chunks = json::parse(R"({
        "000001": {"t0": 2, "c": {"1": [20.0, 21.0], "x": [1], "100": [5], "+3": {"0": 7, "a": 8}}},
        "000000": {"t0": 0.0, "c": [[10.0, null, 12.0], null]},
        "bad": {"t0": "0", "c": {"0": [99]}},
        "other": 5
    })");
    auto p = decode_live_chunks(chunks);
    ASSERT_TRUE(p);
    // Channels 0, 1 (from the array, the null one empty but present) and 3.
    ASSERT_EQ(p->traces.size(), 3u);
    EXPECT_EQ(p->t0, 0.5);
    EXPECT_EQ(p->t1, 3.5);
    EXPECT_FALSE(decode_live_chunks(json::array()));
    EXPECT_FALSE(decode_live_chunks(json("text")));
    auto empty_channel = decode_live_chunks(json::parse(R"([{"t0": 0, "c": [null, [1]]}])"));
    ASSERT_TRUE(empty_channel);
    EXPECT_EQ(empty_channel->traces[0], std::string(48, '~'));
}

TEST(PreviewDocument, TypedFieldsAndNumbers) {
    PreviewTraces p{{"AB", "~g"}, 12.0, 12.5, -1.0, 3e16, 1};
    auto doc = preview_document(p, "file:1:2");
    EXPECT_EQ(doc.dump(),
              R"({"of":{"stringValue":"file:1:2"},"preview":{"mapValue":{"fields":{)"
              R"("s":{"arrayValue":{"values":[{"stringValue":"AB"},{"stringValue":"~g"}]}},)"
              R"("t":{"arrayValue":{"values":[{"integerValue":"12"},{"doubleValue":12.5}]}},)"
              R"("v":{"integerValue":"1"},)"
              R"("y":{"arrayValue":{"values":[{"integerValue":"-1"},{"doubleValue":3e+16}]}}}}}})");
    EXPECT_EQ(firestore_number(kInf).dump(), R"({"doubleValue":null})");
    EXPECT_EQ(firestore_number(8999999999999999.0).dump(),
              R"({"integerValue":"8999999999999999"})");
}

TEST(FirestorePreviewFields, ReadsBackWhatWasWritten) {
    PreviewTraces p{{"AB", "~g"}, 0, 1, 0, 1, 1};
    json listed = {
        {"name", "projects/x/databases/(default)/documents/users/u/recordingPreviews/rec-9"},
        {"fields", preview_document(p, "live:rec-9")}};
    auto stored = firestore_preview_fields(listed);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (StoredPreview{"rec-9", {"AB", "~g"}, "live:rec-9"}));

    listed["fields"].erase("of");
    EXPECT_EQ(firestore_preview_fields(listed)->note, "");
    auto odd = listed;
    odd["fields"]["preview"]["mapValue"]["fields"]["s"]["arrayValue"]["values"] =
        json::array({json{{"stringValue", 5}}, json(3), json{{"stringValue", "C"}}});
    EXPECT_THAT(firestore_preview_fields(odd)->traces, ElementsAre("C"));
    for (auto broken :
         {json::object(), json{{"name", 5}}, json{{"name", "a/b"}},
          json{{"name", "a/b"}, {"fields", {{"preview", 1}}}},
          json{{"name", "a/b"},
               {"fields",
                {{"preview",
                  {{"mapValue",
                    {{"fields", {{"s", {{"arrayValue", {{"values", json::array()}}}}}}}}}}}}}}})
        EXPECT_FALSE(firestore_preview_fields(broken)) << broken.dump();
}

}  // namespace
}  // namespace korvi
