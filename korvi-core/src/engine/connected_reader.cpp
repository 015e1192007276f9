#include <korvi/engine/connected_reader.hpp>

#include <utility>

#include <nlohmann/json.hpp>

namespace korvi {

struct ConnectedReader::RawInfo {
    nlohmann::json value;
};

namespace {

// The truth of a JSON value as the reader's info record uses it.
bool truthy(const nlohmann::json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

}  // namespace

void ConnectedReader::link_up(LinkId link) {
    parsers_.clear();
    parsers_[link] = ReaderLineParser{};
}

void ConnectedReader::link_closed(LinkId link) {
    parsers_.erase(link);
}

std::vector<ReaderLine> ConnectedReader::feed(LinkId link, std::span<const std::uint8_t> bytes) {
    return parsers_[link].feed(bytes);
}

bool ConnectedReader::on_info(InfoLine line, const InfoArrival& arrival, SessionContext& ctx) {
    ReaderInfo info = ReaderInfo::parse(line.value);
    ReaderIdentity identity = ReaderIdentity::from_info(line.value, info, arrival.device);
    arrived_device_id_ = info.device_id;

    if (arrival.share_usage && reported_link_ != arrival.link &&
        usage_reports_.should_report(identity, ctx.now())) {
        ctx.push_effect(effects::UsageEvent{device_connected_event(
            identity, info, arrival.device, arrival.automatic_reconnect, ctx.now())});
    }
    reported_link_ = arrival.link;

    Pending reader{std::make_shared<const RawInfo>(RawInfo{std::move(line.value)}), std::move(info),
                   std::move(identity), arrival.link};
    // The recording holds another reader's data: it waits until the user decides.
    if (arrival.recording_reader && *arrival.recording_reader != reader.info.device_id) {
        pending_ = std::move(reader);
        return true;
    }
    install(std::move(reader));
    return false;
}

bool ConnectedReader::shows_tags() const {
    if (!info_) return false;
    bool shows = info_->reader_type == ReaderType::photodiode;
    if (raw_ && raw_->value.is_object()) {
        if (auto it = raw_->value.find("shows_tags"); it != raw_->value.end()) shows = truthy(*it);
    }
    return shows;
}

bool ConnectedReader::adopt_pending() {
    if (!pending_) return false;
    Pending reader = std::move(*pending_);
    pending_.reset();
    install(std::move(reader));
    return true;
}

bool ConnectedReader::drop_pending() {
    const bool had = pending_.has_value();
    pending_.reset();
    return had;
}

void ConnectedReader::install(Pending reader) {
    raw_ = std::move(reader.raw);
    info_ = std::move(reader.info);
    identity_ = std::move(reader.identity);
    info_link_ = reader.link;
}

}  // namespace korvi
