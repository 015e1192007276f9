#include "korvi/wire/view_json.hpp"

#include <array>
#include <type_traits>

#include "korvi/wire/json_writer.hpp"

namespace korvi {
namespace {

template <class E, std::size_t N>
std::string_view name_of(E value, const std::array<std::string_view, N>& names) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? names[i] : std::string_view("unknown");
}

constexpr std::array<std::string_view, 5> kNoticeKinds = {"calibration", "range_warning",
                                                          "device_error", "disconnected", "asleep"};
constexpr std::array<std::string_view, 2> kIrModes = {"medical", "extended"};
constexpr std::array<std::string_view, 3> kModels = {"KORVI-4", "KORVI-24", "KORVI-96"};
constexpr std::array<std::string_view, 3> kProjectStatuses = {"live", "stopped", "finished"};
constexpr std::array<std::string_view, 3> kTransports = {"usb", "ble", "sim"};
constexpr std::array<std::string_view, 5> kLinkPhases = {"disconnected", "scanning", "connecting",
                                                         "connected", "reconnecting"};
constexpr std::array<std::string_view, 3> kChannelKinds = {"physical", "block_ref", "ir_board"};
constexpr std::array<std::string_view, 5> kChannelStatuses = {"idle", "calibrating", "uncalibrated",
                                                              "active", "unresponsive"};
constexpr std::array<std::string_view, 5> kToolbarStates = {"ready", "connecting", "reconnecting",
                                                            "idle", "searching"};
constexpr std::array<std::string_view, 8> kPromptKinds = {
    "reader_switch", "unsaved_close",   "close_session", "disconnect",
    "end_unsaved",   "firmware_update", "app_update",    "message"};

// Writes the view's records member by member. Every member is written, always in the
// order the record declares it.
class ViewWriter {
  public:
    explicit ViewWriter(std::string& out) : w_(out) {}

    void view(const View& v) {
        w_.begin_object();
        w_.key("link");
        link(v.link);
        w_.key("reader");
        if (v.reader)
            reader(*v.reader);
        else
            w_.null();
        w_.key("candidates");
        strings(v.candidates);
        w_.key("channels");
        channels(v.channels);
        w_.key("recording");
        recording(v.recording);
        w_.key("temp_control");
        temp_control(v.temp_control);
        w_.key("led_percent");
        w_.number(v.led_percent);
        w_.key("board_temps");
        w_.boolean(v.board_temps);
        w_.key("annotations");
        annotations(v.annotations);
        w_.key("status");
        w_.string(v.status);
        w_.key("notices");
        w_.begin_array();
        for (const auto& n : v.notices) notice(n);
        w_.end_array();
        w_.key("prompt");
        if (v.prompt)
            prompt(*v.prompt);
        else
            w_.null();
        w_.key("firmware");
        if (v.firmware)
            firmware(*v.firmware);
        else
            w_.null();
        w_.key("brightness_searches");
        w_.begin_array();
        for (const auto& s : v.brightness_searches) {
            w_.begin_object();
            w_.key("id");
            w_.number(s.id);
            w_.key("label");
            w_.string(s.label);
            w_.end_object();
        }
        w_.end_array();
        w_.key("cloud");
        cloud(v.cloud);
        w_.key("review");
        if (v.review)
            review(*v.review);
        else
            w_.null();
        w_.key("opening");
        w_.optional_string(v.opening);
        w_.key("home");
        w_.boolean(v.home);
        w_.key("searching");
        w_.boolean(v.searching);
        w_.key("discovered");
        w_.begin_array();
        for (const auto& d : v.discovered) {
            w_.begin_object();
            w_.key("name");
            w_.string(d.name);
            w_.key("transport");
            w_.string(name_of(d.transport, kTransports));
            w_.key("current");
            w_.boolean(d.current);
            w_.end_object();
        }
        w_.end_array();
        w_.key("toolbar");
        toolbar(v.toolbar);
        w_.key("finishing");
        w_.optional_string(v.finishing);
        w_.key("share_usage");
        w_.boolean(v.share_usage);
        w_.end_object();
    }

