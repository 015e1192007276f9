/*
 * Checks how JSON becomes a Command, a PromptAnswer or one of their parts, and the exact words of
 * a refusal. There are two ways in: from a json value already parsed, and from text. Shared tables
 * send the same input both ways and expect the same result, and separate tests cover where the two
 * differ, such as repeated fields and limits on size, nesting and value count. The last tests read
 * a scripted list of timed commands, which goes through the same decoding and adds the entry
 * number to its errors.
 */
#include "korvi/wire/command_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvi {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the tables of accepted input: the JSON text and the command it must decode to,
// whichever way it is read.
struct Decoded {
    const char* text;
    Command expected;
};

// Every command once, with every field it carries.
const Decoded kEveryCommand[] = {
    {R"({"type":"connect"})", cmd::Connect{}},
    {R"({"type":"pick_candidate","index":2})", cmd::PickCandidate{2}},
    {R"({"type":"start_recording"})", cmd::StartRecording{}},
    {R"({"type":"go_home"})", cmd::GoHome{}},
    {R"({"type":"scan_again"})", cmd::ScanAgain{}},
    {R"({"type":"pick_discovered","index":0})", cmd::PickDiscovered{0}},
    {R"({"type":"cancel_pick"})", cmd::CancelPick{}},
    {R"({"type":"disconnect"})", cmd::Disconnect{}},
    {R"({"type":"toggle_pause"})", cmd::TogglePause{}},
    {R"({"type":"clear"})", cmd::Clear{}},
    {R"({"type":"save","path":"/tmp/run.csv"})", cmd::Save{"/tmp/run.csv"}},
    {R"({"type":"export_channel","id":13,"path":"b2.csv"})", cmd::ExportChannel{13, "b2.csv"}},
    {R"({"type":"rename_channel","id":4294967295,"name":"Lid"})",
     cmd::RenameChannel{4294967295u, "Lid"}},
    {R"({"type":"rename_reader","name":"Bench 2"})", cmd::RenameReader{"Bench 2"}},
    {R"({"type":"set_led","id":5,"percent":255})", cmd::SetLed{5u, 255}},
    {R"({"type":"blink_led","id":7})", cmd::BlinkLed{7}},
    {R"({"type":"find_lowest_brightness","id":8})", cmd::FindLowestBrightness{8}},
    {R"({"type":"stop_finding_brightness","id":9})", cmd::StopFindingBrightness{9}},
    {R"({"type":"set_temp_control","enabled":true,"target":37.5})",
     cmd::SetTempControl{true, 37.5}},
    {R"({"type":"set_board_temps","enabled":false})", cmd::SetBoardTemps{false}},
    {R"({"type":"set_ir_mode","mode":"extended"})", cmd::SetIrMode{IrMode::extended}},
    {R"({"type":"add_annotation","channel":3,"time":12.25,"text":"lid opened"})",
     cmd::AddAnnotation{3u, 12.25, "lid opened"}},
    {R"({"type":"edit_annotation","id":1,"text":"lid closed"})",
     cmd::EditAnnotation{1, "lid closed"}},
    {R"({"type":"remove_annotation","id":2})", cmd::RemoveAnnotation{2}},
    {R"({"type":"move_annotation","id":2,"time":-1.5})", cmd::MoveAnnotation{2, -1.5}},
    {R"({"type":"dismiss_notice","kind":"range_warning"})",
     cmd::DismissNotice{NoticeKind::OutsideCalibratedRange}},
    {R"({"type":"answer_prompt","answer":{"type":"save","path":"a.csv"}})",
     cmd::AnswerPrompt{answer::Save{"a.csv"}}},
    {R"({"type":"update_firmware_file","path":""})", cmd::UpdateFirmwareFile{""}},
    {R"({"type":"cancel_firmware"})", cmd::CancelFirmware{}},
    {R"({"type":"check_for_updates"})", cmd::CheckForUpdates{}},
    {R"({"type":"share_usage","enabled":true})", cmd::ShareUsage{true}},
    {R"({"type":"request_close"})", cmd::RequestClose{}},
    {R"({"type":"sign_in"})", cmd::SignIn{}},
    {R"({"type":"cancel_sign_in"})", cmd::CancelSignIn{}},
    {R"({"type":"sign_out"})", cmd::SignOut{}},
    {R"({"type":"save_online","name":"Melt curve"})", cmd::SaveOnline{"Melt curve"}},
    {R"({"type":"end_stream"})", cmd::EndStream{}},
    {R"({"type":"end_session"})", cmd::EndSession{}},
    {R"({"type":"list_projects"})", cmd::ListProjects{}},
    {R"({"type":"rename_project","id":"-Nx1","name":"Run 3"})",
     cmd::RenameProject{"-Nx1", "Run 3"}},
    {R"({"type":"delete_project","id":"-Nx1"})", cmd::DeleteProject{"-Nx1"}},
    {R"({"type":"show_previews","ids":["a","b"]})", cmd::ShowPreviews{{"a", "b"}}},
    {R"({"type":"download_project","id":"p9","path":"/home/u/p9.csv"})",
     cmd::DownloadProject{"p9", "/home/u/p9.csv"}},
    {R"({"type":"open_recording","path":"/data/r.csv"})", cmd::OpenRecording{"/data/r.csv"}},
    {R"({"type":"open_project","id":"p9"})", cmd::OpenProject{"p9"}},
    {R"({"type":"close_review"})", cmd::CloseReview{}},
    {R"({"type":"seek_review","time":61})", cmd::SeekReview{61.0}},
    {R"({"type":"rename_review","name":"Run 4"})", cmd::RenameReview{"Run 4"}},
    {R"({"type":"describe_review","description":"second try"})", cmd::DescribeReview{"second try"}},
    {R"({"type":"export_review","path":"x.csv","options":{"parameters":true,"annotations":false,"channels":[3,1]}})",
     cmd::ExportReview{"x.csv", ExportOptions{true, false, {3, 1}}}},
};

