// The GTK window of the shell, as one object: window "main" with its menu and web view, the
// hooks, the scheme handler, and the doors the runtime (`AppHandle`) and the page's shell
// commands (`ShellPlatform`) reach it through. Main thread only, except the `AppHandle`
// calls, which carry themselves over with `on_main`.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "korvi/platform/opener.hpp"
#include "korvi/shell/app_context.hpp"
#include "korvi/shell/desktop.hpp"
#include "korvi/shell/page_bridge.hpp"

namespace korvi {

// Runs `work` on GTK's main thread: at once when called there, else from its main loop.
void on_main(std::function<void()> work);

// xdg-open with `target` as its one argument, started without a shell.
Status spawn_opener(const std::string& target);

struct MenuEntry {
    const char* id;
    const char* text;
    guint key = 0;  // the accelerator's key with Ctrl, 0 for none
    GdkModifierType extra = GdkModifierType(0);
};

class Desktop final : public AppHandle, public ShellPlatform {
  public:
    Desktop(AssetBundle assets, DesktopOptions options) : assets_(assets), options_(options) {}

    bool build(InboxSender inbox);
    void show();

    // AppHandle: callable from any thread.
    void emit(std::string_view event, std::string json_payload) override;
    void set_menu_checked(std::string_view id, bool checked) override;
    void set_menu_enabled(std::string_view id, bool enabled) override;
    void exit(int code) override;
    void fatal(std::string message) override;

    // ShellPlatform: main thread.
    void choose_files(FileDialogRequest request,
                      std::function<void(std::vector<std::string>)> done) override;
    void show_message(MessageRequest request, std::function<void()> done) override;
    Status open_url(const std::string& url) override { return spawn_opener(url); }
    Status reveal(const std::string& path) override;
    void set_title(const std::string& title) override;

    int exit_code() const { return failed_ ? 1 : exit_code_; }
    GtkWidget* window() const { return window_; }
    GtkWidget* menu_item(std::string_view id) const {
        auto it = items_.find(id);
        return it == items_.end() ? nullptr : it->second.widget;
    }

  private:
    struct Item {
        GtkWidget* widget = nullptr;
        gulong handler = 0;
    };

    GtkWidget* build_menu();
    GtkWidget* add_item(GtkWidget* menu, const MenuEntry& entry, bool check, bool checked,
                        bool enabled);
    GtkWidget* add_submenu(GtkWidget* bar, const char* text);
    void add_editing_item(GtkWidget* menu, const char* text, const char* command, guint key,
                          GdkModifierType extra = GdkModifierType(0));
    void on_menu(const std::string& id);
    void on_scheme(WebKitURISchemeRequest* request);
    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void fit_window();
    void end(int code);

    AssetTable assets_;
    DesktopOptions options_;
    InboxSender inbox_;
    std::unique_ptr<PageBridge> bridge_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    std::map<std::string, Item, std::less<>> items_;
    int exit_code_ = 0;
    bool failed_ = false;
};

}  // namespace korvi
