#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvi/records/cloud_documents.hpp"

namespace korvi {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

TEST(CloudNames, MillisNamesAndStamps) {
    EXPECT_EQ(cloud_millis(1.0005), 1001);
    EXPECT_EQ(cloud_millis(-1.2344), -1234);
    EXPECT_EQ(cloud_millis(std::nan("")), 0);
    EXPECT_EQ(cloud_millis(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(cloud_millis(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(cloud_millis(-1e300), std::numeric_limits<std::int64_t>::min());

    EXPECT_EQ(sanitize_file_name("Lab 2/B\xC3\xA9nch_x-1"), "Lab-2-B-nch_x-1");
    EXPECT_EQ(recording_file_stamp(1700000000.9, "My reader/2"), "20231114T221320Z-My-reader-2");
    EXPECT_EQ(truncate_name(std::string(200, 'x')), std::string(120, 'x'));
    EXPECT_EQ(truncate_name("  \xE2\x80\x83 caf\xC3\xA9 \t"), "caf\xC3\xA9");
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "\xC3\xA9";
    EXPECT_EQ(truncate_name(accented), accented.substr(0, 240));  // characters, not bytes
    EXPECT_EQ(cloud::name_patch("   ", " Old "), "Old");
    EXPECT_EQ(cloud::name_patch(" New ", "Old"), "New");
    EXPECT_EQ(recording_object_path("u1", "r2"), "users/u1/recordings/r2/data.csv.gz");
    EXPECT_EQ(recording_record_path("u1", "r2"), "recordings/u1/r2");
}

TEST(CloudNames, NewRecordingNamesFallBackToTheDefaultName) {
    RecordingView r;
    r.started = true;
    r.start_time = 1700000000.0;
    r.utc_offset = 3600;
    cloud::ReaderRecord reader{ReaderModel::korvi_96, "dev-1", "Bench A", 96, std::nullopt};
    auto named = cloud::new_recording_names("rec-1", r, reader, "   ");
    EXPECT_EQ(named.recording_id, "rec-1");
    EXPECT_EQ(named.name, "Bench A \u00b7 14 Nov 2023 23:13");
    EXPECT_EQ(named.file_stamp, "20231114T221320Z-Bench-A");
    RecordingView idle;
    idle.utc_offset = 86400;  // a whole day counts as no offset
    auto anonymous = cloud::new_recording_names("rec-2", idle, std::nullopt, std::string(200, 'n'));
    EXPECT_EQ(anonymous.name, std::string(120, 'n'));
    EXPECT_EQ(anonymous.file_stamp, "19700101T000000Z-reader");
    EXPECT_EQ(cloud::default_recording_name(idle, std::nullopt),
              "KORVI reader \u00b7 1 Jan 1970 00:00");
}

TEST(CloudDocuments, RecordingAndStatusDocuments) {
    std::vector<double> t = {0, 1}, v = {20, 21};
    RecordingView r;
    r.started = true;
    r.start_time = 100.0;
    r.series = {{0, SamplesView(t, v), "A1"}, {101, SamplesView(t, v), "BlockRef1"}};
    cloud::ReaderRecord reader{ReaderModel::korvi_4, "dev", "R", 4, std::string("KT-2023-1")};
    auto record = cloud::new_recording_names("rec", r, reader, "Run");
    auto doc = cloud::recording_document(record, r, reader, cloud::channel_map(r), 105.0);
    EXPECT_EQ(doc, json::parse(R"({
        "v": 1, "app": "korvi-telemetry", "name": "Run", "startedAt": 100000,
        "status": "live", "updatedAt": 105000, "channels": {"0": "A1", "101": "BlockRef1"},
        "live": {"chunks": 0, "every": 1},
        "reader": {"size": "korvi-4", "device_id": "dev", "name": "R", "channels": 4,
                   "sensor_serial": "KT-2023-1"}})"));

    auto live = cloud::status_document(record, r, 106.0);
    EXPECT_EQ(record.last_status_time, 106.0);
    EXPECT_FALSE(live.status.contains("endedAt"));
    ASSERT_TRUE(live.preview);
    EXPECT_EQ(live.preview->traces.size(), 1u);  // the block reference is left out
    record.state = cloud::RecordingState::finished;
    auto done = cloud::status_document(record, r, 107.5);
    EXPECT_EQ(done.status["endedAt"], done.status["updatedAt"]);
    EXPECT_EQ(done.status["status"], "finished");

    auto times = cloud::recording_times(record, RecordingView{}, std::nullopt, 9.0);
    EXPECT_EQ(times.model, cloud::kNoReaderModel);
    EXPECT_EQ(times.started_at, 9000);
}

TEST(CloudDocuments, ChunksSendEachSecondOnceAndDecodeBack) {
    std::vector<double> t, v;
    for (int i = 0; i < 100; ++i) {
        t.push_back(i * 0.5);
        v.push_back(20 + i * 0.1);
    }
    RecordingView r;
    r.started = true;
    r.series = {{3, SamplesView(t, v), "A4"}};
    cloud::LiveSyncRecord record;
    auto first = cloud::chunk_document(record, r, 10.5);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].number, 0u);
    EXPECT_EQ(first[0].document["t0"], 0.0);
    ASSERT_EQ(first[0].document["c"]["3"].size(), 10u);
    EXPECT_DOUBLE_EQ(first[0].document["c"]["3"][0].get<double>(), 20.05);
    EXPECT_TRUE(cloud::chunk_document(record, r, 10.9).empty());  // nothing new in whole seconds
    auto rest = cloud::chunk_document(record, r, 200);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].number, 1u);
    EXPECT_EQ(rest[0].document["t0"], 10.0);
    // One minute per chunk; the minutes after the last sample carry nothing and are not sent.
    ASSERT_EQ(rest[0].document["c"]["3"].size(), 60u);
    EXPECT_TRUE(rest[0].document["c"]["3"][40].is_null());
    EXPECT_FALSE(rest[0].document["c"]["3"][39].is_null());

    json listing = json::object();
    listing["000000"] = first[0].document;
    listing["000001"] = rest[0].document;
    auto preview = decode_live_chunks(listing);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->t0, 0.5);
    EXPECT_EQ(preview->t1, 49.5);
}