// The rows follow the order of the alternatives in the variant, so a row's position is also the
// index of its command. The table also holds values at the edge of their range: 4294967295 is the
// largest u32, and percent 255 the largest u8. The time 61 is written without a decimal point and
// still reads as 61.0.
TEST(CommandJson, EveryCommandDecodesFromItsObjectForm) {
    // A new command needs a row at its own place in the table and a higher count here. Stopping at
    // a wrong count keeps the row checks from running against a table that is known to be
    // incomplete.
    ASSERT_EQ(std::size(kEveryCommand), 50u);
    for (std::size_t i = 0; i < std::size(kEveryCommand); ++i) {
        const auto& c = kEveryCommand[i];
        SCOPED_TRACE(c.text);
        // A row out of place would still decode correctly, so its position is checked separately.
        // Names are looked up by this index, which makes the order matter.
        EXPECT_EQ(c.expected.index(), i) << "table out of variant order";
        auto from_value = command_from_value(json::parse(c.text));
        // ASSERT, not EXPECT, because the next line reads the value, and there is none after a
        // refusal.
        ASSERT_TRUE(from_value.ok()) << from_value.error();
        EXPECT_EQ(*from_value, c.expected);
        auto from_text = deserialize_command(c.text);
        ASSERT_TRUE(from_text.ok()) << from_text.error();
        EXPECT_EQ(*from_text, c.expected);
    }
}

// The wire name is the tag in the JSON, and the type name is the one that error messages show, as
// in Command::SetLed. Both are looked up by variant index, so a command inserted in the middle
// shifts the names after it and fails here.
TEST(CommandJson, NamesFollowTheVariantOrder) {
    EXPECT_EQ(command_wire_name(0), "connect");
    EXPECT_EQ(command_wire_name(14), "set_led");
    EXPECT_EQ(command_type_name(14), "SetLed");
    EXPECT_EQ(command_wire_name(49), "export_review");
    // Index 50 is one past the last command and gives an empty name. A command appended to the
    // variant with a wire name of its own would fail this line.
    EXPECT_EQ(command_wire_name(50), "");
}

