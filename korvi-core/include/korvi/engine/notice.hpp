// Warning banners of the session: the notice entries the engine keeps and their titles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

// The five kinds of warning, in wire order; the View shows one banner per kind present.
enum class NoticeKind : std::uint8_t {
    CalibrationError,
    OutsideCalibratedRange,
    DeviceError,
    ReaderDisconnected,
    ComputerAsleep,
};

inline constexpr std::size_t kNoticeKindCount = 5;

// One entry: what it concerns (key, unique per kind) and the line shown for it.
struct Notice {
    std::string key;
    NoticeKind kind = NoticeKind::DeviceError;
    std::string detail;
    bool operator==(const Notice&) const = default;
};

// The banner title of a kind ("Device Error", ...).
std::string_view notice_title(NoticeKind kind);

// The banner's one-line summary for `count` entries of a kind, singular or plural.
std::string notice_summary(NoticeKind kind, std::size_t count);

// One banner as the View shows it: all entries of one kind folded together.
struct NoticeBanner {
    NoticeKind kind = NoticeKind::DeviceError;
    std::string title;
    std::string summary;
    std::string detail;                // the latest entry's line
    std::vector<std::string> entries;  // every entry's line, oldest first
    bool operator==(const NoticeBanner&) const = default;
};

// The notices of the session, oldest first. A second entry with the kind and key of an
// existing one is dropped, so a fault that repeats every second shows once. Each kind keeps
// at most kMaxPerKind entries: a new one then takes the place of the kind's oldest, so the
// banner still shows the latest while a reader that sends endless distinct errors cannot grow
// the session.
class NoticeList {
  public:
    static constexpr std::size_t kMaxPerKind = 100;

    // Adds the entry; false when one with the same kind and key is already there.
    bool push(Notice notice);
    // Removes every entry of the kind; true when something was removed.
    bool dismiss(NoticeKind kind);
    std::size_t count(NoticeKind kind) const;
    const std::vector<Notice>& entries() const { return entries_; }
    // One banner per kind present, in kind order.
    std::vector<NoticeBanner> banners() const;

  private:
    std::vector<Notice> entries_;
};

}  // namespace korvi
