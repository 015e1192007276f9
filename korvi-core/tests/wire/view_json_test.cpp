/*
 * Pins the JSON written for the view and for the project list. small_session builds a filled View
 * that the golden test compares byte for byte; the other view tests change a few fields of that
 * session or of a default View, then parse the text back or search it. Where member order or
 * escaping matters, the raw text is examined, since parsing hides both. append_json_string is
 * tested directly as well as through the view.
 */
#include "korvi/wire/view_json.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "korvi/wire/json_writer.hpp"

namespace korvi {
namespace {

using nlohmann::json;
// JSON has no literal for NaN or infinity, so fields given these must go out as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A KORVI-4 on USB, recording to a file, with one annotation, one banner and a prompt.
View small_session() {
    // The expected text in GoldenSmallSession mirrors these values, so change both together. Other
    // tests also rely on the reader, both channels and the annotation being present, because they
    // index into them without checking.
    View v;
    v.link = {LinkPhase::connected, Transport::usb};
    v.reader = ReaderView{
        .device_id = "E66138",
        .name = "Bench",
        .sensor_serial = "KT-2023-0142",
        .hw_label = "IR (MLX90614)",
        .firmware_version = std::nullopt,
        .size = ReaderModel::korvi_4,
        .cols = 2,
        .rows = 2,
        .channel_count = 4,
        .is_ir = true,
        .has_led = true,
        .has_peltier = false,
        .shows_tags = false,
        .temp_min = 4,
        .temp_max = 99.5,
        .ir_mode = IrMode::medical,
        .on_this_link = true,
    };
    // The two channels complement each other: the first has a temperature, time and tag but no
    // frequency, the second only a frequency and a lowest_led. Between them each optional field is
    // seen both filled and as null.
    v.channels = {
        ChannelView{0, ChannelKind::physical, "A1", "#E4572E", ChannelStatus::active, 36.625, 11.5,
                    std::nullopt, "t1", 40, 12, false, std::nullopt},
        ChannelView{100, ChannelKind::block_ref, "BlockRef0", "#6B6A64", ChannelStatus::idle,
                    std::nullopt, std::nullopt, 2.5, std::nullopt, 0, 0, true, 7},
    };
    // save_path and save_to are separate members and both are written: the first as plain text,
    // the second as an object whose type tells the kind of target.
    v.recording = {.paused = false,
                   .has_data = true,
                   .unsaved = true,
                   .save_path = "/home/u/run.csv",
                   .save_to = save_to::File{"/home/u/run.csv"},
                   .default_file = "AllChannels-2026-01-31T09-15-00.csv",
                   .extent = Extent{0, 11.5},
                   .data_rev = 12,
                   .clear_count = 2};
    v.temp_control = {true, 37, 36.5};
    v.led_percent = 40;
    v.board_temps = false;
    // The quotes inside the text must come out escaped, and the missing channel as null.
    v.annotations = {AnnotationView{1, 3.5, "lid \"open\"", std::nullopt}};
    v.status = "Recording from Bench.";
    // The kind goes out under its wire name, "disconnected", not under the enumerator's name.
    v.notices = {NoticeBanner{NoticeKind::ReaderDisconnected,
                              "Reader Disconnected",
                              "1 reader disconnected",
                              "Bench: cable pulled",
                              {"Bench: cable pulled"}}};
    v.prompt = Prompt{prompts::CloseSession{std::nullopt, "run.csv"}};
    v.firmware = std::nullopt;
    v.brightness_searches = {BrightnessSearchView{100, "BlockRef0"}};
    v.cloud.suggested_name = "Bench run";
    v.cloud.projects_rev = 3;
    v.home = false;
    v.searching = true;
    v.discovered = {DiscoveredView{"E66138", Transport::usb, true}};
    v.toolbar = {true, false, true, false, ToolbarReaderState::ready};
    v.share_usage = true;
    return v;
}

TEST(ViewJson, GoldenSmallSession) {
    // The J delimiter is needed because the label "IR (MLX90614)" contains a parenthesis followed
    // by a quote, which would end a plain raw string early. The adjacent pieces join into one line
    // without any whitespace.
    const std::string expected =
        R"J({"link":{"phase":"connected","transport":"usb"},)J"
        R"J("reader":{"device_id":"E66138","name":"Bench","sensor_serial":"KT-2023-0142",)J"
        R"J("hw_label":"IR (MLX90614)","firmware_version":null,"size":"KORVI-4","cols":2,"rows":2,)J"
        R"J("channel_count":4,"is_ir":true,"has_led":true,"has_peltier":false,"shows_tags":false,)J"
        R"J("temp_min":4,"temp_max":99.5,"ir_mode":"medical","on_this_link":true},)J"
        R"J("candidates":[],)J"
        R"J("channels":[{"id":0,"kind":"physical","name":"A1","color":"#E4572E","status":"active",)J"
        R"J("temperature":36.625,"latest_time":11.5,"frequency":null,"tag":"t1","led":40,"points":12,)J"
        R"J("brightness_search":false,"lowest_led":null},)J"
        R"J({"id":100,"kind":"block_ref","name":"BlockRef0","color":"#6B6A64","status":"idle",)J"
        R"J("temperature":null,"latest_time":null,"frequency":2.5,"tag":null,"led":0,"points":0,)J"
        R"J("brightness_search":true,"lowest_led":7}],)J"
        R"J("recording":{"paused":false,"has_data":true,"unsaved":true,"save_path":"/home/u/run.csv",)J"
        R"J("save_to":{"type":"file","path":"/home/u/run.csv"},)J"
        R"J("default_file":"AllChannels-2026-01-31T09-15-00.csv","extent":[0,11.5],"data_rev":12,)J"
        R"J("clear_count":2},)J"
        R"J("temp_control":{"enabled":true,"target":37,"block_temperature":36.5},)J"
        R"J("led_percent":40,"board_temps":false,)J"
        R"J("annotations":[{"id":1,"time":3.5,"text":"lid \"open\"","channel":null}],)J"
        R"J("status":"Recording from Bench.",)J"
        R"J("notices":[{"kind":"disconnected","title":"Reader Disconnected",)J"
        R"J("summary":"1 reader disconnected","detail":"Bench: cable pulled",)J"
        R"J("entries":["Bench: cable pulled"]}],)J"
        R"J("prompt":{"type":"close_session","project":null,"file":"run.csv"},)J"
        R"J("firmware":null,)J"
        R"J("brightness_searches":[{"id":100,"label":"BlockRef0"}],)J"
        R"J("cloud":{"account":null,"signing_in":false,"recording":null,"recording_id":null,)J"
        R"J("project":null,"status":null,"pending":0,"error":null,"suggested_name":"Bench run",)J"
        R"J("projects_rev":3,"projects_loading":false,"projects_error":null},)J"
        R"J("review":null,"opening":null,"home":false,"searching":true,)J"
        R"J("discovered":[{"name":"E66138","transport":"usb","current":true}],)J"
        R"J("toolbar":{"recording":true,"can_start":false,"can_end":true,"home_link":false,)J"
        R"J("reader":"ready"},)J"
        R"J("finishing":null,"share_usage":true})J";
    // Comparing text instead of parsed values also fixes the member order and the number format: a
    // target of 37 is written as 37, not 37.0.
    EXPECT_EQ(serialize_view(small_session()), expected);

    // write_view must replace what the buffer holds; if it appended, the old text would still
    // stand in front of the JSON.
    std::string buffer = "left over from the last view";
    write_view(small_session(), buffer);
    EXPECT_EQ(buffer, expected);
}