// Forms that the page or the scripted list may send besides the plain object.
const Decoded kOtherForms[] = {
    {R"({"type":"connect","extra":[1,2]})", cmd::Connect{}},
    {R"(["connect"])", cmd::Connect{}},
    {R"({"extra":{"deep":[null]},"type":"clear","index":"x"})", cmd::Clear{}},
    {R"({"type":"set_led","percent":40})", cmd::SetLed{std::nullopt, 40}},
    {R"({"type":"set_led","id":null,"percent":40})", cmd::SetLed{std::nullopt, 40}},
    {R"(["set_led",null,40])", cmd::SetLed{std::nullopt, 40}},
    {R"(["set_led",3,40])", cmd::SetLed{3u, 40}},
    {R"({"percent":0,"type":"set_led","colour":"red"})", cmd::SetLed{std::nullopt, 0}},
    {R"({"type":"set_temp_control","enabled":true,"target":25})", cmd::SetTempControl{true, 25.0}},
    {R"({"type":"set_temp_control","enabled":true,"target":-4e1})",
     cmd::SetTempControl{true, -40.0}},
    {R"({"type":"dismiss_notice","kind":"asleep"})",
     cmd::DismissNotice{NoticeKind::ComputerAsleep}},
    {R"({"type":"dismiss_notice","kind":{"asleep":null}})",
     cmd::DismissNotice{NoticeKind::ComputerAsleep}},
    {R"({"type":"dismiss_notice","kind":{"calibration":{}}})",
     cmd::DismissNotice{NoticeKind::CalibrationError}},
    {R"({"type":"dismiss_notice","kind":4})", cmd::DismissNotice{NoticeKind::ComputerAsleep}},
    {R"({"type":"set_ir_mode","mode":{"medical":null}})", cmd::SetIrMode{IrMode::medical}},
    {R"({"type":"save_online"})", cmd::SaveOnline{std::nullopt}},
    {R"({"type":"save_online","name":null})", cmd::SaveOnline{std::nullopt}},
    {R"(["save_online",null])", cmd::SaveOnline{std::nullopt}},
    {R"({"type":"show_previews","ids":[]})", cmd::ShowPreviews{{}}},
    {R"({"type":"add_annotation","text":"note"})",
     cmd::AddAnnotation{std::nullopt, std::nullopt, "note"}},
    {R"(["add_annotation",null,5,"at five"])", cmd::AddAnnotation{std::nullopt, 5.0, "at five"}},
    {R"(["rename_channel",3,"Lid"])", cmd::RenameChannel{3, "Lid"}},
    {R"({"type":"answer_prompt","answer":{"type":"discard","path":7}})",
     cmd::AnswerPrompt{answer::Discard{}}},
    {R"({"type":"answer_prompt","answer":["save_online","Run 5"]})",
     cmd::AnswerPrompt{answer::SaveOnline{"Run 5"}}},
    {R"({"type":"answer_prompt","answer":{"type":4}})", cmd::AnswerPrompt{answer::Cancel{}}},
    {R"({"type":"answer_prompt","answer":[0,"b.csv"]})", cmd::AnswerPrompt{answer::Save{"b.csv"}}},
    {R"(["answer_prompt",["accept"]])", cmd::AnswerPrompt{answer::Accept{}}},
    {R"({"type":"export_review","path":"y.csv","options":[false,true,[]]})",
     cmd::ExportReview{"y.csv", ExportOptions{false, true, {}}}},
    {R"({"type":"export_review","path":"y.csv","options":{"parameters":true,"annotations":false,"channels":[3,1],"extra":5}})",
     cmd::ExportReview{"y.csv", ExportOptions{true, false, {3, 1}}}},
    {R"(["export_review","z.csv",[true,true,[0]]])",
     cmd::ExportReview{"z.csv", ExportOptions{true, true, {0}}}},
    {R"({"type":"rename_reader","name":"Ofen \u00b0C / \"A\""})",
     cmd::RenameReader{"Ofen °C / \"A\""}},
};

// An array holds the tag first and then the fields by position, so null must keep the place of an
// optional field: set_led,null,40 has no id. In an object an optional field may be null or left
// out, the tag may stand anywhere, and unknown members are skipped even when their name belongs to
// another command, like index in clear. A notice kind may be a name, a number, or an object with
// the name as its one key and null or an empty object as its value.
TEST(CommandJson, OtherAcceptedForms) {
    for (const auto& c : kOtherForms) {
        SCOPED_TRACE(c.text);
        auto from_value = command_from_value(json::parse(c.text));
        ASSERT_TRUE(from_value.ok()) << from_value.error();
        EXPECT_EQ(*from_value, c.expected);
        auto from_text = deserialize_command(c.text);
        ASSERT_TRUE(from_text.ok()) << from_text.error();
        EXPECT_EQ(*from_text, c.expected);
    }
}

// One row of refused input. Where the timed list tests leave the reason null, they check the
// refusal but not its words.
struct Refused {
    const char* text;
    const char* reason;  // the exact reason, the same from a value and from text
};

