// The GTK side of the shell. Everything here runs on GTK's main thread; what other threads
// ask of it (page events, menu marks, exit) is carried over with `on_main`, and what the
// window asks of the runtime goes through the inbox. Nothing else is shared.
#include "gtk_desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "korvi/platform/opener.hpp"
#include "korvi/shell/app_context.hpp"
#include "korvi/shell/page_bridge.hpp"
#include "korvi/wire/json_writer.hpp"

namespace korvi {

namespace {

namespace fs = std::filesystem;

// Page calls bigger than this are refused: no command of the page comes near it.
constexpr std::size_t kMaxCallBody = 16 * 1024 * 1024;

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 501:
            return "Not Implemented";
        default:
            return "Internal Server Error";
    }
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::string& body, const std::string* security_policy) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                          reason_phrase(status));
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", security_policy->c_str());
    else
        soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char chunk[16384];
    for (;;) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n < 0 || body.size() + static_cast<std::size_t>(n) > kMaxCallBody) {
            g_object_unref(stream);
            return std::nullopt;
        }
        if (n == 0) break;
        body.append(chunk, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    return body;
}

std::string host_of(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (!parsed) return {};
    std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    g_uri_unref(parsed);
    return host;
}

bool is_own_page(const char* uri) {
    if (!uri) return false;
    std::string prefix = std::string(kPageOrigin) + "/";
    return std::string_view(uri).starts_with(prefix);
}

}  // namespace

void on_main(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Status spawn_opener(const std::string& target) {
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* err = nullptr;
    // No shell: the target is one argument word, whatever it holds.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                       &err)) {
        std::string why = err ? err->message : "xdg-open could not be started";
        if (err) g_error_free(err);
        return error(why);
    }
    return {};
}

void Desktop::emit(std::string_view event, std::string json_payload) {
    on_main([this, event = std::string(event), payload = std::move(json_payload)] {
        if (!view_ || !bridge_ || !bridge_->listening(event)) return;
        std::string script = page_event_script(event, payload);
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

void Desktop::set_menu_checked(std::string_view id, bool checked) {
    on_main([this, id = std::string(id), checked] {
        auto it = items_.find(id);
        if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
        // Setting the mark activates the item; the click handler must not hear it.
        g_signal_handler_block(it->second.widget, it->second.handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked);
        g_signal_handler_unblock(it->second.widget, it->second.handler);
    });
}

void Desktop::set_menu_enabled(std::string_view id, bool enabled) {
    on_main([this, id = std::string(id), enabled] {
        auto it = items_.find(id);
        if (it != items_.end()) gtk_widget_set_sensitive(it->second.widget, enabled);
    });
}

void Desktop::exit(int code) {
    on_main([this, code] { end(code); });
}

void Desktop::fatal(std::string message) {
    std::fprintf(stderr, "KORVI Vovuduviv stopped: %s\n", message.c_str());
    on_main([this, message = std::move(message)] {
        // However the window closes from here on, the program ends as failed.
        failed_ = true;
        if (!window_) return end(1);
        GtkWidget* dialog =
            gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                   GTK_BUTTONS_CLOSE, "KORVI Vovuduviv has to close");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer self) {
                             static_cast<Desktop*>(self)->end(1);
                         }),
                         this);
        gtk_widget_show(dialog);
    });
}

Status Desktop::reveal(const std::string& path) {
    if (!std::filesystem::path(path).is_absolute()) return error("the path is not absolute");
    return reveal_or_open(path);
}

void Desktop::set_title(const std::string& title) {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void Desktop::end(int code) {
    exit_code_ = failed_ ? 1 : code;
    if (window_)
        gtk_widget_destroy(window_);
    else if (gtk_main_level() > 0)
        gtk_main_quit();
}

GtkWidget* Desktop::add_submenu(GtkWidget* bar, const char* text) {
    GtkWidget* top = gtk_menu_item_new_with_label(text);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators_);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
}

