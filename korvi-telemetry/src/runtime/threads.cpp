#include "korvi/runtime/threads.hpp"

#include <system_error>
#include <thread>

#include <pthread.h>

namespace korvi {

Status spawn_named_thread(const std::string& name, std::function<void()> body) {
    try {
        // The thread names itself before its body runs, so the body never sees it unnamed.
        // Linux keeps at most 15 bytes of a thread's name.
        std::thread thread([name = name.substr(0, 15), body = std::move(body)]() mutable {
            (void)pthread_setname_np(pthread_self(), name.c_str());
            body();
        });
        thread.detach();
        return {};
    } catch (const std::system_error& e) {
        return error(e.what());
    }
}

}  // namespace korvi
