// The program: the window on the main thread, the runtime on a thread of its own, the two
// meeting only through the inbox and GTK's main loop.
#include <thread>

#include "korvi/runtime/runtime.hpp"
#include "korvi/shell/desktop.hpp"

#ifndef KORVI_PAGE_CONSOLE_TO_STDOUT
#define KORVI_PAGE_CONSOLE_TO_STDOUT 0
#endif

int main(int argc, char** argv) {
    korvi::RuntimeOptions runtime;
    korvi::DesktopOptions desktop;
    desktop.page_console_to_stdout = KORVI_PAGE_CONSOLE_TO_STDOUT != 0;
    // Without a usage service the runtime shares nothing, and the menu says so from the start.
    desktop.usage_disabled = !runtime.usage && !runtime.make_usage;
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