// The member names of a parsed object, in the order they were written.
std::vector<std::string> keys_in_order(const std::string& text, const std::string& pointer = "") {
    // ordered_json keeps members as they were written. Plain json sorts them by name, so a
    // reordered writer would go unnoticed.
    const auto doc = nlohmann::ordered_json::parse(text);
    // An empty pointer means the root; otherwise it is a path such as "/review", and at() throws
    // if that is absent. obj refers into doc and is not a copy.
    const auto& obj = pointer.empty() ? doc : doc.at(nlohmann::ordered_json::json_pointer(pointer));
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(ViewJson, EmptySessionWritesEveryMemberWithNullsAndEmptyLists) {
    // A default View still writes its full set of members: absent objects as null, empty lists as
    // []. A consumer can thus read a member without first testing whether it exists.
    const std::string text = serialize_view(View{});
    EXPECT_THAT(keys_in_order(text),
                ::testing::ElementsAre(
                    "link", "reader", "candidates", "channels", "recording", "temp_control",
                    "led_percent", "board_temps", "annotations", "status", "notices", "prompt",
                    "firmware", "brightness_searches", "cloud", "review", "opening", "home",
                    "searching", "discovered", "toolbar", "finishing", "share_usage"));
    const auto v = json::parse(text);
    // at() throws on a missing member, so one that was left out fails the test and cannot pass as
    // null.
    for (const char* member : {"reader", "prompt", "firmware", "review", "opening", "finishing"})
        EXPECT_TRUE(v.at(member).is_null()) << member;
    for (const char* member :
         {"candidates", "channels", "annotations", "notices", "brightness_searches", "discovered"})
        EXPECT_EQ(v.at(member), json::array()) << member;
    // link is an object even with nothing connected; only its transport is null.
    EXPECT_EQ(v.at("link"), json::parse(R"({"phase":"disconnected","transport":null})"));
    EXPECT_EQ(v.at("recording").at("extent"), nullptr);
    EXPECT_EQ(v.at("recording").at("save_to"), json::parse(R"({"type":"ask"})"));
    // An empty status stays an empty string, unlike an empty account name, which becomes null.
    EXPECT_EQ(v.at("status"), "");
}

TEST(ViewJson, NonFiniteFloatsAreNull) {
    // Covers floats in optional fields, in plain fields and inside the extent pair, since each of
    // them has to reach the same null rule.
    View v = small_session();
    v.channels[0].temperature = kNaN;
    v.channels[1].frequency = -kInf;
    v.temp_control.target = kInf;
    v.temp_control.block_temperature = kNaN;
    // Only the bad end turns into null, giving [null,3]. The whole extent is null only when there
    // is none.
    v.recording.extent = Extent{kNaN, 3};
    v.annotations[0].time = kNaN;
    const auto j = json::parse(serialize_view(v));
    EXPECT_TRUE(j["channels"][0]["temperature"].is_null());
    EXPECT_TRUE(j["channels"][1]["frequency"].is_null());
    EXPECT_TRUE(j["temp_control"]["target"].is_null());
    EXPECT_TRUE(j["temp_control"]["block_temperature"].is_null());
    EXPECT_EQ(j["recording"]["extent"], json::parse("[null,3]"));
    EXPECT_TRUE(j["annotations"][0]["time"].is_null());
}

TEST(ViewJson, FloatsRoundTripExactly) {
    // The writer must give enough digits for the parser to land on the same double. 0.1 can be
    // short, but 1/3 needs 16 digits; cut to six it would read back as a different number. 5e-324
    // is the smallest positive double, which must not collapse to 0.
    for (double d : {0.1, 1.0 / 3.0, 1e21, -2.5e-7, 36.625, 1767225600.123456, 5e-324}) {
        View v;
        v.temp_control.target = d;
        const auto j = json::parse(serialize_view(v));
        EXPECT_EQ(j["temp_control"]["target"].get<double>(), d);
    }
}

TEST(ViewJson, SaveTargetsAndIntegersAsStored) {
    View v;
    // 255 is written as stored: the writer does not clamp a percentage to 100.
    v.led_percent = 255;
    v.recording.save_to = save_to::Online{};
    // The largest 32-bit unsigned value, which would come out as -1 if it passed through a signed
    // 32-bit integer.
    v.recording.data_rev = 4294967295u;
    auto j = json::parse(serialize_view(v));
    EXPECT_EQ(j["recording"]["save_to"], json::parse(R"({"type":"online"})"));
    EXPECT_EQ(j["led_percent"], 255);
    EXPECT_EQ(j["recording"]["data_rev"], 4294967295u);
    v.recording.save_to = save_to::File{"C:\\runs\\a.csv"};
    // Searched as text because parsing would undo the escaping. The path holds single backslashes,
    // and the raw string shows them doubled, as JSON requires.
    EXPECT_THAT(serialize_view(v),
                ::testing::HasSubstr(R"("save_to":{"type":"file","path":"C:\\runs\\a.csv"})"));
}

TEST(ViewJson, EveryPromptKindWithItsMembers) {
    struct Case {
        Prompt prompt;
        const char* json;
    };
    // A prompt is an object with its type first and then the members of that kind. A missing text
    // is written as null, not dropped: UnsavedClose without a file still has "file":null.
    // EndUnsaved carries nothing but its type.
    const Case cases[] = {
        {prompts::ReaderSwitch{"E66138"}, R"({"type":"reader_switch","previous":"E66138"})"},
        {prompts::UnsavedClose{}, R"({"type":"unsaved_close","file":null})"},
        {prompts::CloseSession{"p1", std::nullopt},
         R"({"type":"close_session","project":"p1","file":null})"},
        {prompts::Disconnect{"p1"}, R"({"type":"disconnect","project":"p1"})"},
        {prompts::EndUnsaved{}, R"({"type":"end_unsaved"})"},
        {prompts::FirmwareUpdate{"KORVI-24", std::nullopt, "1.4.0", "Fixes"},
         R"({"type":"firmware_update","target":"KORVI-24","installed":null,"available":"1.4.0","notes":"Fixes"})"},
        {prompts::AppUpdate{"1.0.0", "1.1.0"},
         R"({"type":"app_update","current":"1.0.0","available":"1.1.0"})"},
        {prompts::Message{"Firmware Update",
                          "A firmware update is in progress. Cancel it before closing."},
         R"({"type":"message","title":"Firmware Update","text":"A firmware update is in progress. Cancel it before closing."})"},
    };
    for (const auto& c : cases) {
        View v;
        v.prompt = c.prompt;
        const std::string text = serialize_view(v);
        // The name in front and the comma behind tie the match to the complete prompt member. The
        // comma is there because firmware is written next, so moving prompt to the end of the view
        // would fail each case.
        EXPECT_THAT(text, ::testing::HasSubstr(std::string(R"("prompt":)") + c.json + ","));
    }
}

TEST(ViewJson, FirmwareAccountAndReview) {
    View v;
    v.firmware = FirmwareView{"Uploading firmware…", 4096, 65536};
    v.cloud.account = Account{"u1", "a@b.example", "", "https://p.example/a.png"};
    v.cloud.status = ProjectStatus::live;
    // The optional must hold a ReviewView before the lines below reach through it. Fields that are
    // not set keep their defaults.
    v.review = ReviewView{};
    v.review->key = 2;
    v.review->name = "Run 1";
    v.review->reader.size = ReaderModel::korvi_96;
    v.review->extent = {1.5, 90};
    v.review->cursor = 12;
    v.review->params = {{"Reader Name", "Bench"}, {"Firmware", "1.2.0"}};
    v.review->read_only = "it has merged cells";
    const std::string text = serialize_view(v);
    const auto j = json::parse(text);
    EXPECT_EQ(j["firmware"],
              json::parse(R"({"label":"Uploading firmware…","done":4096,"total":65536})"));
    // An account name the record holds as empty text goes out as no name.
    EXPECT_EQ(
        j["cloud"]["account"],
        json::parse(
            R"({"uid":"u1","email":"a@b.example","name":null,"photo_url":"https://p.example/a.png"})"));
    EXPECT_EQ(j["cloud"]["status"], "live");
    // Takes the raw text, not j, because j has already lost the order of the members.
    EXPECT_THAT(keys_in_order(text, "/review"),
                ::testing::ElementsAre("key", "name", "file", "project", "description", "reader",
                                       "channels", "annotations", "extent", "cursor", "start_local",
                                       "params", "read_only", "unsaved"));
    EXPECT_EQ(j["review"]["extent"], json::parse("[1.5,90]"));
    // params goes out as an array of two-element arrays and not as an object, which keeps the
    // order of the rows and leaves room for repeated names.
    EXPECT_EQ(j["review"]["params"],
              json::parse(R"([["Reader Name","Bench"],["Firmware","1.2.0"]])"));
    EXPECT_EQ(j["review"]["reader"]["size"], "KORVI-96");
    // The review's reader was given only a size, so its ir_mode is null.
    EXPECT_EQ(j["review"]["reader"]["ir_mode"], nullptr);
    EXPECT_EQ(j["review"]["read_only"], "it has merged cells");
}

// in is a std::string so that a case can hold a NUL byte: the last one passes its length, 6,
// because a plain literal would stop after "nul".
struct Escaped {
    std::string in;
    std::string out;  // the JSON literal, quotes included
};

TEST(JsonString, EscapesWhatJsonNeedsAndRepairsBrokenUtf8) {
    const Escaped cases[] = {
        {"line\nbreak \"q\" \x01", R"("line\nbreak \"q\" \u0001")"},
        {"a/b 25 °C", "\"a/b 25 °C\""},
        {"\\ \b\f\r\t\x1f\x7f", "\"\\\\ \\b\\f\\r\\t\\u001f\x7f\""},
        {"\xE2\x80\xA6 \xE2\x80\x9Cq\xE2\x80\x9D", "\"\xE2\x80\xA6 \xE2\x80\x9Cq\xE2\x80\x9D\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\xC3\x28", "\"\xEF\xBF\xBD(\""},             // a lead byte without its follower
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"x\xE2\x82", "\"x\xEF\xBF\xBD\""},                            // cut short at the end
        {"\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
        {"\xE2\x82\xACok\xFF", "\"\xE2\x82\xACok\xEF\xBF\xBD\""},
        {std::string("nul\0in", 6), R"("nul\u0000in")"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
        // A separate parser must take the result too; it also rejects invalid UTF-8, so a repair
        // that left a bad byte behind would show up here.
        EXPECT_TRUE(json::accept(out)) << out;
    }
}

TEST(ViewJson, ReaderTextsThatAreNotUtf8AreRepairedNotThrown) {
    View v = small_session();
    // Neither FF nor FE can begin a UTF-8 sequence, so each becomes its own U+FFFD. By default
    // nlohmann's own dump throws on such bytes, so a view writer built on it would fail on this
    // name.
    v.reader->name = "Bench\xFF\xFE";
    // C3 expects a continuation byte but finds "r". Only C3 is replaced, and the "r" is read again
    // as ordinary text.
    v.recording.save_path = "/home/u/\xC3run.csv";
    const std::string text = serialize_view(v);
    const auto j = json::parse(text);
    EXPECT_EQ(j["reader"]["name"], "Bench\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(j["recording"]["save_path"], "/home/u/\xEF\xBF\xBDrun.csv");
}

TEST(ProjectsJson, NullWithoutAListAndEveryMemberOtherwise) {
    // No list and an empty list stay distinct on the wire: null against [].
    EXPECT_EQ(serialize_projects(std::nullopt), "null");
    EXPECT_EQ(serialize_projects(std::vector<ProjectSummary>{}), "[]");

    ProjectSummary bare;
    bare.id = "p1";
    bare.name = "Run";
    bare.status = ProjectStatus::finished;
    bare.started_at = 1767225600000;
    // A time that is NaN follows the same null rule as the floats in the view.
    bare.updated_at = kNaN;
    bare.preview_note = "No preview yet";
    // full starts as a copy of bare, so name, started_at and preview_note appear unchanged in both
    // expected records.
    ProjectSummary full = bare;
    full.id = "p2";
    full.description = "second";
    full.reader = ReaderModel::korvi_24;
    full.status = ProjectStatus::live;
    full.updated_at = 1767225601000;
    full.bytes = 2048;
    full.quiet = true;
    full.preview = Preview{{"AB~z"}, {"#E4572E"}};
    // The comparison is on text, so the 13-digit times must appear in plain digits; an exponent
    // form such as 1.767225601e12 would fail although it parses to the same number.
    EXPECT_EQ(
        serialize_projects(std::vector{bare, full}),
        R"([{"id":"p1","name":"Run","description":null,"reader":null,"status":"finished",)"
        R"("started_at":1767225600000,"updated_at":null,"bytes":null,"quiet":false,)"
        R"("preview":null,"preview_note":"No preview yet"},)"
        R"({"id":"p2","name":"Run","description":"second","reader":"KORVI-24","status":"live",)"
        R"("started_at":1767225600000,"updated_at":1767225601000,"bytes":2048,"quiet":true,)"
        R"("preview":{"traces":["AB~z"],"colors":["#E4572E"]},"preview_note":"No preview yet"}])");
}

TEST(WireNames, EnumerationsByPosition) {
    // Wire names cannot be derived from the enumerators: CalibrationError is "calibration" and
    // OutsideCalibratedRange is "range_warning". Renaming an enumerator must therefore leave these
    // texts as they are, since consumers of the JSON see only the texts.
    EXPECT_EQ(notice_kind_name(NoticeKind::CalibrationError), "calibration");
    EXPECT_EQ(notice_kind_name(NoticeKind::OutsideCalibratedRange), "range_warning");
    EXPECT_EQ(notice_kind_name(NoticeKind::DeviceError), "device_error");
    EXPECT_EQ(notice_kind_name(NoticeKind::ComputerAsleep), "asleep");
    EXPECT_EQ(ir_mode_wire_name(IrMode::extended), "extended");
    EXPECT_EQ(reader_model_wire_name(ReaderModel::korvi_96), "KORVI-96");
    EXPECT_EQ(project_status_name(ProjectStatus::stopped), "stopped");
}

}  // namespace
}  // namespace korvi
