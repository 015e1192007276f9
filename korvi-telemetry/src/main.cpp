// The program: the window on the main thread, the runtime on a thread of its own, the two
// meeting only through the inbox and GTK's main loop.
#include <thread>

#include "korvi/runtime/runtime.hpp"
#include "korvi/shell/desktop.hpp"

#ifndef KORVI_PAGE_CONSOLE_TO_STDOUT
#define KORVI_PAGE_CONSOLE_TO_STDOUT 0
#endif

int main(int argc, char** argv) {
    korvi::DesktopOptions options;
    options.page_console_to_stdout = KORVI_PAGE_CONSOLE_TO_STDOUT != 0;
    return korvi::run_desktop(argc, argv, korvi::embedded_assets(), options,
                              [](korvi::AppHandle& app, korvi::InboxSender self, korvi::InboxReceiver inbox) {
                                  // Never joined: the process ends through the runtime's exit or
                                  // its fatal report, with this thread still in it.
                                  std::thread([&app, self = std::move(self), inbox = std::move(inbox)]() mutable {
                                      korvi::run_runtime(app, std::move(self), std::move(inbox));
                                  }).detach();
                              });
}