// A message starts with the innermost fault and then names the places around it, from the inside
// out. For options [true,true,[-1]] it is -1 as a u32, at element 0, in field channels, in field
// options. Array lengths leave out the tag, so set_led with 40 alone has length 1. An integer of
// the wrong size is an invalid value, while 40.0 for a u8 is an invalid type. A command's tag must
// be a string, but a prompt answer's may be a number from 0 to 4. An IR mode, unlike a notice
// kind, takes no number.
const Refused kRefused[] = {
    // not a record
    {R"(null)", "invalid type: null, expected internally tagged enum Command"},
    {R"("connect")", R"(invalid type: string "connect", expected internally tagged enum Command)"},
    {R"(3)", "invalid type: integer `3`, expected internally tagged enum Command"},
    {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Command"},
    // the tag
    {R"({})", "missing field `type`"},
    {R"([])", "missing field `type`"},
    {R"({"path":"a.csv"})", "missing field `type`"},
    {R"({"type":"Save","path":"a.csv"})",
     "unknown variant `Save`, expected one of `connect`, `pick_candidate`, `start_recording`, "
     "`go_home`, `scan_again`, `pick_discovered`, `cancel_pick`, `disconnect`, `toggle_pause`, "
     "`clear`, `save`, `export_channel`, `rename_channel`, `rename_reader`, `set_led`, "
     "`blink_led`, `find_lowest_brightness`, `stop_finding_brightness`, `set_temp_control`, "
     "`set_board_temps`, `set_ir_mode`, `add_annotation`, `edit_annotation`, "
     "`remove_annotation`, `move_annotation`, `dismiss_notice`, `answer_prompt`, "
     "`update_firmware_file`, `cancel_firmware`, `check_for_updates`, `share_usage`, "
     "`request_close`, `sign_in`, `cancel_sign_in`, `sign_out`, `save_online`, `end_stream`, "
     "`end_session`, `list_projects`, `rename_project`, `delete_project`, `show_previews`, "
     "`download_project`, `open_recording`, `open_project`, `close_review`, `seek_review`, "
     "`rename_review`, `describe_review`, `export_review`"},
    {R"({"type":3})", "invalid type: integer `3`, expected the `type` of Command as a string"},
    {R"({"type":null})", "invalid type: null, expected the `type` of Command as a string"},
    // array lengths
    {R"(["connect",1])",
     "invalid length 1, expected unit variant Command::Connect with 0 elements"},
    {R"(["set_led",40])",
     "invalid length 1, expected struct variant Command::SetLed with 2 elements"},
    {R"(["set_led",1,2,3])",
     "invalid length 3, expected struct variant Command::SetLed with 2 elements"},
    {R"(["blink_led"])",
     "invalid length 0, expected struct variant Command::BlinkLed with 1 element"},
    // missing fields, named
    {R"({"type":"set_led","id":2})", "missing field `percent` of struct variant Command::SetLed"},
    {R"({"type":"save"})", "missing field `path` of struct variant Command::Save"},
    {R"({"type":"rename_channel","name":"A"})",
     "missing field `id` of struct variant Command::RenameChannel"},
    {R"({"type":"answer_prompt","answer":{"type":"save_online"}})",
     "missing field `name` of struct variant PromptAnswer::SaveOnline in field `answer` of "
     "struct variant Command::AnswerPrompt"},
    {R"({"type":"export_review","path":"x.csv","options":{"parameters":true,"annotations":true}})",
     "missing field `channels` of struct ExportOptions in field `options` of struct variant "
     "Command::ExportReview"},
    {R"({"type":"export_review","path":"x.csv","options":{}})",
     "missing field `parameters` of struct ExportOptions in field `options` of struct variant "
     "Command::ExportReview"},
    // wrong field types and values
    {R"({"type":"set_led","id":2,"percent":40.0})",
     "invalid type: floating point `40.0`, expected u8 in field `percent` of struct variant "
     "Command::SetLed"},
    {R"({"type":"set_led","id":2,"percent":256})",
     "invalid value: integer `256`, expected u8 in field `percent` of struct variant "
     "Command::SetLed"},
    {R"({"type":"set_led","id":-1,"percent":2})",
     "invalid value: integer `-1`, expected u32 in field `id` of struct variant Command::SetLed"},
    {R"({"type":"blink_led","id":4294967296})",
     "invalid value: integer `4294967296`, expected u32 in field `id` of struct variant "
     "Command::BlinkLed"},
    {R"({"type":"blink_led","id":"3"})",
     R"(invalid type: string "3", expected u32 in field `id` of struct variant Command::BlinkLed)"},
    {R"({"type":"pick_candidate","index":null})",
     "invalid type: null, expected u32 in field `index` of struct variant Command::PickCandidate"},
    {R"({"type":"share_usage","enabled":1})",
     "invalid type: integer `1`, expected a boolean in field `enabled` of struct variant "
     "Command::ShareUsage"},
    {R"({"type":"seek_review","time":"10"})",
     R"(invalid type: string "10", expected f64 in field `time` of struct variant Command::SeekReview)"},
    {R"({"type":"save","path":5})",
     "invalid type: integer `5`, expected a string in field `path` of struct variant "
     "Command::Save"},
    {R"({"type":"show_previews","ids":null})",
     "invalid type: null, expected a sequence in field `ids` of struct variant "
     "Command::ShowPreviews"},
    {R"({"type":"show_previews","ids":"a"})",
     R"(invalid type: string "a", expected a sequence in field `ids` of struct variant Command::ShowPreviews)"},
    {R"({"type":"show_previews","ids":["a",1]})",
     "invalid type: integer `1`, expected a string at element 1 in field `ids` of struct variant "
     "Command::ShowPreviews"},
    {R"({"type":"dismiss_notice","kind":"Asleep"})",
     "unknown variant `Asleep`, expected one of `calibration`, `range_warning`, `device_error`, "
     "`disconnected`, `asleep` in field `kind` of struct variant Command::DismissNotice"},
    {R"({"type":"dismiss_notice","kind":5})",
     "invalid value: integer `5`, expected variant index 0 <= i < 5 in field `kind` of struct "
     "variant Command::DismissNotice"},
    {R"({"type":"dismiss_notice","kind":{"asleep":1}})",
     "invalid type: integer `1`, expected unit variant in field `kind` of struct variant "
     "Command::DismissNotice"},
    {R"({"type":"dismiss_notice","kind":{}})",
     "invalid value: map with no members, expected map with a single key in field `kind` of "
     "struct variant Command::DismissNotice"},
    {R"({"type":"set_ir_mode","mode":"Medical"})",
     "unknown variant `Medical`, expected one of `medical`, `extended` in field `mode` of struct "
     "variant Command::SetIrMode"},
    {R"({"type":"set_ir_mode","mode":0})",
     "invalid type: integer `0`, expected variant identifier in field `mode` of struct variant "
     "Command::SetIrMode"},
    {R"({"type":"answer_prompt","answer":{"type":5}})",
     "invalid value: integer `5`, expected variant index 0 <= i < 5 in field `answer` of struct "
     "variant Command::AnswerPrompt"},
    {R"({"type":"answer_prompt","answer":"accept"})",
     R"(invalid type: string "accept", expected internally tagged enum PromptAnswer in field `answer` of struct variant Command::AnswerPrompt)"},
    {R"({"type":"answer_prompt","answer":["save"]})",
     "invalid length 0, expected struct variant PromptAnswer::Save with 1 element in field "
     "`answer` of struct variant Command::AnswerPrompt"},
    {R"({"type":"export_review","path":"x.csv","options":[true,true]})",
     "invalid length 2, expected struct ExportOptions with 3 elements in field `options` of "
     "struct variant Command::ExportReview"},
    {R"({"type":"export_review","path":"x.csv","options":"all"})",
     R"(invalid type: string "all", expected struct ExportOptions in field `options` of struct variant Command::ExportReview)"},
    {R"({"type":"export_review","path":"x.csv","options":[true,true,[-1]]})",
     "invalid value: integer `-1`, expected u32 at element 0 in field `channels` of struct "
     "ExportOptions in field `options` of struct variant Command::ExportReview"},
};

// Both ways in must give the same words, so the text reader cannot let the JSON library's own
// messages through for input that is valid JSON but no valid command.
TEST(CommandJson, RefusedRecordsNameWhatWasWrong) {
    for (const auto& r : kRefused) {
        SCOPED_TRACE(r.text);
        auto from_value = command_from_value(json::parse(r.text));
        // The error is read on the next line, so the test must stop here if the record was
        // accepted.
        ASSERT_FALSE(from_value.ok());
        EXPECT_EQ(from_value.error(), r.reason);
        auto from_text = deserialize_command(r.text);
        ASSERT_FALSE(from_text.ok());
        EXPECT_EQ(from_text.error(), r.reason);
    }
}

TEST(CommandJson, TextFormRefusesWhatAParsedValueCannotHold) {
    // A parsed value keeps one value per name, the last; text can repeat a field.
    const char* twice = R"({"type":"rename_channel","name":"A","id":3,"name":"B"})";
    // The text reader sees the members one by one and can refuse the second name. The parser
    // behind the value keeps the last one, so the same input gives B there.
    auto t = deserialize_command(twice);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "duplicate field `name` of struct variant Command::RenameChannel");
    auto v = command_from_value(json::parse(twice));
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v, Command(cmd::RenameChannel{3, "B"}));

    // The tag is held to the same rule as the fields. Its message names no command, since the tag
    // is what would have chosen one.
    auto tag_twice = deserialize_command(R"({"type":"clear","type":"connect"})");
    ASSERT_FALSE(tag_twice.ok());
    EXPECT_EQ(tag_twice.error(), "duplicate field `type`");

    // Text still shows an integer too large for 64 bits as one; a parsed value holds a float.
    EXPECT_EQ(deserialize_command(R"({"type":"blink_led","id":18446744073709551616})").error(),
              "invalid value: integer `18446744073709551616`, expected u32 in field `id` of "
              "struct variant Command::BlinkLed");

    // Unknown members are never looked at, so repeating one is harmless.
    auto unknown_twice = deserialize_command(R"({"type":"blink_led","x":1,"id":2,"x":[]})");
    // The repeated x appears once before id and once after it, with values of different types, and
    // neither disturbs the field between them.
    ASSERT_TRUE(unknown_twice.ok()) << unknown_twice.error();
    EXPECT_EQ(*unknown_twice, Command(cmd::BlinkLed{2}));
}

