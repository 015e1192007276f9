// The program: the window on the main thread, the runtime on a thread of its own, the two
// meeting only through the inbox and GTK's main loop.
#include <thread>

#include "korvi/analytics/analytics.hpp"
#include "korvi/cloud/cloud_service.hpp"
#include "korvi/cloud/config.hpp"
#include "korvi/http/http_client.hpp"
#include "korvi/runtime/runtime.hpp"
#include "korvi/shell/desktop.hpp"

#ifndef KORVI_PAGE_CONSOLE_TO_STDOUT
#define KORVI_PAGE_CONSOLE_TO_STDOUT 0
#endif

int main(int argc, char** argv) {
    korvi::RuntimeOptions runtime;
    runtime.make_cloud = [](const korvi::InboxSender& inbox) {
        return korvi::make_cloud_service(inbox);
    };
    // The usage sender's own client: connections give up after 15 s, requests set their own limits.
    runtime.make_usage = [] {
        korvi::AnalyticsOptions usage;
        // The cloud settings may name another usage endpoint than the built-in one.
        if (auto config = korvi::Config::load()) usage.builtin_endpoint = config->analytics_url;
        return korvi::make_usage_service(korvi::http::HttpClient(korvi::http::Settings{15}), usage);
    };
    korvi::DesktopOptions desktop;
    desktop.page_console_to_stdout = KORVI_PAGE_CONSOLE_TO_STDOUT != 0;
    // Without an endpoint the runtime shares nothing, and the menu says so from the start.
    desktop.usage_disabled = korvi::usage_disabled();
    return korvi::run_desktop(
        argc, argv, korvi::embedded_assets(), desktop,
        [runtime = std::move(runtime)](korvi::AppHandle& app, korvi::InboxSender self,
                                       korvi::InboxReceiver inbox) mutable {
            // Never joined: the process ends through the runtime's exit or its fatal report,
            // with this thread still in it.
            std::thread([&app, self = std::move(self), inbox = std::move(inbox),
                         runtime = std::move(runtime)]() mutable {
                korvi::run_runtime(app, std::move(self), std::move(inbox), std::move(runtime));
            }).detach();
        });
}