  private:
    void strings(const std::vector<std::string>& list) {
        w_.begin_array();
        for (const auto& s : list) w_.string(s);
        w_.end_array();
    }

    void link(const LinkView& l) {
        w_.begin_object();
        w_.key("phase");
        w_.string(name_of(l.phase, kLinkPhases));
        w_.key("transport");
        if (l.transport)
            w_.string(name_of(*l.transport, kTransports));
        else
            w_.null();
        w_.end_object();
    }

    void reader(const ReaderView& r) {
        w_.begin_object();
        w_.key("device_id");
        w_.string(r.device_id);
        w_.key("name");
        w_.string(r.name);
        w_.key("sensor_serial");
        w_.optional_string(r.sensor_serial);
        w_.key("hw_label");
        w_.string(r.hw_label);
        w_.key("firmware_version");
        w_.optional_string(r.firmware_version);
        w_.key("size");
        w_.string(name_of(r.size, kModels));
        w_.key("cols");
        w_.number(r.cols);
        w_.key("rows");
        w_.number(r.rows);
        w_.key("channel_count");
        w_.number(r.channel_count);
        w_.key("is_ir");
        w_.boolean(r.is_ir);
        w_.key("has_led");
        w_.boolean(r.has_led);
        w_.key("has_peltier");
        w_.boolean(r.has_peltier);
        w_.key("shows_tags");
        w_.boolean(r.shows_tags);
        w_.key("temp_min");
        w_.number(r.temp_min);
        w_.key("temp_max");
        w_.number(r.temp_max);
        w_.key("ir_mode");
        if (r.ir_mode)
            w_.string(name_of(*r.ir_mode, kIrModes));
        else
            w_.null();
        w_.key("on_this_link");
        w_.boolean(r.on_this_link);
        w_.end_object();
    }

    void channels(const std::vector<ChannelView>& list) {
        w_.begin_array();
        for (const auto& c : list) {
            w_.begin_object();
            w_.key("id");
            w_.number(c.id);
            w_.key("kind");
            w_.string(name_of(c.kind, kChannelKinds));
            w_.key("name");
            w_.string(c.name);
            w_.key("color");
            w_.string(c.color);
            w_.key("status");
            w_.string(name_of(c.status, kChannelStatuses));
            w_.key("temperature");
            w_.optional_number(c.temperature);
            w_.key("latest_time");
            w_.optional_number(c.latest_time);
            w_.key("frequency");
            w_.optional_number(c.frequency);
            w_.key("tag");
            w_.optional_string(c.tag);
            w_.key("led");
            w_.number(c.led);
            w_.key("points");
            w_.number(c.points);
            w_.key("brightness_search");
            w_.boolean(c.brightness_search);
            w_.key("lowest_led");
            if (c.lowest_led)
                w_.number(*c.lowest_led);
            else
                w_.null();
            w_.end_object();
        }
        w_.end_array();
    }

    void extent(const Extent& e) {
        w_.begin_array();
        w_.number(e[0]);
        w_.number(e[1]);
        w_.end_array();
    }

    void recording(const LiveRecordingView& r) {
        w_.begin_object();
        w_.key("paused");
        w_.boolean(r.paused);
        w_.key("has_data");
        w_.boolean(r.has_data);
        w_.key("unsaved");
        w_.boolean(r.unsaved);
        w_.key("save_path");
        w_.optional_string(r.save_path);
        w_.key("save_to");
        w_.begin_object();
        w_.key("type");
        if (std::holds_alternative<save_to::Online>(r.save_to)) {
            w_.string("online");
        } else if (const auto* file = std::get_if<save_to::File>(&r.save_to)) {
            w_.string("file");
            w_.key("path");
            w_.string(file->path);
        } else {
            w_.string("ask");
        }
        w_.end_object();
        w_.key("default_file");
        w_.string(r.default_file);
        w_.key("extent");
        if (r.extent)
            extent(*r.extent);
        else
            w_.null();
        w_.key("data_rev");
        w_.number(r.data_rev);
        w_.key("clear_count");
        w_.number(r.clear_count);
        w_.end_object();
    }