TEST(CommandJson, TextFormRefusesMalformedJson) {
    // The fourth case is an ordinary string, not a raw one, because it needs the byte escapes: c3
    // opens a two-byte character, and 28 cannot be its second byte. The last case is empty text,
    // which is refused like the rest instead of being read as an empty record.
    const char* cases[] = {
        R"({"type":"connect")",                                // unterminated
        R"({"type":"connect"} x)",                             // text after the record
        R"({'type':'connect'})",                               // not JSON quotes
        "{\"type\":\"rename_reader\",\"name\":\"\xC3\x28\"}",  // not UTF-8
        R"({"type":"seek_review","time":1e400})",              // beyond a float
        "",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto r = deserialize_command(text);
        EXPECT_FALSE(r.ok());
    }
    // The library puts its own prefix around these messages, so just the telling part is compared.
    EXPECT_THAT(deserialize_command(R"({"type":"seek_review","time":1e400})").error(),
                HasSubstr("number overflow parsing '1e400'"));
    EXPECT_THAT(deserialize_command(R"({"type":"connect"} x)").error(), HasSubstr("syntax error"));
}

// The limit holds even for members that the command ignores: x is unknown to connect, yet its
// depth decides.
TEST(CommandJson, NestingIsBounded) {
    const auto nested = [](std::size_t depth) {
        // The record's own braces are one level and the brackets add depth - 1. So nested(128) has
        // 1 + 127 levels and passes, and nested(129) is the first to be refused.
        return R"({"type":"connect","x":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(deserialize_command(nested(128)).ok());
    auto deep = deserialize_command(nested(129));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
}

// Two separate limits are tested, one on the number of values and one on the bytes of the text.
// Each oversized input breaks one of them and gets the message that belongs to it.
TEST(CommandJson, SizeAndValueCountAreBounded) {
    const auto previews = [](std::size_t ids) {
        std::string list;
        // Each id after the first adds four bytes, the comma and the quoted p, which keeps the
        // text short while the number of values grows.
        for (std::size_t i = 0; i < ids; ++i) list += i ? ",\"p\"" : "\"p\"";
        return R"({"type":"show_previews","ids":[)" + list + "]}";
    };
    auto some = deserialize_command(previews(1000));
    ASSERT_TRUE(some.ok()) << some.error();
    EXPECT_EQ(std::get<cmd::ShowPreviews>(*some).ids.size(), 1000u);
    // 70,000 ids at four bytes come to about 280,000 bytes, far below 1048576, so it is the number
    // of values that is refused here and not the size.
    auto many = deserialize_command(previews(70'000));
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.error(), "too many values");
    // The string alone fills 1 << 20 = 1048576 bytes, and the record around it goes past the
    // limit. It is a single value at a shallow depth, so neither of the other limits applies.
    auto large =
        deserialize_command(R"({"type":"connect","x":")" + std::string(1 << 20, 'x') + R"("})");
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error(), "the command is larger than 1048576 bytes");
    // Blanks count too: the record at the end is small and valid, but the limit is on the text as
    // given. An answer on its own has the same limit, and its message also speaks of the command.
    auto answer = deserialize_prompt_answer(std::string(1 << 20, ' ') + R"({"type":"cancel"})");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "the command is larger than 1048576 bytes");
    EXPECT_TRUE(deserialize_prompt_answer(R"({"type":"cancel"})").ok());
}

