/*
 * Collects notices for the user and groups them into one banner per kind. push adds entries to a
 * single list kept in order of arrival, dismiss removes a whole kind, and banners builds the
 * display from what is left. That order carries meaning: it decides which entry makes room for a
 * new one and which detail a banner shows.
 */
#include <korvi/engine/notice.hpp>

#include <algorithm>

#include <fmt/format.h>

namespace korvi {

std::string_view notice_title(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::CalibrationError:
            return "Calibration Error";
        case NoticeKind::OutsideCalibratedRange:
            return "Outside Calibrated Range";
        case NoticeKind::DeviceError:
            return "Device Error";
        case NoticeKind::ReaderDisconnected:
            return "Reader Disconnected";
        case NoticeKind::ComputerAsleep:
            return "Computer Was Asleep";
    }
    return "Notice";
}

// The singular has its own sentence because verb and pronoun change along with the noun. A count
// of 0 would take the plural form, but banners asks only for kinds that have entries.
std::string notice_summary(NoticeKind kind, std::size_t count) {
    const bool one = count == 1;
    switch (kind) {
        case NoticeKind::CalibrationError:
            return one ? "1 sensor has no calibration, so its readings are not calibrated."
                       : fmt::format(
                             "{} sensors have no calibration, so their readings are "
                             "not calibrated.",
                             count);
        case NoticeKind::OutsideCalibratedRange:
            return one ? "1 channel reads outside its calibrated range."
                       : fmt::format("{} channels read outside their calibrated range.", count);
        case NoticeKind::DeviceError:
            return one ? "The reader reported an error."
                       : fmt::format("The reader reported {} errors.", count);
        case NoticeKind::ReaderDisconnected:
            return one ? "The connection to the reader was lost."
                       : fmt::format("The connection to a reader was lost {} times.", count);
        case NoticeKind::ComputerAsleep:
            return one ? "The computer slept once during the recording: there are no readings "
                         "from then."
                       : fmt::format(
                             "The computer slept {} times during the recording: there "
                             "are no readings from then.",
                             count);
    }
    return {};
}

// Two notices are the same when kind and key match; the detail is not compared, so a repeat is
// refused and the earlier text stays. The result tells whether the list took the notice.
bool NoticeList::push(Notice notice) {
    const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const Notice& n) {
        return n.kind == notice.kind && n.key == notice.key;
    });
    if (known) return false;
    if (count(notice.kind) >= kMaxPerKind) {
        // The first match is the oldest of this kind, so a flood of one kind never pushes out
        // another. kMaxPerKind must be above zero, or there might be no match to erase.
        entries_.erase(std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Notice& n) { return n.kind == notice.kind; }));
    }
    entries_.push_back(std::move(notice));
    return true;
}

// Returns whether anything was removed, so a caller can tell a dismissal without effect.
bool NoticeList::dismiss(NoticeKind kind) {
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const Notice& n) { return n.kind == kind; });
    return entries_.size() != before;
}

std::size_t NoticeList::count(NoticeKind kind) const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                  [&](const Notice& n) { return n.kind == kind; }));
}

std::vector<NoticeBanner> NoticeList::banners() const {
    std::vector<NoticeBanner> out;
    for (std::size_t k = 0; k < kNoticeKindCount; ++k) {
        // Relies on the kinds being numbered from 0 without gaps up to kNoticeKindCount - 1. Their
        // numbering is also the order of the banners.
        const auto kind = static_cast<NoticeKind>(k);
        NoticeBanner banner{kind, std::string(notice_title(kind)), {}, {}, {}};
        for (const Notice& n : entries_) {
            if (n.kind != kind) continue;
            banner.entries.push_back(n.detail);
            // Overwritten on each pass, so the newest entry's detail remains: after "A" then "B",
            // entries holds both and detail is "B".
            banner.detail = n.detail;
        }
        if (banner.entries.empty()) continue;
        banner.summary = notice_summary(kind, banner.entries.size());
        out.push_back(std::move(banner));
    }
    return out;
}

}  // namespace korvi