    void temp_control(const TempControlView& t) {
        w_.begin_object();
        w_.key("enabled");
        w_.boolean(t.enabled);
        w_.key("target");
        w_.number(t.target);
        w_.key("block_temperature");
        w_.optional_number(t.block_temperature);
        w_.end_object();
    }

    void annotations(const std::vector<AnnotationView>& list) {
        w_.begin_array();
        for (const auto& a : list) {
            w_.begin_object();
            w_.key("id");
            w_.number(a.id);
            w_.key("time");
            w_.number(a.time);
            w_.key("text");
            w_.string(a.text);
            w_.key("channel");
            if (a.channel)
                w_.number(*a.channel);
            else
                w_.null();
            w_.end_object();
        }
        w_.end_array();
    }

    void notice(const NoticeBanner& n) {
        w_.begin_object();
        w_.key("kind");
        w_.string(notice_kind_name(n.kind));
        w_.key("title");
        w_.string(n.title);
        w_.key("summary");
        w_.string(n.summary);
        w_.key("detail");
        w_.string(n.detail);
        w_.key("entries");
        strings(n.entries);
        w_.end_object();
    }

    void prompt(const Prompt& p) {
        w_.begin_object();
        w_.key("type");
        w_.string(name_of(p.index(), kPromptKinds));
        std::visit([this](const auto& v) { prompt_members(v); }, p);
        w_.end_object();
    }

    void prompt_members(const prompts::ReaderSwitch& p) {
        w_.key("previous");
        w_.string(p.previous);
    }
    void prompt_members(const prompts::UnsavedClose& p) {
        w_.key("file");
        w_.optional_string(p.file);
    }
    void prompt_members(const prompts::CloseSession& p) {
        w_.key("project");
        w_.optional_string(p.project);
        w_.key("file");
        w_.optional_string(p.file);
    }
    void prompt_members(const prompts::Disconnect& p) {
        w_.key("project");
        w_.optional_string(p.project);
    }
    void prompt_members(const prompts::EndUnsaved&) {}
    void prompt_members(const prompts::FirmwareUpdate& p) {
        w_.key("target");
        w_.string(p.target);
        w_.key("installed");
        w_.optional_string(p.installed);
        w_.key("available");
        w_.string(p.available);
        w_.key("notes");
        w_.optional_string(p.notes);
    }
    void prompt_members(const prompts::AppUpdate& p) {
        w_.key("current");
        w_.string(p.current);
        w_.key("available");
        w_.string(p.available);
    }
    void prompt_members(const prompts::Message& p) {
        w_.key("title");
        w_.string(p.title);
        w_.key("text");
        w_.string(p.text);
    }

    void firmware(const FirmwareView& f) {
        w_.begin_object();
        w_.key("label");
        w_.string(f.label);
        w_.key("done");
        w_.number(f.done);
        w_.key("total");
        w_.number(f.total);
        w_.end_object();
    }