// JSON has no way to write infinity, and 1e400 in text already fails in the parser. A value built
// in code can hold it, so the decoder has to check for itself.
TEST(CommandJson, NonFiniteTimesAreRefusedFromParsedValues) {
    json v = {{"type", "seek_review"}, {"time", std::numeric_limits<double>::infinity()}};
    auto r = command_from_value(v);
    ASSERT_FALSE(r.ok());
    // Just the two ends of the message are compared, which leaves open how infinity is written
    // between them.
    EXPECT_THAT(r.error(), StartsWith("invalid value: floating point"));
    EXPECT_THAT(r.error(), HasSubstr("expected a finite f64"));
}

TEST(CommandJson, ValuesBuiltInCodeDecodeLikeParsedOnes) {
    // Integers built from C++ ints are signed in the JSON library, whatever their sign.
    EXPECT_EQ(*command_from_value(json{{"type", "blink_led"}, {"id", 7}}),
              Command(cmd::BlinkLed{7}));
    // An integer is accepted where a floating point number is expected and becomes 3.0. The
    // reverse is refused, as percent 40.0 shows above.
    EXPECT_EQ(*command_from_value(json{{"type", "seek_review"}, {"time", 3}}),
              Command(cmd::SeekReview{3.0}));
    // A negative signed integer must be reported as -7 and not wrapped round to a large unsigned
    // number.
    EXPECT_EQ(command_from_value(json{{"type", "blink_led"}, {"id", -7}}).error(),
              "invalid value: integer `-7`, expected u32 in field `id` of struct variant "
              "Command::BlinkLed");
    // 1u is stored as unsigned, the library's other integer type, and this also takes the array
    // form through a value built in code.
    EXPECT_EQ(*command_from_value(json::array({"pick_discovered", 1u})),
              Command(cmd::PickDiscovered{1}));
}

