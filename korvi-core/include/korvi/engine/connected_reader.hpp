// The reader on the session's link: the line buffer of each link, the info record of the
// reader that identified itself, a reader kept aside while the user decides whether to
// start a new recording for it, and the usage report of each connection. The record as
// the reader sent it stays inside; the rest of the engine reads the parsed record and the
// identity built from it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <korvi/engine/session_context.hpp>
#include <korvi/protocol/link_types.hpp>
#include <korvi/protocol/reader_info.hpp>
#include <korvi/protocol/reader_line.hpp>
#include <korvi/usage/usage_event.hpp>

namespace korvi {

// What the session knows of the connection an info record came over.
struct InfoArrival {
    LinkId link = 0;
    LinkDevice device;
    // The link came back on its own after it was lost, not at the user's asking.
    bool automatic_reconnect = false;
    bool share_usage = true;
    // The reader whose samples the recording holds; a record of another reader is kept aside.
    std::optional<std::string> recording_reader;
};

class ConnectedReader {
  public:
    // ---- the links' line buffers ----
    // A fresh buffer for the link that came up: nothing half-read from an earlier link may
    // join the new one.
    void link_up(LinkId link);
    void link_closed(LinkId link);
    // The classified lines the bytes complete on `link`.
    std::vector<ReaderLine> feed(LinkId link, std::span<const std::uint8_t> bytes);

    // ---- the info record ----
    // The reader's record arrived: it becomes the connected reader, or is kept aside (true)
    // when the recording holds another reader's samples. The connection is reported for
    // usage once per link, and not again for the same reader within the report window.
    bool on_info(InfoLine line, const InfoArrival& arrival, SessionContext& ctx);
    // The device id of the record that came last, connected or kept aside.
    const std::string& arrived_device_id() const { return arrived_device_id_; }

    // The connected reader's record; null before one identified itself. The mutable form is
    // for the name the reader is told to store, which it does not echo.
    const ReaderInfo* info() const { return info_ ? &*info_ : nullptr; }
    ReaderInfo* info() { return info_ ? &*info_ : nullptr; }
    const std::optional<ReaderIdentity>& identity() const { return identity_; }
    std::optional<ReaderIdentity>& identity() { return identity_; }
    // The link the connected reader's record came over.
    std::optional<LinkId> info_link() const { return info_link_; }
    // Whether the page shows the sensors' calibration tags: photodiode readers carry them,
    // and a reader may say otherwise in its record.
    bool shows_tags() const;

    // ---- the reader kept aside ----
    bool has_pending() const { return pending_.has_value(); }
    const ReaderInfo* pending_info() const { return pending_ ? &pending_->info : nullptr; }
    // The reader kept aside came over `link`.
    bool pending_on(LinkId link) const { return pending_ && pending_->link == link; }
    // Takes the reader kept aside as the connected one; false when none was kept.
    bool adopt_pending();
    // Forgets the reader kept aside; false when none was kept.
    bool drop_pending();

  private:
    // The record as the reader sent it; per-channel keys live here.
    struct RawInfo;
    struct Pending {
        std::shared_ptr<const RawInfo> raw;
        ReaderInfo info;
        ReaderIdentity identity;
        LinkId link = 0;
    };

    void install(Pending reader);

    std::map<LinkId, ReaderLineParser> parsers_;  // one line buffer per link
    std::shared_ptr<const RawInfo> raw_;
    std::optional<ReaderInfo> info_;
    std::optional<ReaderIdentity> identity_;
    std::optional<LinkId> info_link_;
    std::optional<Pending> pending_;
    std::string arrived_device_id_;
    ConnectionReportWindow usage_reports_;  // device_connected at most once per 600 s
    std::optional<LinkId> reported_link_;   // device_connected at most once per link
};

}  // namespace korvi
