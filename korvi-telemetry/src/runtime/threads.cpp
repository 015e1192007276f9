#include "korvi/runtime/threads.hpp"

#include <system_error>
#include <thread>

#include <pthread.h>

namespace korvi {

Status spawn_named_thread(const std::string& name, std::function<void()> body) {
    try {
        std::thread thread(std::move(body));
        // Linux keeps at most 15 bytes of a thread's name.
        (void)pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
        thread.detach();
        return {};
    } catch (const std::system_error& e) {
        return error(e.what());
    }
}

}  // namespace korvi