// The same answers appear inside answer_prompt. On their own the messages end without the part
// that names the field answer and the command, because there is nothing around them.
TEST(PromptAnswerJson, StandsAloneWithTheSameRules) {
    struct Case {
        const char* text;
        PromptAnswer expected;
    };
    // The number 2 in the last row picks the answer by position: save is 0, save_online 1, discard
    // 2, accept 3 and cancel 4. Reordering the answers would therefore change what a number means.
    const Case ok[] = {
        {R"({"type":"save","path":"a.csv"})", answer::Save{"a.csv"}},
        {R"({"type":"save_online","name":"Run"})", answer::SaveOnline{"Run"}},
        {R"({"type":"discard"})", answer::Discard{}},
        {R"({"type":"accept","x":1})", answer::Accept{}},
        {R"(["cancel"])", answer::Cancel{}},
        {R"([2])", answer::Discard{}},
    };
    for (const auto& c : ok) {
        SCOPED_TRACE(c.text);
        auto v = prompt_answer_from_value(json::parse(c.text));
        ASSERT_TRUE(v.ok()) << v.error();
        EXPECT_EQ(*v, c.expected);
        auto t = deserialize_prompt_answer(c.text);
        ASSERT_TRUE(t.ok()) << t.error();
        EXPECT_EQ(*t, c.expected);
    }
    // save needs its path in either form: the object lacks it, while the array below has one
    // element too many. The tag is not counted, so that length is 2.
    EXPECT_EQ(deserialize_prompt_answer(R"({"type":"save"})").error(),
              "missing field `path` of struct variant PromptAnswer::Save");
    EXPECT_EQ(deserialize_prompt_answer(R"(["save","a","b"])").error(),
              "invalid length 2, expected struct variant PromptAnswer::Save with 1 element");
    EXPECT_EQ(deserialize_prompt_answer(R"({"type":"ok"})").error(),
              "unknown variant `ok`, expected one of `save`, `save_online`, `discard`, `accept`, "
              "`cancel`");
    EXPECT_EQ(deserialize_prompt_answer("7").error(),
              "invalid type: integer `7`, expected internally tagged enum PromptAnswer");
}

// Numbers follow the order calibration, range_warning, device_error, disconnected, asleep, counted
// from 0, so 4 is asleep. The wire names are not the enumerator names: calibration stands for
// CalibrationError and asleep for ComputerAsleep.
TEST(NoticeKindJson, ReadsNamesNumbersAndUnitObjects) {
    EXPECT_EQ(*notice_kind_from_value("calibration"), NoticeKind::CalibrationError);
    EXPECT_EQ(*notice_kind_from_value("device_error"), NoticeKind::DeviceError);
    EXPECT_EQ(*notice_kind_from_value("disconnected"), NoticeKind::ReaderDisconnected);
    EXPECT_EQ(*notice_kind_from_value(json(4)), NoticeKind::ComputerAsleep);
    EXPECT_EQ(*notice_kind_from_value(json::parse(R"({"range_warning":{}})")),
              NoticeKind::OutsideCalibratedRange);
    // An object must have a single key, or it would be unclear which kind is meant.
    EXPECT_FALSE(notice_kind_from_value(json::parse(R"({"asleep":null,"calibration":null})")).ok());
    // A negative number is refused as the wrong type, while 5, one past the last kind, is refused
    // above as a value out of range.
    EXPECT_EQ(notice_kind_from_value(json(-1)).error(),
              "invalid type: integer `-1`, expected variant identifier");
    EXPECT_EQ(notice_kind_from_value(json(true)).error(),
              "invalid type: boolean `true`, expected variant identifier");
}

