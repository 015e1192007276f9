/*
 * Decodes JSON into commands, prompt answers, notice kinds and export options. The public
 * functions take either an nlohmann::json value or raw text, which is first parsed into a
 * wire::Node tree; templates over the value type let both go through the same code. decode_tagged
 * reads the `type` tag and turns it into a variant position, decode_by_index turns that position
 * into a C++ type, and decode_alternative fills it from the fields that fields_of names. The name
 * tables, the variants and the enumerations must therefore agree in order.
 */
#include "korvi/wire/command_json.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "decode.hpp"
#include "json_value.hpp"

namespace korvi {
namespace wire {
namespace {

// The position of a name is the position of its type in Command: "connect" is 0, "save" is 10. The
// compiler checks the count against the variant but not the order, so a name put in the wrong
// place would decode into another command.
constexpr std::array<std::string_view, 50> kCommandWire = {"connect",
                                                           "pick_candidate",
                                                           "start_recording",
                                                           "go_home",
                                                           "scan_again",
                                                           "pick_discovered",
                                                           "cancel_pick",
                                                           "disconnect",
                                                           "toggle_pause",
                                                           "clear",
                                                           "save",
                                                           "export_channel",
                                                           "rename_channel",
                                                           "rename_reader",
                                                           "set_led",
                                                           "blink_led",
                                                           "find_lowest_brightness",
                                                           "stop_finding_brightness",
                                                           "set_temp_control",
                                                           "set_board_temps",
                                                           "set_ir_mode",
                                                           "add_annotation",
                                                           "edit_annotation",
                                                           "remove_annotation",
                                                           "move_annotation",
                                                           "dismiss_notice",
                                                           "answer_prompt",
                                                           "update_firmware_file",
                                                           "cancel_firmware",
                                                           "check_for_updates",
                                                           "share_usage",
                                                           "request_close",
                                                           "sign_in",
                                                           "cancel_sign_in",
                                                           "sign_out",
                                                           "save_online",
                                                           "end_stream",
                                                           "end_session",
                                                           "list_projects",
                                                           "rename_project",
                                                           "delete_project",
                                                           "show_previews",
                                                           "download_project",
                                                           "open_recording",
                                                           "open_project",
                                                           "close_review",
                                                           "seek_review",
                                                           "rename_review",
                                                           "describe_review",
                                                           "export_review"};

// Type names for error messages and command_type_name, in the same order as kCommandWire. A new
// command needs an entry in both tables, and a fields_of overload if it has fields.
constexpr std::array<std::string_view, 50> kCommandType = {"Connect",
                                                           "PickCandidate",
                                                           "StartRecording",
                                                           "GoHome",
                                                           "ScanAgain",
                                                           "PickDiscovered",
                                                           "CancelPick",
                                                           "Disconnect",
                                                           "TogglePause",
                                                           "Clear",
                                                           "Save",
                                                           "ExportChannel",
                                                           "RenameChannel",
                                                           "RenameReader",
                                                           "SetLed",
                                                           "BlinkLed",
                                                           "FindLowestBrightness",
                                                           "StopFindingBrightness",
                                                           "SetTempControl",
                                                           "SetBoardTemps",
                                                           "SetIrMode",
                                                           "AddAnnotation",
                                                           "EditAnnotation",
                                                           "RemoveAnnotation",
                                                           "MoveAnnotation",
                                                           "DismissNotice",
                                                           "AnswerPrompt",
                                                           "UpdateFirmwareFile",
                                                           "CancelFirmware",
                                                           "CheckForUpdates",
                                                           "ShareUsage",
                                                           "RequestClose",
                                                           "SignIn",
                                                           "CancelSignIn",
                                                           "SignOut",
                                                           "SaveOnline",
                                                           "EndStream",
                                                           "EndSession",
                                                           "ListProjects",
                                                           "RenameProject",
                                                           "DeleteProject",
                                                           "ShowPreviews",
                                                           "DownloadProject",
                                                           "OpenRecording",
                                                           "OpenProject",
                                                           "CloseReview",
                                                           "SeekReview",
                                                           "RenameReview",
                                                           "DescribeReview",
                                                           "ExportReview"};

// Tags in the order of the PromptAnswer variant. Since answers may also be tagged by number,
// moving an entry changes what a number such as 3, now "accept", means.
constexpr std::array<std::string_view, 5> kAnswerWire = {"save", "save_online", "discard", "accept",
                                                         "cancel"};
constexpr std::array<std::string_view, 5> kAnswerType = {"Save", "SaveOnline", "Discard", "Accept",
                                                         "Cancel"};
// convert casts the position found here straight to NoticeKind, so the order must follow the
// enumerators' values from 0.
constexpr std::array<std::string_view, 5> kNoticeKinds = {"calibration", "range_warning",
                                                          "device_error", "disconnected", "asleep"};
// Also cast by position, to IrMode: "medical" is value 0 and "extended" 1.
constexpr std::array<std::string_view, 2> kIrModes = {"medical", "extended"};

// ---- the fields of each record, in declared order ----------------------------------------

// Unit variants: no fields.
template <class T>
std::tuple<> fields_of(T&) {
    // The overloads below win over this template for their own types. A command with fields but no
    // overload would land here and have its fields ignored; the static_assert on the unit count
    // turns that into a compile error.
    return {};
}

// Each overload pairs JSON keys with members of the record passed in, so decoding through the
// tuple fills that record, which must outlive it. The order matters too: in the array form the
// elements have no keys and can be told apart only by position.
auto fields_of(cmd::PickCandidate& c) {
    return std::tuple{field("index", c.index)};
}
auto fields_of(cmd::PickDiscovered& c) {
    return std::tuple{field("index", c.index)};
}
auto fields_of(cmd::Save& c) {
    return std::tuple{field("path", c.path)};
}
auto fields_of(cmd::ExportChannel& c) {
    return std::tuple{field("id", c.id), field("path", c.path)};
}
auto fields_of(cmd::RenameChannel& c) {
    return std::tuple{field("id", c.id), field("name", c.name)};
}
auto fields_of(cmd::RenameReader& c) {
    return std::tuple{field("name", c.name)};
}
auto fields_of(cmd::SetLed& c) {
    return std::tuple{field("id", c.id), field("percent", c.percent)};
}
auto fields_of(cmd::BlinkLed& c) {
    return std::tuple{field("id", c.id)};
}
auto fields_of(cmd::FindLowestBrightness& c) {
    return std::tuple{field("id", c.id)};
}
auto fields_of(cmd::StopFindingBrightness& c) {
    return std::tuple{field("id", c.id)};
}
auto fields_of(cmd::SetTempControl& c) {
    return std::tuple{field("enabled", c.enabled), field("target", c.target)};
}
auto fields_of(cmd::SetBoardTemps& c) {
    return std::tuple{field("enabled", c.enabled)};
}
auto fields_of(cmd::SetIrMode& c) {
    return std::tuple{field("mode", c.mode)};
}
auto fields_of(cmd::AddAnnotation& c) {
    return std::tuple{field("channel", c.channel), field("time", c.time), field("text", c.text)};
}
auto fields_of(cmd::EditAnnotation& c) {
    return std::tuple{field("id", c.id), field("text", c.text)};
}
auto fields_of(cmd::RemoveAnnotation& c) {
    return std::tuple{field("id", c.id)};
}
auto fields_of(cmd::MoveAnnotation& c) {
    return std::tuple{field("id", c.id), field("time", c.time)};
}
auto fields_of(cmd::DismissNotice& c) {
    return std::tuple{field("kind", c.kind)};
}
// The answer is itself a tagged record, read by the PromptAnswer overload of convert.
auto fields_of(cmd::AnswerPrompt& c) {
    return std::tuple{field("answer", c.answer)};
}
auto fields_of(cmd::UpdateFirmwareFile& c) {
    return std::tuple{field("path", c.path)};
}
auto fields_of(cmd::ShareUsage& c) {
    return std::tuple{field("enabled", c.enabled)};
}
auto fields_of(cmd::SaveOnline& c) {
    return std::tuple{field("name", c.name)};
}
auto fields_of(cmd::RenameProject& c) {
    return std::tuple{field("id", c.id), field("name", c.name)};
}
auto fields_of(cmd::DeleteProject& c) {
    return std::tuple{field("id", c.id)};
}
auto fields_of(cmd::ShowPreviews& c) {
    return std::tuple{field("ids", c.ids)};
}
auto fields_of(cmd::DownloadProject& c) {
    return std::tuple{field("id", c.id), field("path", c.path)};
}
auto fields_of(cmd::OpenRecording& c) {
    return std::tuple{field("path", c.path)};
}
auto fields_of(cmd::OpenProject& c) {
    return std::tuple{field("id", c.id)};
}
auto fields_of(cmd::SeekReview& c) {
    return std::tuple{field("time", c.time)};
}
auto fields_of(cmd::RenameReview& c) {
    return std::tuple{field("name", c.name)};
}
auto fields_of(cmd::DescribeReview& c) {
    return std::tuple{field("description", c.description)};
}
// options is a nested ExportOptions with a fields_of of its own further down.
auto fields_of(cmd::ExportReview& c) {
    return std::tuple{field("path", c.path), field("options", c.options)};
}
auto fields_of(answer::Save& a) {
    return std::tuple{field("path", a.path)};
}
auto fields_of(answer::SaveOnline& a) {
    return std::tuple{field("name", a.name)};
}
// Three fields, the same number that convert passes to decode_fields for this record; the two
// change together.
auto fields_of(ExportOptions& o) {
    return std::tuple{field("parameters", o.parameters), field("annotations", o.annotations),
                      field("channels", o.channels)};
}

// Only the type of the tuple is looked at, so no T is ever built; declval<T&> gives the non-const
// lvalue the overloads take.
template <class T>
constexpr bool is_unit = field_count<decltype(fields_of(std::declval<T&>()))> == 0;

// Adds 1 for each alternative whose field tuple is empty, all at compile time.
template <class Variant, std::size_t... I>
constexpr std::size_t count_units(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + (is_unit<std::variant_alternative_t<I, Variant>> ? 1 : 0));
}
// 50 commands less the 32 with an overload above leave 18. Adding a command without fields raises
// this number, and adding one with fields leaves it alone.
static_assert(count_units<Command>(std::make_index_sequence<50>{}) == 18,
              "every command with fields needs its fields_of");
// The three are Discard, Accept and Cancel.
static_assert(count_units<PromptAnswer>(std::make_index_sequence<5>{}) == 3);

// ---- tagged records ----------------------------------------------------------------------

template <std::size_t N>
struct TaggedRecord {
    // Names the enumeration in error messages, as in "Command::Save".
    std::string_view enum_name;
    // Held by reference, so the tables must outlive the record; the two tables here are indexed
    // alike, by variant position.
    const std::array<std::string_view, N>& wire;
    const std::array<std::string_view, N>& type;
    bool allow_index;  // the tag may also be the variant's position
};

// Lists all accepted names after the refused one. A name longer than 40 bytes is shortened, so the
// message length stays bounded whatever the input holds.
template <std::size_t N>
std::string unknown_variant(std::string_view name, const std::array<std::string_view, N>& names) {
    std::string list;
    for (std::size_t i = 0; i < N; ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    if (name.size() > 40)
        return fmt::format("unknown variant `{}…`, expected one of {}", name.substr(0, 40), list);
    return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

// Decodes the alternative at position I. skip is the number of leading array elements already
// used, 1 for the tag in the array form and 0 for an object.
template <std::size_t I, class Variant, class V, std::size_t N>
bool decode_alternative(const V& v, std::size_t skip, const TaggedRecord<N>& tagged, Variant& out,
                        std::string& err) {
    using T = std::variant_alternative_t<I, Variant>;
    // Filled aside and moved into out at the end, so a failed decode leaves out as it was.
    T value{};
    auto fields = fields_of(value);
    constexpr std::size_t n = field_count<decltype(fields)>;
    // The branch is chosen at compile time, so decode_fields is not instantiated for an empty
    // tuple.
    if constexpr (n == 0) {
        // Every other member of the object form is ignored; the array form holds the tag only.
        if (kind(v) == Kind::array && array_size(v) != skip) {
            // ["go_home", 1] has two elements and skip 1, so this reports a length of 1 where 0
            // was expected.
            err = fmt::format("invalid length {}, expected unit variant {}::{} with 0 elements",
                              array_size(v) - skip, tagged.enum_name, tagged.type[I]);
            return false;
        }
    } else {
        const std::string what =
            fmt::format("struct variant {}::{}", tagged.enum_name, tagged.type[I]);
        if (!decode_fields(v, fields, what, skip, n, err)) return false;
    }
    out.template emplace<I>(std::move(value));
    return true;
}

// Bridges from a position known at run time to a type fixed at compile time: the pack expansion
// makes one decode_alternative for each position and the table calls the right one. index is not
// checked here, so it must be below N, as decode_tagged ensures.
template <class Variant, class V, std::size_t N, std::size_t... I>
bool decode_by_index(std::size_t index, const V& v, std::size_t skip, const TaggedRecord<N>& tagged,
                     Variant& out, std::string& err, std::index_sequence<I...>) {
    using Fn = bool (*)(const V&, std::size_t, const TaggedRecord<N>&, Variant&, std::string&);
    static constexpr Fn table[] = {&decode_alternative<I, Variant, V, N>...};
    return table[index](v, skip, tagged, out, err);
}

template <class Variant, class V, std::size_t N>
bool decode_tagged(const V& v, const TaggedRecord<N>& tagged, Variant& out, std::string& err) {
    static_assert(std::variant_size_v<Variant> == N);
    // A tagged record comes as an object such as {"type":"rename_reader","name":"A"} or as an
    // array with the tag first, such as ["rename_reader","A"]. Other kinds are refused before a
    // tag is looked for.
    const Kind k = kind(v);
    if (k != Kind::object && k != Kind::array) {
        err = invalid_type(v, fmt::format("internally tagged enum {}", tagged.enum_name));
        return false;
    }
    // Points into v rather than copying the tag; null means that no tag was found.
    const V* tag = nullptr;
    std::size_t skip = 0;
    if (k == Kind::object) {
        bool twice = false;
        for_each_member(v, [&](std::string_view key, const V& value) {
            if (key != "type") return true;
            // A repeated tag is an error instead of a silent choice between the two.
            if (tag) {
                twice = true;
                return false;
            }
            tag = &value;
            return true;
        });
        if (twice) {
            err = "duplicate field `type`";
            return false;
        }
    } else if (array_size(v) > 0) {
        // An empty array never gets here and is reported as a missing `type`.
        tag = &array_at(v, 0);
        skip = 1;
    }
    if (!tag) {
        err = "missing field `type`";
        return false;
    }

    // N marks "not found", as valid positions stop at N - 1.
    std::size_t index = N;
    if (kind(*tag) == Kind::string) {
        const std::string& name = get_string(*tag);
        for (std::size_t i = 0; i < N; ++i)
            if (tagged.wire[i] == name) index = i;
        if (index == N) {
            err = unknown_variant(name, tagged.wire);
            return false;
        }
    } else if (tagged.allow_index && kind(*tag) == Kind::unsigned_int) {
        // Compared before the cast to size_t, so a huge number cannot wrap round to a valid
        // position. An answer tagged 2 is "discard"; 5 is refused.
        if (get_unsigned(*tag) >= N) {
            err = invalid_value(*tag, fmt::format("variant index 0 <= i < {}", N));
            return false;
        }
        index = static_cast<std::size_t>(get_unsigned(*tag));
    } else {
        err = invalid_type(*tag, fmt::format("the `type` of {} as a string", tagged.enum_name));
        return false;
    }
    return decode_by_index(index, v, skip, tagged, out, err, std::make_index_sequence<N>{});
}

// Commands must be tagged by name; a number is refused as a wrong type.
const TaggedRecord<50> kCommands{"Command", kCommandWire, kCommandType, false};
// Answers may be tagged by name or by position.
const TaggedRecord<5> kAnswers{"PromptAnswer", kAnswerWire, kAnswerType, true};

// Adapts the bool-and-message style of the decoders to Result. The object is default-built first,
// so Out needs a default constructor, and it is dropped along with anything half-filled when
// decode fails.
template <class Out, class V, class F>
Result<Out> run(const V& v, F&& decode) {
    Out out{};
    std::string err;
    if (!decode(v, out, err)) return error(std::move(err));
    return out;
}

}  // namespace

// ---- conversions of the enumerations and nested records ------------------------------------

template <class V>
bool convert(const V& v, IrMode& out, std::string& err) {
    std::size_t i = 0;
    if (!convert_unit_enum(v, kIrModes, false, i, err)) return false;
    out = static_cast<IrMode>(i);
    return true;
}

template <class V>
bool convert(const V& v, NoticeKind& out, std::string& err) {
    std::size_t i = 0;
    if (!convert_unit_enum(v, kNoticeKinds, true, i, err)) return false;
    out = static_cast<NoticeKind>(i);
    return true;
}

// Lets an answer nested in AnswerPrompt decode exactly like one sent alone.
template <class V>
bool convert(const V& v, PromptAnswer& out, std::string& err) {
    return decode_tagged(v, kAnswers, out, err);
}

template <class V>
bool convert(const V& v, ExportOptions& out, std::string& err) {
    // Checked here so that a wrong kind is named as such before the fields are read.
    if (kind(v) != Kind::object && kind(v) != Kind::array) {
        err = invalid_type(v, "struct ExportOptions");
        return false;
    }
    // No tag precedes these fields, so nothing is skipped even in the array form.
    return decode_fields(v, fields_of(out), "struct ExportOptions", 0, 3, err);
}

}  // namespace wire

using wire::Kind;

// Takes JSON that is already parsed, so the byte and value limits of parse_page_text do not apply
// here.
Result<Command> command_from_value(const nlohmann::json& value) {
    return wire::run<Command>(value, [](const auto& v, Command& out, std::string& err) {
        return wire::decode_tagged(v, wire::kCommands, out, err);
    });
}

namespace {

// Shared by the text forms of commands and answers. The byte limit is checked before parsing
// starts, so oversized text costs no parsing work, and the value limit is handed to the parser.
Result<wire::Node> parse_page_text(std::string_view text) {
    if (text.size() > kMaxCommandBytes)
        return error(fmt::format("the command is larger than {} bytes", kMaxCommandBytes));
    return wire::parse_tree(text, kMaxCommandValues);
}

}  // namespace

Result<Command> deserialize_command(std::string_view text) {
    auto tree = parse_page_text(text);
    if (!tree) return error(tree.error());
    // The lambda takes v as auto, so the decoders get instantiated for wire::Node here and for
    // nlohmann::json in command_from_value.
    return wire::run<Command>(*tree, [](const auto& v, Command& out, std::string& err) {
        return wire::decode_tagged(v, wire::kCommands, out, err);
    });
}

Result<PromptAnswer> prompt_answer_from_value(const nlohmann::json& value) {
    return wire::run<PromptAnswer>(value, [](const auto& v, PromptAnswer& out, std::string& err) {
        return wire::convert(v, out, err);
    });
}

Result<PromptAnswer> deserialize_prompt_answer(std::string_view text) {
    auto tree = parse_page_text(text);
    if (!tree) return error(tree.error());
    return wire::run<PromptAnswer>(*tree, [](const auto& v, PromptAnswer& out, std::string& err) {
        return wire::convert(v, out, err);
    });
}

Result<NoticeKind> notice_kind_from_value(const nlohmann::json& value) {
    return wire::run<NoticeKind>(value, [](const auto& v, NoticeKind& out, std::string& err) {
        return wire::convert(v, out, err);
    });
}

Result<ExportOptions> export_options_from_value(const nlohmann::json& value) {
    return wire::run<ExportOptions>(value, [](const auto& v, ExportOptions& out, std::string& err) {
        return wire::convert(v, out, err);
    });
}

Result<std::vector<std::string>> read_text_list(const nlohmann::json& value) {
    return wire::run<std::vector<std::string>>(
        value, [](const auto& v, std::vector<std::string>& out, std::string& err) {
            return wire::convert(v, out, err);
        });
}

// Reads a list such as [[0.5,{"type":"clear"}],[2,["go_home"]]]. The result is all or nothing: the
// first bad entry ends the reading with an error that names it. Entries keep the order of the
// text, and their times are not compared. parse_page_text is not used, so its limits for a single
// command do not apply to a whole list.
Result<std::vector<TimedCommand>> read_timed_commands(std::string_view text) {
    auto tree = wire::parse_tree(text);
    if (!tree) return error(tree.error());
    const wire::Node& root = *tree;
    if (root.kind != Kind::array)
        return error(wire::invalid_type(root, "a list of [seconds, command] entries"));
    std::vector<TimedCommand> list;
    list.reserve(root.items.size());
    for (std::size_t i = 0; i < root.items.size(); ++i) {
        const wire::Node& entry = root.items[i];
        std::string err;
        if (entry.kind != Kind::array) {
            err = wire::invalid_type(entry, "a [seconds, command] pair");
        } else if (entry.items.size() != 2) {
            err = fmt::format("invalid length {}, expected a [seconds, command] pair",
                              entry.items.size());
        } else {
            TimedCommand timed;
            // The time is converted first; when it fails, the command is not looked at and err
            // tells of the time.
            if (wire::convert(entry.items[0], timed.at, err) &&
                wire::decode_tagged(entry.items[1], wire::kCommands, timed.command, err)) {
                list.push_back(std::move(timed));
                // A good entry skips the error return below, which every failed check falls
                // through to.
                continue;
            }
        }
        // Entries count from 0: for [[0,{"type":"clear"}],[1]] the message ends with "in entry 1
        // of the command list".
        return error(fmt::format("{} in entry {} of the command list", err, i));
    }
    return list;
}

// An index past the table gives an empty view, which callers can test for.
std::string_view command_wire_name(std::size_t index) {
    return index < wire::kCommandWire.size() ? wire::kCommandWire[index] : std::string_view();
}

std::string_view command_type_name(std::size_t index) {
    return index < wire::kCommandType.size() ? wire::kCommandType[index] : std::string_view();
}

}  // namespace korvi