TEST(CloudDocuments, AnnotationEntries) {
    std::vector<Annotation> a = {{"all", std::nullopt, 1.234567, 1},
                                 {"well", 0u, std::nan(""), 2},
                                 {"unlisted", 7u, 2.0, 3}};
    EXPECT_EQ(cloud::annotation_entries(a, {{0, "Water"}}), json::parse(R"({
        "1": {"t": 1.2346, "channel": "Global", "text": "all"},
        "2": {"t": null, "channel": "Water", "text": "well"},
        "3": {"t": 2.0, "channel": "7", "text": "unlisted"}})"));
}

TEST(CloudDocuments, SessionDocumentsOnlyWhenSomethingIsDue) {
    std::vector<double> t = {0, 1, 2, 3, 4, 5}, v = {1, 2, 3, 4, 5, 6};
    std::vector<Annotation> notes = {{"n", std::nullopt, 1.0, 1}};
    RecordingView r;
    r.started = true;
    r.start_time = 1000.0;
    r.series = {{0, SamplesView(t, v), "A1"}};
    r.annotations = notes;
    cloud::LiveSyncRecord record;
    auto kinds = [](const std::vector<cloud::SessionDocument>& docs) {
        std::vector<cloud::SessionDocument::Kind> k;
        for (const auto& d : docs) k.push_back(d.kind);
        return k;
    };
    using K = cloud::SessionDocument::Kind;
    EXPECT_THAT(kinds(cloud::session_documents(record, r, std::nullopt, 1006.0, false)),
                ElementsAre(K::chunk, K::annotations, K::summary));
    EXPECT_TRUE(cloud::session_documents(record, r, std::nullopt, 1007.0, false).empty());
    // A changed annotation is sent at once, the summary only when forced or the map changed.
    notes[0].text = "edited";
    EXPECT_THAT(kinds(cloud::session_documents(record, r, std::nullopt, 1007.5, false)),
                ElementsAre(K::annotations));
    EXPECT_THAT(kinds(cloud::session_documents(record, r, std::nullopt, 1007.6, true)),
                ElementsAre(K::summary));
    // After 30 s the summary comes again by itself, after the samples not sent yet.
    auto later = cloud::session_documents(record, r, std::nullopt, 1040.0, false);
    EXPECT_THAT(kinds(later), ElementsAre(K::chunk, K::summary));
    EXPECT_EQ(later[0].document["t0"], 4.0);
}

TEST(CloudDocuments, MergeJsonAndProjectEntries) {
    json target = json::parse(R"({"a": {"x": 1, "y": 2}, "b": 1})");
    merge_json(target, json::parse(R"({"a": {"y": 3, "z": 4}, "b": {"k": 1}, "c": null})"));
    EXPECT_EQ(target, json::parse(R"({"a": {"x": 1, "y": 3, "z": 4}, "b": {"k": 1}, "c": null})"));
    json replaced = 5;
    merge_json(replaced, json::parse(R"({"k": 1})"));
    EXPECT_EQ(replaced, json::parse(R"({"k": 1})"));

    auto e = ProjectEntry::from_json("rec-1", json::parse(R"({
        "name": "Run", "description": "d", "reader": "Bench", "size": " korvi-96 ",
        "status": "finished", "startedAt": 1700000000000, "updatedAt": 1.5e12,
        "file": "20231114T221320Z-Bench", "bytes": 1234})"));
    EXPECT_EQ(e, (ProjectEntry{"rec-1", "Run", "d", "Bench", ReaderModel::korvi_96, "finished",
                               1700000000000, 1500000000000, "20231114T221320Z-Bench", 1234}));
    auto odd =
        ProjectEntry::from_json("rec-2", json::parse(R"({"name": 5, "size": "big", "bytes": -3})"));
    EXPECT_EQ(odd, (ProjectEntry{"rec-2", "", "", "", std::nullopt, "", 0, 0, "", 0}));
    EXPECT_EQ(ProjectEntry::from_json("r", json("x")).id, "r");
}

}  // namespace
}  // namespace korvi