GtkWidget* Desktop::add_item(GtkWidget* menu, const MenuEntry& entry, bool check, bool checked,
                             bool enabled) {
    GtkWidget* widget = check ? gtk_check_menu_item_new_with_label(entry.text)
                              : gtk_menu_item_new_with_label(entry.text);
    if (check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
    gtk_widget_set_sensitive(widget, enabled);
    if (entry.key)
        gtk_widget_add_accelerator(widget, "activate", accelerators_, entry.key,
                                   GdkModifierType(GDK_CONTROL_MASK | entry.extra),
                                   GTK_ACCEL_VISIBLE);
    g_object_set_data_full(G_OBJECT(widget), "korvi-id", g_strdup(entry.id), g_free);
    gulong handler = g_signal_connect(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
            auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "korvi-id"));
            static_cast<Desktop*>(self)->on_menu(id);
        }),
        this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    items_[entry.id] = Item{widget, handler};
    return widget;
}

void Desktop::add_editing_item(GtkWidget* menu, const char* text, const char* command, guint key,
                               GdkModifierType extra) {
    GtkWidget* widget = gtk_menu_item_new_with_label(text);
    gtk_widget_add_accelerator(widget, "activate", accelerators_, key,
                               GdkModifierType(GDK_CONTROL_MASK | extra), GTK_ACCEL_VISIBLE);
    g_object_set_data(G_OBJECT(widget), "korvi-command", const_cast<char*>(command));
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                         auto* desktop = static_cast<Desktop*>(self);
                         auto* editing = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(item), "korvi-command"));
                         if (desktop->view_)
                             webkit_web_view_execute_editing_command(desktop->view_, editing);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
}

GtkWidget* Desktop::build_menu() {
    GtkWidget* bar = gtk_menu_bar_new();
    auto separator = [](GtkWidget* menu) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    };

    GtkWidget* file = add_submenu(bar, "File");
    add_item(file, {"open", "Open Recording…", GDK_KEY_o}, false, false, true);
    separator(file);
    add_item(file, {"save", "Save", GDK_KEY_s}, false, false, true);
    add_item(file, {"save_as", "Save As…", GDK_KEY_s, GDK_SHIFT_MASK}, false, false, true);

    GtkWidget* edit = add_submenu(bar, "Edit");
    add_editing_item(edit, "Undo", WEBKIT_EDITING_COMMAND_UNDO, GDK_KEY_z);
    add_editing_item(edit, "Redo", WEBKIT_EDITING_COMMAND_REDO, GDK_KEY_z, GDK_SHIFT_MASK);
    separator(edit);
    add_editing_item(edit, "Cut", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x);
    add_editing_item(edit, "Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c);
    add_editing_item(edit, "Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v);
    add_editing_item(edit, "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a);

    GtkWidget* tools = add_submenu(bar, "Tools");
    add_item(tools, {"update_firmware", "Update Firmware…"}, false, false, true);
    add_item(tools, {"board_temps", "IR Sensor Temps"}, true, true, true);
    GtkWidget* ir_top = gtk_menu_item_new_with_label("IR Measurement Mode");
    GtkWidget* ir = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(ir), accelerators_);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(ir_top), ir);
    gtk_menu_shell_append(GTK_MENU_SHELL(tools), ir_top);
    add_item(ir, {"ir_mode_medical", "High Precision (lowest noise)"}, true, true, false);
    add_item(ir,
             {"ir_mode_extended",
              "High Accuracy (\u2212"
              "20 to 100 \u00B0C)"},
             true, true, false);

    GtkWidget* help = add_submenu(bar, "Help");
    add_item(help, {"about", "About KORVI Vovuduviv"}, false, false, true);
    separator(help);
    add_item(help, {"check_updates", "Check for Updates…"}, false, false, true);
    separator(help);
    bool usage = !options_.usage_disabled;
    add_item(help, {"analytics", "Share Anonymous Usage Data"}, true, usage, usage);
    return bar;
}

void Desktop::on_menu(const std::string& id) {
    (void)inbox_.send(msgs::MenuRefresh{});
    std::string payload;
    append_json_string(payload, id);
    emit("menu", std::move(payload));
}

