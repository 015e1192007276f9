#include "korvi/shell/page_bridge.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "korvi/runtime/runtime.hpp"
#include "korvi/shell/access_table.hpp"
#include "korvi/shell/app_context.hpp"
#include "korvi/wire/command_json.hpp"
#include "korvi/wire/series_wire.hpp"
#include "korvi/wire/view_json.hpp"

namespace korvi {

namespace {

using nlohmann::json;

constexpr int kBadArguments = 400;
constexpr int kNotAllowed = 403;
constexpr int kNotAvailable = 501;
constexpr int kFailed = 500;

// Paths and titles may carry bytes that are not UTF-8; they are repaired, never thrown on.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

IpcReply bad_argument(std::string_view command, std::string_view argument, std::string_view why) {
    std::string text = "invalid argument ";
    text += argument;
    text += " of ";
    text += command;
    text += ": ";
    text += why;
    return IpcReply::reject(kBadArguments, std::move(text));
}

const json* member(const json& args, std::string_view name) {
    auto it = args.find(name);
    if (it == args.end()) return nullptr;
    return &*it;
}

// An optional text member: absent and null are none; any other type is an error.
Result<std::optional<std::string>> optional_text(const json& args, std::string_view name) {
    const json* value = member(args, name);
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return error("it is not a text");
    return std::optional<std::string>(value->get<std::string>());
}

Result<bool> optional_flag(const json& args, std::string_view name) {
    const json* value = member(args, name);
    if (!value || value->is_null()) return false;
    if (!value->is_boolean()) return error("it is not true or false");
    return value->get<bool>();
}

Result<std::vector<FileFilter>> read_filters(const json& args) {
    std::vector<FileFilter> filters;
    const json* value = member(args, "filters");
    if (!value || value->is_null()) return filters;
    if (!value->is_array()) return error("it is not a list");
    for (const json& entry : *value) {
        if (!entry.is_object()) return error("a filter is not an object");
        const json* name = member(entry, "name");
        const json* extensions = member(entry, "extensions");
        if (!name || !name->is_string()) return error("a filter has no name");
        if (!extensions || !extensions->is_array()) return error("a filter has no extensions");
        FileFilter filter{name->get<std::string>(), {}};
        for (const json& extension : *extensions) {
            if (!extension.is_string()) return error("an extension is not a text");
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Shared by snapshot, series and projects: the request goes to the inbox with a reply that
// answers the page. A closed inbox drops the message, and its reply answers "channel closed".
template <class T, class Wrap, class Answer>
void ask_runtime(const InboxSender& inbox, IpcResponder respond, Wrap wrap, Answer answer) {
    Reply<T> reply([respond = std::move(respond), answer = std::move(answer)](Result<T> result) {
        if (!result) {
            respond(IpcReply::reject(kFailed, result.error()));
            return;
        }
        respond(answer(std::move(result.value())));
    });
    (void)inbox.send(wrap(std::move(reply)));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string file_filter_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
            // Taken as the character itself, never as a wildcard.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

bool url_may_be_opened(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
        scheme.push_back(static_cast<char>(std::tolower(u)));
    }
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    auto rest = url.substr(colon + 1);
    if (scheme == "http" || scheme == "https") return rest.starts_with("//");
    return scheme == "mailto" || scheme == "tel";
}

std::optional<std::string> ipc_command_name(std::string_view path) {
    if (!path.starts_with(kIpcPathPrefix)) return std::nullopt;
    auto encoded = path.substr(kIpcPathPrefix.size());
    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            if (i + 2 >= encoded.size()) return std::nullopt;
            int high = hex_digit(encoded[i + 1]);
            int low = hex_digit(encoded[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            name.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '/' || c == '?' || c == '#') {
            return std::nullopt;
        } else {
            name.push_back(c);
        }
    }
    if (name.empty()) return std::nullopt;
    return name;
}

std::string page_event_script(std::string_view event, std::string_view json_payload) {
    std::string script = "window.__korviEvent && window.__korviEvent(";
    script += dump(json(std::string(event)));
    script += ", ";
    script += json_payload;
    script += ");";
    return script;
}

std::string join_paths(const std::vector<std::string>& pieces) {
    std::filesystem::path joined;
    for (const auto& piece : pieces)
        if (!piece.empty()) joined /= piece;
    if (joined.empty()) return ".";
    std::string text = joined.lexically_normal().string();
    // "a/b/" and "a/b" name the same thing; keep the root's own slash.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

PageBridge::PageBridge(InboxSender inbox, ShellPlatform& platform, EnvLookup env)
    : inbox_(std::move(inbox)), platform_(platform), env_(std::move(env)) {}

bool PageBridge::listening(std::string_view event) const {
    auto it = listeners_.find(event);
    return it != listeners_.end() && !it->second.empty();
}

void PageBridge::handle(std::string_view name_view, std::string_view body, IpcResponder respond) {
    std::string name(name_view);
    bool own = name == kDispatchCommand || name == kSnapshotCommand || name == kSeriesCommand ||
               name == kProjectsCommand;
    if (!own && !shell_command_allowed(name)) {
        respond(IpcReply::reject(kNotAllowed, name + " is not allowed"));
        return;
    }

    // No page call comes near this size; a larger body is refused before anything parses it.
    if (body.size() > kMaxCommandBytes) {
        respond(
            IpcReply::reject(kBadArguments, "invalid arguments of " + name + ": more than 1 MiB"));
        return;
    }
    json args = body.empty() ? json::object() : json::parse(body, nullptr, false);
    if (args.is_discarded()) {
        respond(IpcReply::reject(kBadArguments, "invalid arguments of " + name + ": not JSON"));
        return;
    }
    if (args.is_null()) args = json::object();
    if (!args.is_object()) {
        respond(
            IpcReply::reject(kBadArguments, "invalid arguments of " + name + ": not an object"));
        return;
    }

    if (name == kDispatchCommand) {
        const json* value = member(args, "command");
        if (!value) return respond(bad_argument(name, "command", "it is missing"));
        auto command = command_from_value(*value);
        if (!command) return respond(bad_argument(name, "command", command.error()));
        // A command the runtime can no longer take is not answered as if it were taken.
        auto dispatched = dispatch_command(inbox_, std::move(command.value()));
        if (!dispatched) return respond(IpcReply::reject(kFailed, dispatched.error()));
        return respond(IpcReply::json("null"));
    }
    if (name == kSnapshotCommand) {
        ask_runtime<View>(
            inbox_, std::move(respond),
            [](Reply<View> reply) { return Msg{msgs::Snapshot{std::move(reply)}}; },
            [](View view) { return IpcReply::json(serialize_view(view)); });
        return;
    }
    if (name == kSeriesCommand) {
        const json* value = member(args, "query");
        if (!value) return respond(bad_argument(name, "query", "it is missing"));
        auto query = series_query_from_value(*value);
        if (!query) return respond(bad_argument(name, "query", query.error()));
        ask_runtime<SeriesReply>(
            inbox_, std::move(respond),
            [query = std::move(query.value())](Reply<SeriesReply> reply) mutable {
                return Msg{msgs::Series{std::move(query), std::move(reply)}};
            },
            [](SeriesReply reply) {
                auto bytes = series_reply_bytes(reply);
                return IpcReply::bytes(std::string(bytes.begin(), bytes.end()));
            });
        return;
    }
    if (name == kProjectsCommand) {
        using Projects = std::optional<std::vector<ProjectSummary>>;
        ask_runtime<Projects>(
            inbox_, std::move(respond),
            [](Reply<Projects> reply) { return Msg{msgs::Projects{std::move(reply)}}; },
            [](Projects projects) { return IpcReply::json(serialize_projects(projects)); });
        return;
    }
    handle_shell_command(name, args, respond);
}

void PageBridge::handle_shell_command(const std::string& name, const json& args,
                                      IpcResponder& respond) {
    if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
        FileDialogRequest request;
        request.save = name == "plugin:dialog|save";
        auto title = optional_text(args, "title");
        if (!title) return respond(bad_argument(name, "title", title.error()));
        auto filters = read_filters(args);
        if (!filters) return respond(bad_argument(name, "filters", filters.error()));
        auto default_path = optional_text(args, "defaultPath");
        if (!default_path) return respond(bad_argument(name, "defaultPath", default_path.error()));
        request.title = std::move(title.value());
        request.filters = std::move(filters.value());
        request.default_path = std::move(default_path.value());
        if (!request.save) {
            auto multiple = optional_flag(args, "multiple");
            if (!multiple) return respond(bad_argument(name, "multiple", multiple.error()));
            auto directory = optional_flag(args, "directory");
            if (!directory) return respond(bad_argument(name, "directory", directory.error()));
            request.multiple = multiple.value();
            request.directory = directory.value();
        }
        bool multiple = request.multiple;
        platform_.choose_files(std::move(request), [respond = std::move(respond),
                                                    multiple](std::vector<std::string> paths) {
            if (paths.empty()) return respond(IpcReply::json("null"));
            if (multiple) return respond(IpcReply::json(dump(json(paths))));
            respond(IpcReply::json(dump(json(paths.front()))));
        });
        return;
    }
    if (name == "plugin:dialog|message") {
        const json* message = member(args, "message");
        if (!message || !message->is_string())
            return respond(bad_argument(name, "message", "it is not a text"));
        auto title = optional_text(args, "title");
        if (!title) return respond(bad_argument(name, "title", title.error()));
        auto kind = optional_text(args, "kind");
        if (!kind) return respond(bad_argument(name, "kind", kind.error()));
        MessageRequest request{message->get<std::string>(), std::move(title.value()),
                               MessageKind::info};
        if (kind.value()) {
            if (*kind.value() == "warning")
                request.kind = MessageKind::warning;
            else if (*kind.value() == "error")
                request.kind = MessageKind::error;
            else if (*kind.value() != "info")
                return respond(bad_argument(name, "kind", "it is not info, warning or error"));
        }
        platform_.show_message(std::move(request),
                               [respond = std::move(respond)] { respond(IpcReply::json("null")); });
        return;
    }
    if (name == "plugin:opener|open_url") {
        const json* url = member(args, "url");
        if (!url || !url->is_string())
            return respond(bad_argument(name, "url", "it is not a text"));
        auto text = url->get<std::string>();
        if (!url_may_be_opened(text))
            return respond(
                bad_argument(name, "url", "only http, https, mailto and tel addresses open"));
        auto opened = platform_.open_url(text);
        if (!opened) return respond(IpcReply::reject(kFailed, opened.error()));
        return respond(IpcReply::json("null"));
    }
    if (name == "plugin:opener|reveal_item_in_dir") {
        const json* path = member(args, "path");
        if (!path || !path->is_string() || path->get<std::string>().empty())
            return respond(bad_argument(name, "path", "it is not a text"));
        auto revealed = platform_.reveal(path->get<std::string>());
        if (!revealed) return respond(IpcReply::reject(kFailed, revealed.error()));
        return respond(IpcReply::json("null"));
    }
    if (name == "plugin:path|resolve_directory") {
        const json* directory = member(args, "directory");
        if (!directory || !directory->is_string())
            return respond(bad_argument(name, "directory", "it is not a text"));
        auto which = directory->get<std::string>();
        std::filesystem::path folder;
        if (which == "download")
            folder = downloads_folder(env_);
        else if (which == "document")
            folder = documents_folder(env_);
        else
            return respond(bad_argument(name, "directory", "it is not download or document"));
        return respond(IpcReply::json(dump(json(folder.string()))));
    }
    if (name == "plugin:path|join") {
        const json* paths = member(args, "paths");
        if (!paths || !paths->is_array())
            return respond(bad_argument(name, "paths", "it is not a list"));
        std::vector<std::string> pieces;
        for (const json& piece : *paths) {
            if (!piece.is_string())
                return respond(bad_argument(name, "paths", "a piece is not a text"));
            pieces.push_back(piece.get<std::string>());
        }
        return respond(IpcReply::json(dump(json(join_paths(pieces)))));
    }
    if (name == "plugin:app|version")
        return respond(IpcReply::json(dump(json(std::string(kAppVersion)))));
    if (name == "plugin:window|set_title") {
        auto label = optional_text(args, "label");
        if (!label) return respond(bad_argument(name, "label", label.error()));
        if (label.value() && *label.value() != kMainWindow.label)
            return respond(bad_argument(name, "label", "there is no such window"));
        const json* value = member(args, "value");
        if (!value || !value->is_string())
            return respond(bad_argument(name, "value", "it is not a text"));
        platform_.set_title(value->get<std::string>());
        return respond(IpcReply::json("null"));
    }
    if (name == "plugin:event|listen") {
        const json* event = member(args, "event");
        if (!event || !event->is_string() || event->get<std::string>().empty())
            return respond(bad_argument(name, "event", "it is not a text"));
        std::uint64_t id = next_listener_++;
        listeners_[event->get<std::string>()].insert(id);
        // A page that starts listening gets the view at once instead of at the next
        // second's publication; a republication is what a menu refresh asks for.
        if (event->get<std::string>() == "state") (void)inbox_.send(msgs::MenuRefresh{});
        return respond(IpcReply::json(std::to_string(id)));
    }
    if (name == "plugin:event|unlisten") {
        const json* event = member(args, "event");
        const json* id = member(args, "id");
        if (!event || !event->is_string())
            return respond(bad_argument(name, "event", "it is not a text"));
        if (!id || !id->is_number_unsigned())
            return respond(bad_argument(name, "id", "it is not a listener id"));
        auto it = listeners_.find(event->get<std::string>());
        if (it != listeners_.end()) it->second.erase(id->get<std::uint64_t>());
        return respond(IpcReply::json("null"));
    }
    respond(IpcReply::reject(kNotAvailable, name + " is not available"));
}

}  // namespace korvi
