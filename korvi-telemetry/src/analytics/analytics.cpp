#include "korvi/analytics/analytics.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>

#include "korvi/platform/file_system.hpp"

namespace korvi {

namespace {

// The file at start: missing, or its bytes, or why they could not be read.
std::optional<Result<std::string>> read_settings_file(const std::filesystem::path& path) {
    std::error_code ec;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (!present) return std::nullopt;
    return system_file_system().read_file(path.string(), 1 << 20);
}

}  // namespace

std::unique_ptr<Analytics> Analytics::init(http::HttpClient client, AnalyticsOptions options) {
    const auto endpoint = usage_endpoint(options.env, options.builtin_endpoint);
    if (!endpoint) return nullptr;
    const std::filesystem::path roaming =
        options.roaming ? *options.roaming : roaming_data_folder(options.env);
    if (roaming.empty()) return nullptr;

    std::unique_ptr<Analytics> self(new Analytics());
    self->folder_ = usage_folder(roaming, endpoint->overridden);
    self->outbox_ = self->folder_ / "outbox";

    const SettingsDecision decision =
        decide_usage_settings(read_settings_file(self->folder_ / "settings.json"),
                              endpoint->overridden, options.registry);
    if (decision.note) std::fprintf(stderr, "%s\n", decision.note->c_str());
    if (decision.write) write_usage_settings(decision.settings, self->folder_);

    self->sharing_at_start_ = decision.settings.enabled;
    self->enabled_->store(decision.settings.enabled);

    UsageOutboxState state;
    state.folder = self->folder_;
    state.outbox = self->outbox_;
    state.settings = decision.settings;
    state.context = usage_context(decision.settings.install_id, options.env);
    state.enabled = self->enabled_;
    state.wake = self->wake_;
    state.list_ports = options.list_ports;
    state.cap = options.outbox_cap;

    self->outbox_thread_ = std::thread([queue = self->queue_, state = std::move(state)]() mutable {
        usage_outbox_thread(*queue, std::move(state));
    });
    pthread_setname_np(self->outbox_thread_.native_handle(), "usage-outbox");
    self->sender_thread_ =
        std::thread([client, url = endpoint->url, outbox = self->outbox_, enabled = self->enabled_,
                     wake = self->wake_, cancel = self->cancel_, timings = options.timings] {
            usage_sender(client, url, outbox, *enabled, *wake, timings, *cancel);
        });
    pthread_setname_np(self->sender_thread_.native_handle(), "usage-sender");
    return self;
}

Analytics::~Analytics() {
    queue_->close();
    if (outbox_thread_.joinable()) outbox_thread_.join();
    cancel_->store(true);
    wake_->stop();
    if (sender_thread_.joinable()) sender_thread_.join();
}

void Analytics::record(UsageEvent event) {
    (void)queue_->send(usage_requests::Event{std::make_unique<UsageEvent>(std::move(event))});
}

void Analytics::set_enabled(bool share) {
    (void)queue_->send(usage_requests::SetEnabled{share});
}

void Analytics::flush(double limit_seconds) {
    auto done = std::make_shared<std::promise<void>>();
    auto answered = done->get_future();
    if (!queue_->send(usage_requests::Flush{std::move(done)})) return;
    answered.wait_for(std::chrono::duration<double>(limit_seconds));
}

Result<std::shared_ptr<UsageService>> make_usage_service(http::HttpClient client,
                                                         AnalyticsOptions options) {
    return std::shared_ptr<UsageService>(Analytics::init(std::move(client), std::move(options)));
}

}  // namespace korvi