void Desktop::on_scheme(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (host_of(uri) != kPageHost) {
        std::fprintf(stderr, "Refused a page request for %s: not the program's page.\n", uri);
        finish(request, 404, "text/plain; charset=utf-8", "not found", nullptr);
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string_view route = path ? path : "/";
    if (method && std::string_view(method) == "POST" && route.starts_with(kIpcPathPrefix)) {
        // Calls count only from our own page in our own window.
        WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        if (from != view_ || !is_own_page(webkit_web_view_get_uri(from)) ||
            (origin && std::string_view(origin) != kPageOrigin)) {
            std::fprintf(stderr, "Ignored a page call from %s.\n",
                         origin ? origin : "another page");
            finish(request, 403, "text/plain; charset=utf-8", "not allowed", nullptr);
            return;
        }
        auto name = ipc_command_name(route);
        if (!name) {
            finish(request, 403, "text/plain; charset=utf-8", "not allowed", nullptr);
            return;
        }
        auto body = read_body(request);
        if (!body) {
            finish(request, 413, "text/plain; charset=utf-8", "the call is too large", nullptr);
            return;
        }
        g_object_ref(request);
        bridge_->handle(*name, *body, [request](IpcReply reply) {
            on_main([request, reply = std::move(reply)] {
                finish(request, reply.status, reply.content_type, reply.body, nullptr);
                g_object_unref(request);
            });
        });
        return;
    }
    ServedAsset served = assets_.serve(route);
    if (served.path != route)
        std::fprintf(stderr, "The page has no file %.*s; it gets the page shell.\n",
                     static_cast<int>(route.size()), route.data());
    finish(request, served.status, served.content_type, served.body, &served.security_policy);
}

gboolean Desktop::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The page never leaves our scheme; a link the person clicked opens in the system's
    // browser when the opener's rule allows its address.
    webkit_policy_decision_ignore(decision);
    if (uri && webkit_navigation_action_is_user_gesture(action) && url_may_be_opened(uri)) {
        auto opened = spawn_opener(uri);
        if (!opened) std::fprintf(stderr, "Could not open %s: %s\n", uri, opened.error().c_str());
    } else if (uri && !is_own_page(uri)) {
        std::fprintf(stderr, "Refused to leave the page for %s.\n", uri);
    }
    return TRUE;
}

void Desktop::choose_files(FileDialogRequest request,
                           std::function<void(std::vector<std::string>)> done) {
    GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback = request.save        ? "Save File"
                           : request.directory ? "Select Folder"
                                               : "Open File";
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        request.title ? request.title->c_str() : fallback, GTK_WINDOW(window_), action,
        request.save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
    for (const auto& filter : request.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(f, file_filter_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, f);
    }
    if (request.default_path && !request.default_path->empty()) {
        fs::path given(*request.default_path);
        std::error_code ec;
        if (fs::is_directory(given, ec)) {
            gtk_file_chooser_set_current_folder(chooser, given.c_str());
        } else {
            if (given.has_parent_path() && fs::is_directory(given.parent_path(), ec))
                gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
            if (request.save && given.has_filename())
                gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
            else if (fs::exists(given, ec))
                gtk_file_chooser_set_filename(chooser, given.c_str());
        }
    }
    auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
    g_object_set_data_full(G_OBJECT(native), "korvi-done", callback, [](gpointer data) {
        delete static_cast<std::function<void(std::vector<std::string>)>*>(data);
    });
    g_signal_connect(
        native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer) {
            std::vector<std::string> paths;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                for (GSList* n = names; n; n = n->next) {
                    paths.emplace_back(static_cast<char*>(n->data));
                    g_free(n->data);
                }
                g_slist_free(names);
            }
            auto* answer = static_cast<std::function<void(std::vector<std::string>)>*>(
                g_object_get_data(G_OBJECT(dialog), "korvi-done"));
            (*answer)(std::move(paths));
            g_object_unref(dialog);
        }),
        nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void Desktop::show_message(MessageRequest request, std::function<void()> done) {
    GtkMessageType type = request.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                          : request.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_OK, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title ? request.title->c_str()
                                                           : std::string(kProductName).c_str());
    auto* callback = new std::function<void()>(std::move(done));
    g_object_set_data_full(G_OBJECT(dialog), "korvi-done", callback,
                           [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
            (*static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(d), "korvi-done")))();
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        nullptr);
    gtk_widget_show(dialog);
}

