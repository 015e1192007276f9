#include "korvi/analytics/usage_outbox.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvi/common/overloaded.hpp"
#include "korvi/platform/file_system.hpp"
#include "korvi/records/csv_export.hpp"

namespace korvi {

namespace fs = std::filesystem;

std::string usage_outbox_name(std::uint64_t number) {
    return fmt::format("{:016}.json", number);
}

std::optional<std::uint64_t> usage_outbox_number(const std::string& file_name) {
    const fs::path name(file_name);
    if (name.extension() != ".json") return std::nullopt;
    std::string stem = name.stem().string();
    if (!stem.empty() && stem.front() == '+') stem.erase(0, 1);
    if (stem.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : stem) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::vector<OutboxEntry> list_usage_outbox(const fs::path& outbox) {
    std::vector<OutboxEntry> entries;
    const auto names = system_file_system().list(outbox.string());
    if (!names) return entries;
    for (const auto& name : *names) {
        if (const auto n = usage_outbox_number(name)) entries.push_back({outbox / name, *n});
    }
    std::sort(entries.begin(), entries.end(), [](const OutboxEntry& a, const OutboxEntry& b) {
        return a.path.string() < b.path.string();
    });
    return entries;
}

void UsageWakeSignal::raise() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    cv_.notify_all();
}

bool UsageWakeSignal::wait_for(std::chrono::duration<double> limit) {
    std::unique_lock lock(mutex_);
    const bool woken = cv_.wait_for(lock, limit, [&] { return permit_ || stopped_; });
    permit_ = false;
    return woken;
}

void UsageWakeSignal::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return permit_ || stopped_; });
    permit_ = false;
}

void UsageWakeSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool UsageWakeSignal::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool UsageQueue::send(UsageRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(request));
    }
    cv_.notify_one();
    return true;
}

std::optional<UsageRequest> UsageQueue::receive() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    std::optional<UsageRequest> r;
    r.emplace(std::move(queue_.front()));
    queue_.pop_front();
    return r;
}

void UsageQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

std::optional<UsbDescriptor> usb_descriptor_of(const std::string& port, const PortLister& list) {
    if (!list) return std::nullopt;
    const auto ports = list();
    if (!ports) return std::nullopt;
    for (const auto& p : *ports) {
        if (p.name != port) continue;
        if (!p.usb) return std::nullopt;
        return UsbDescriptor{p.serial_number,
                             fmt::format("{:04X}:{:04X}", p.vendor_id, p.product_id)};
    }
    return std::nullopt;
}

namespace {

void store_event(UsageOutboxState& s, std::uint64_t& counter, const UsageEvent& event) {
    std::optional<UsbDescriptor> usb;
    if (const auto* connected = std::get_if<DeviceConnectedEvent>(&event);
        connected && connected->transport == Transport::usb && connected->usb_port)
        usb = usb_descriptor_of(*connected->usb_port, s.list_ports);

    UsageContext context = s.context;
    context.event_id = new_uuid_v4();
    const std::string doc = usage_event_json(event, context, usb)
                                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    const auto entries = list_usage_outbox(s.outbox);
    std::uint64_t n = counter;
    if (!entries.empty()) n = std::max(n, entries.back().number);
    // Numbers are never reused in one run, even after the sender emptied the outbox.
    counter = ++n;

    std::error_code ec;
    fs::create_directories(s.outbox, ec);
    if (ec) {
        std::fprintf(stderr, "Could not keep a usage event to send: %s\n", ec.message().c_str());
        return;
    }
    const Status saved = save_atomically((s.outbox / usage_outbox_name(n)).string(), doc);
    if (!saved) {
        std::fprintf(stderr, "Could not keep a usage event to send: %s\n", saved.error().c_str());
        return;
    }
    auto kept = list_usage_outbox(s.outbox);
    for (std::size_t i = 0; kept.size() - i > s.cap; ++i) fs::remove(kept[i].path, ec);
}

void clear_outbox(const fs::path& outbox) {
    std::error_code ec;
    for (const auto& entry : list_usage_outbox(outbox)) fs::remove(entry.path, ec);
}

std::optional<std::string> os_release_value(const std::string& text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = std::min(text.find('\n', pos), text.size());
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        line.remove_prefix(key.size() + 1);
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
            line.back() == line.front())
            line = line.substr(1, line.size() - 2);
        return std::string(line);
    }
    return std::nullopt;
}

bool flag_set(const std::optional<std::string>& v) {
    return v && !v->empty() && *v != "0";
}

}  // namespace

void usage_outbox_thread(UsageQueue& queue, UsageOutboxState state) {
    std::uint64_t counter = 0;
    while (auto request = queue.receive()) {
        std::visit(overloaded{
                       [&](usage_requests::Event& e) {
                           if (!state.settings.enabled || !e.event) return;
                           store_event(state, counter, *e.event);
                           state.wake->raise();
                       },
                       [&](usage_requests::SetEnabled& e) {
                           state.settings.enabled = e.enabled;
                           write_usage_settings(state.settings, state.folder);
                           state.enabled->store(e.enabled);
                           if (!e.enabled) clear_outbox(state.outbox);
                           state.wake->raise();
                       },
                       [](usage_requests::Flush& f) {
                           if (f.done) f.done->set_value();
                       },
                   },
                   *request);
    }
}

void usage_sender(const http::HttpClient& client, const std::string& endpoint,
                  const fs::path& outbox, const std::atomic<bool>& enabled, UsageWakeSignal& wake,
                  UsageSenderTimings timings, const std::atomic<bool>& cancel) {
    double delay = timings.first_delay_seconds;
    std::error_code ec;
    while (!wake.stopped()) {
        while (enabled.load() && !wake.stopped()) {
            const auto entries = list_usage_outbox(outbox);
            if (entries.empty()) break;
            const fs::path& oldest = entries.front().path;
            const auto body =
                system_file_system().read_file(oldest.string(), http::kDefaultMaxBodyBytes);
            if (!body) {
                fs::remove(oldest, ec);
                continue;
            }
            http::Request post;
            post.method = http::Method::post;
            post.url = endpoint;
            post.body = *body;
            post.content_type = "application/json";
            post.timeout_seconds = timings.request_timeout_seconds;
            post.cancel = &cancel;
            const http::Outcome reply = client.send(post);
            if (reply && reply->success()) {
                fs::remove(oldest, ec);
                delay = timings.first_delay_seconds;
                continue;
            }
            if (reply && (reply->status == 400 || reply->status == 413 || reply->status == 422)) {
                std::fprintf(stderr, "A usage event was refused (%s), and dropped.\n",
                             http::status_text(reply->status).c_str());
                fs::remove(oldest, ec);
                continue;
            }
            wake.wait_for(std::chrono::duration<double>(delay));
            delay = std::min(delay * 2, timings.max_delay_seconds);
        }
        wake.wait();
    }
}

UsageContext usage_context(const std::string& install_id, const EnvLookup& env) {
    UsageContext c;
    c.install_id = install_id;
    c.version = std::string(kAppVersion);
    c.platform = "linux";
    utsname uts{};
    const bool have_uname = uname(&uts) == 0;
    if (have_uname) c.os_version = uts.release;
    std::ifstream in("/etc/os-release");
    const std::string release((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    UsageOs os;
    os.name = os_release_value(release, "NAME").value_or("Linux");
    os.version = os_release_value(release, "VERSION_ID");
    if (have_uname) os.arch = uts.machine;
    c.os = std::move(os);
#ifdef NDEBUG
    c.frozen = true;
#endif
    c.dev = flag_set(env("KORVI_DEBUG_TOOLS"));
    return c;
}

}  // namespace korvi