    // The account's optional texts: an empty text stands for none, should the record
    // hold plain texts.
    template <class T>
    void account_text(const T& text) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (text.empty())
                w_.null();
            else
                w_.string(text);
        } else {
            w_.optional_string(text);
        }
    }

    void cloud(const CloudView& c) {
        w_.begin_object();
        w_.key("account");
        if (c.account) {
            w_.begin_object();
            w_.key("uid");
            w_.string(c.account->uid);
            w_.key("email");
            account_text(c.account->email);
            w_.key("name");
            account_text(c.account->name);
            w_.key("photo_url");
            account_text(c.account->photo_url);
            w_.end_object();
        } else {
            w_.null();
        }
        w_.key("signing_in");
        w_.boolean(c.signing_in);
        w_.key("recording");
        w_.optional_string(c.recording);
        w_.key("recording_id");
        w_.optional_string(c.recording_id);
        w_.key("project");
        w_.optional_string(c.project);
        w_.key("status");
        if (c.status)
            w_.string(project_status_name(*c.status));
        else
            w_.null();
        w_.key("pending");
        w_.number(c.pending);
        w_.key("error");
        w_.optional_string(c.error);
        w_.key("suggested_name");
        w_.string(c.suggested_name);
        w_.key("projects_rev");
        w_.number(c.projects_rev);
        w_.key("projects_loading");
        w_.boolean(c.projects_loading);
        w_.key("projects_error");
        w_.optional_string(c.projects_error);
        w_.end_object();
    }

    void review(const ReviewView& r) {
        w_.begin_object();
        w_.key("key");
        w_.number(r.key);
        w_.key("name");
        w_.string(r.name);
        w_.key("file");
        w_.optional_string(r.file);
        w_.key("project");
        w_.optional_string(r.project);
        w_.key("description");
        w_.string(r.description);
        w_.key("reader");
        reader(r.reader);
        w_.key("channels");
        channels(r.channels);
        w_.key("annotations");
        annotations(r.annotations);
        w_.key("extent");
        extent(r.extent);
        w_.key("cursor");
        w_.number(r.cursor);
        w_.key("start_local");
        w_.optional_string(r.start_local);
        w_.key("params");
        w_.begin_array();
        for (const auto& [k, v] : r.params) {
            w_.begin_array();
            w_.string(k);
            w_.string(v);
            w_.end_array();
        }
        w_.end_array();
        w_.key("read_only");
        w_.optional_string(r.read_only);
        w_.key("unsaved");
        w_.boolean(r.unsaved);
        w_.end_object();
    }

    void toolbar(const ToolbarView& t) {
        w_.begin_object();
        w_.key("recording");
        w_.boolean(t.recording);
        w_.key("can_start");
        w_.boolean(t.can_start);
        w_.key("can_end");
        w_.boolean(t.can_end);
        w_.key("home_link");
        w_.boolean(t.home_link);
        w_.key("reader");
        w_.string(name_of(t.reader, kToolbarStates));
        w_.end_object();
    }

    JsonWriter w_;
};

void write_project(JsonWriter& w, const ProjectSummary& p) {
    w.begin_object();
    w.key("id");
    w.string(p.id);
    w.key("name");
    w.string(p.name);
    w.key("description");
    w.optional_string(p.description);
    w.key("reader");
    if (p.reader)
        w.string(reader_model_wire_name(*p.reader));
    else
        w.null();
    w.key("status");
    w.string(project_status_name(p.status));
    w.key("started_at");
    w.number(p.started_at);
    w.key("updated_at");
    w.number(p.updated_at);
    w.key("bytes");
    w.optional_number(p.bytes);
    w.key("quiet");
    w.boolean(p.quiet);
    w.key("preview");
    if (p.preview) {
        w.begin_object();
        w.key("traces");
        w.begin_array();
        for (const auto& t : p.preview->traces) w.string(t);
        w.end_array();
        w.key("colors");
        w.begin_array();
        for (const auto& c : p.preview->colors) w.string(c);
        w.end_array();
        w.end_object();
    } else {
        w.null();
    }
    w.key("preview_note");
    w.string(p.preview_note);
    w.end_object();
}

}  // namespace

std::string_view notice_kind_name(NoticeKind kind) {
    return name_of(kind, kNoticeKinds);
}
std::string_view ir_mode_wire_name(IrMode mode) {
    return name_of(mode, kIrModes);
}
std::string_view reader_model_wire_name(ReaderModel model) {
    return name_of(model, kModels);
}
std::string_view project_status_name(ProjectStatus status) {
    return name_of(status, kProjectStatuses);
}

void write_view(const View& view, std::string& out) {
    out.clear();
    ViewWriter(out).view(view);
}

std::string serialize_view(const View& view) {
    std::string out;
    out.reserve(128);
    ViewWriter(out).view(view);
    return out;
}

std::string serialize_projects(const std::optional<std::vector<ProjectSummary>>& projects) {
    if (!projects) return "null";
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    for (const auto& p : *projects) write_project(w, p);
    w.end_array();
    return out;
}

}  // namespace korvi