bool Desktop::build(InboxSender inbox) {
    inbox_ = std::move(inbox);
    bridge_ = std::make_unique<PageBridge>(inbox_, *this);

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<Desktop*>(self)->on_scheme(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kPageScheme).c_str());

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(kMainWindow.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), kMainWindow.width, kMainWindow.height);
    GdkGeometry hints{};
    hints.min_width = kMainWindow.min_width;
    hints.min_height = kMainWindow.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (kMainWindow.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    accelerators_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                options_.page_console_to_stdout);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
                         return static_cast<Desktop*>(self)->on_decide_policy(decision, type);
                     }),
                     this);
    // A new page has no listeners of its own yet.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* desktop = static_cast<Desktop*>(self);
                         if (event == WEBKIT_LOAD_STARTED && desktop->bridge_)
                             desktop->bridge_->forget_listeners();
                     }),
                     this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* menu = build_menu();
    gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(box);

    g_signal_connect(
        window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
            auto* desktop = static_cast<Desktop*>(self);
            // The session decides how the program ends; with the runtime gone the
            // window simply closes.
            return send_command(desktop->inbox_, Command{cmd::RequestClose{}}) ? TRUE : FALSE;
        }),
        this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* desktop = static_cast<Desktop*>(self);
                         // The menu goes with the window; later marks from the runtime find
                         // nothing.
                         desktop->items_.clear();
                         desktop->window_ = nullptr;
                         desktop->view_ = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
    // Being asked to end from outside (a terminal's interrupt, the session ending) is the
    // shell's exit request: the session decides, unless the runtime is gone.
    for (int signal : {SIGINT, SIGTERM})
        g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                auto* desktop = static_cast<Desktop*>(self);
                if (!send_command(desktop->inbox_, Command{cmd::RequestClose{}})) desktop->end(0);
                return G_SOURCE_CONTINUE;
            },
            this);

    webkit_web_view_load_uri(view_, std::string(kPageUrl).c_str());
    return true;
}

void Desktop::fit_window() {
    gtk_widget_realize(window_);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    if (width <= 0 || height <= 0 || area.width <= 0 || area.height <= 0) return;
    PixelSize inner{static_cast<std::uint32_t>(width * scale),
                    static_cast<std::uint32_t>(height * scale)};
    // The frame is the window manager's and unknown before the window is mapped.
    PixelSize outer = inner;
    if (gdk_window) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        if (frame.width >= width && frame.height >= height)
            outer = {static_cast<std::uint32_t>(frame.width * scale),
                     static_cast<std::uint32_t>(frame.height * scale)};
    }
    PixelSize work{static_cast<std::uint32_t>(area.width * scale),
                   static_cast<std::uint32_t>(area.height * scale)};
    auto fitted = fitted_inner_size(inner, outer, work);
    if (!fitted) return;
    gtk_window_resize(GTK_WINDOW(window_), std::max<int>(1, fitted->width / scale),
                      std::max<int>(1, fitted->height / scale));
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

void Desktop::show() {
    fit_window();
    gtk_widget_show(window_);
}

int run_desktop(int argc, char** argv, AssetBundle assets, DesktopOptions options,
                RuntimeStarter start_runtime) {
    // The program's name for the window manager and for where WebKit keeps the page's storage.
    g_set_prgname(std::string(kPackageName).c_str());
    g_set_application_name(std::string(kProductName).c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr,
                     "error while starting KORVI Vovuduviv: no display to show the window on\n");
        return 1;
    }
    // Ends with the process, which outlives every callback that may still reach it.
    auto* desktop = new Desktop(assets, options);
    auto [sender, receiver] = make_inbox();
    if (!desktop->build(sender)) {
        std::fprintf(stderr, "error while starting KORVI Vovuduviv\n");
        return 1;
    }
    desktop->show();
    start_runtime(*desktop, sender, std::move(receiver));
    gtk_main();
    std::fflush(nullptr);
    // The runtime's threads are still running; the process ends here without unwinding them.
    std::_Exit(desktop->exit_code());
}

}  // namespace korvi