// The array form has no names, so its order is fixed as parameters, annotations, channels. The
// object form may list them in another order, as the first case does. None of the three has a
// default.
TEST(ExportOptionsJson, ReadsBothFormsAndRefusesMissingMembersInOrder) {
    EXPECT_EQ(*export_options_from_value(
                  json::parse(R"({"channels":[2],"annotations":true,"parameters":false})")),
              (ExportOptions{false, true, {2}}));
    EXPECT_EQ(*export_options_from_value(json::parse("[false,true,[]]")),
              (ExportOptions{false, true, {}}));
    // parameters and annotations are both missing, and the one that comes first in the fixed order
    // is named. The next case has parameters and so names annotations.
    EXPECT_EQ(export_options_from_value(json::parse(R"({"channels":[]})")).error(),
              "missing field `parameters` of struct ExportOptions");
    EXPECT_EQ(
        export_options_from_value(json::parse(R"({"parameters":true,"channels":[]})")).error(),
        "missing field `annotations` of struct ExportOptions");
    // A 1 is not taken for true, so a flag must be written as a boolean.
    EXPECT_EQ(export_options_from_value(
                  json::parse(R"({"parameters":1,"annotations":true,"channels":[]})"))
                  .error(),
              "invalid type: integer `1`, expected a boolean in field `parameters` of struct "
              "ExportOptions");
    // The fault lies in the third element, but the message calls it channels, so the array form is
    // reported by field name as well.
    EXPECT_EQ(
        export_options_from_value(json::parse("[true,true,[1.5]]")).error(),
        "invalid type: floating point `1.5`, expected u32 at element 0 in field `channels` of "
        "struct ExportOptions");
    EXPECT_EQ(export_options_from_value(json(nullptr)).error(),
              "invalid type: null, expected struct ExportOptions");
}

// null is not read as an empty list, and one wrong element refuses the list and is named by its
// position, counted from 0. The error has no field part here, because the list stands alone.
TEST(TextListJson, OnlyAnArrayOfTexts) {
    EXPECT_EQ(*read_text_list(json::parse(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(read_text_list(json::array())->empty());
    EXPECT_EQ(read_text_list(json(nullptr)).error(), "invalid type: null, expected a sequence");
    EXPECT_EQ(read_text_list(json("a")).error(),
              R"(invalid type: string "a", expected a sequence)");
    EXPECT_EQ(read_text_list(json::object()).error(), "invalid type: map, expected a sequence");
    EXPECT_EQ(read_text_list(json::parse(R"(["a",null])")).error(),
              "invalid type: null, expected a string at element 1");
}

// An entry is a pair of seconds and a command, and the command may take either form: set_led is
// written as an array here. The seconds may be integers, so 0 and 3 become 0.0 and 3.0.
TEST(TimedCommands, ReadsTheScriptedList) {
    auto list = read_timed_commands(R"([[0, {"type":"connect"}], [1.5, ["set_led", null, 30]],
                                        [3, {"type":"request_close"}]])");
    ASSERT_TRUE(list.ok()) << list.error();
    const std::vector<TimedCommand> expected = {
        {0.0, cmd::Connect{}}, {1.5, cmd::SetLed{std::nullopt, 30}}, {3.0, cmd::RequestClose{}}};
    EXPECT_EQ(*list, expected);
    // An empty list is valid and differs from a refused one.
    EXPECT_TRUE(read_timed_commands("[]")->empty());
}

// A list is taken whole or not at all: in the first case entry 0 is good, but entry 1 still makes
// the read fail. The entry number counts from 0 and comes last in the message, after the places
// inside the command.
TEST(TimedCommands, OneBadEntryRefusesTheWholeList) {
    // The repeated name is refused here too, which a list parsed to a value first could not do,
    // since the value keeps just the last one. The final case has a complete list followed by a
    // second array, so text after the list is an error.
    const Refused cases[] = {
        {R"([[0,{"type":"connect"}],[1,{"type":"connect"},2]])",
         "invalid length 3, expected a [seconds, command] pair in entry 1 of the command list"},
        {R"([[0]])",
         "invalid length 1, expected a [seconds, command] pair in entry 0 of the command list"},
        {R"([["0",{"type":"connect"}]])",
         R"(invalid type: string "0", expected f64 in entry 0 of the command list)"},
        {R"([[0,{"type":"nope"}]])", nullptr},
        {R"([[0,{"type":"rename_channel","name":"A","id":3,"name":"B"}]])",
         "duplicate field `name` of struct variant Command::RenameChannel in entry 0 of the "
         "command list"},
        {R"({"0":{"type":"connect"}})",
         "invalid type: map, expected a list of [seconds, command] entries"},
        {R"([[0,{"type":"connect"}]] [])", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_timed_commands(c.text);
        ASSERT_FALSE(r.ok());
        // Without a reason in the row the refusal itself, checked above, is enough.
        if (c.reason) {
            EXPECT_EQ(r.error(), c.reason);
        }
    }
}

}  // namespace
}  // namespace korvi
