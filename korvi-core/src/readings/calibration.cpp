/*
 * Turns JSON calibration records into models that convert raw readings, keeps those models in a
 * CSV cache, and schedules the fetching of models still missing. The cache writer puts
 * to_json_text() into one CSV field and the reader passes that field back through parse(), so the
 * two must change together. The scheduler fetches nothing itself: request(), fetched() and tick()
 * return the tags whose fetch the caller must start, and the caller reports each outcome to
 * fetched(), which frees the slot. Time comes in as an argument, so a retry waits for a call of
 * tick().
 */
#include "korvi/readings/calibration.hpp"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "csv_rows.hpp"

namespace korvi {

namespace {

std::optional<double> number_at(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Shortest text that reads back to the same double; null where JSON has no number for it.
void append_json_number(std::string& out, double x) {
    // A null written here fails number_at() on the way back, so the cache reader skips a row with
    // a non-finite coefficient instead of loading it.
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    if (x == 0 && std::signbit(x)) {
        out += "-0.0";  // "-0" would read back as the integer 0 and lose the sign
        return;
    }
    char buf[32];
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the buffer is large enough and the error code needs no check.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

std::optional<CalibrationModel> CalibrationModel::parse(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    // A record without tagType is read as high range; a tagType that is not a string, or is some
    // other word, rejects the record.
    bool standard = false;
    if (auto it = value.find("tagType"); it != value.end()) {
        if (!it->is_string()) return std::nullopt;
        const auto& kind = it->get_ref<const std::string&>();
        if (kind == "standard") {
            standard = true;
        } else if (kind != "highRange") {
            return std::nullopt;
        }
    }
    if (standard) {
        auto k0 = number_at(value, "k0"), k1 = number_at(value, "k1"), k2 = number_at(value, "k2");
        if (!k0 || !k1 || !k2) return std::nullopt;
        return CalibrationModel::standard(*k0, *k1, *k2);
    }
    auto slope = number_at(value, "slope"), intercept = number_at(value, "intercept");
    if (!slope || !intercept) return std::nullopt;
    return CalibrationModel::high_range(*slope, *intercept);
}

std::string CalibrationModel::to_json_text() const {
    std::string out;
    if (const auto* s = std::get_if<Standard>(&form)) {
        out += R"({"tagType":"standard","k0":)";
        append_json_number(out, s->k0);
        out += R"(,"k1":)";
        append_json_number(out, s->k1);
        out += R"(,"k2":)";
        append_json_number(out, s->k2);
    } else {
        const auto& h = std::get<HighRange>(form);
        out += R"({"tagType":"highRange","slope":)";
        append_json_number(out, h.slope);
        out += R"(,"intercept":)";
        append_json_number(out, h.intercept);
    }
    out += '}';
    return out;
}

double CalibrationModel::apply(double raw) const {
    if (const auto* s = std::get_if<Standard>(&form))
        return s->k0 + s->k1 * raw + s->k2 * raw * raw;
    const auto& h = std::get<HighRange>(form);
    return h.slope * raw + h.intercept;
}

std::string calibration_cache_write(const CalibrationCache& models) {
    std::string out = "tag_id,json_data\n";
    for (const auto& [tag, model] : models) {
        csv::append_record(out, {tag, model.to_json_text()});
    }
    return out;
}

CalibrationCacheContents calibration_cache_read(std::string_view text) {
    CalibrationCacheContents result;
    csv::RowReader rows(text);
    bool first = true;
    while (auto row = rows.next()) {
        const bool header_row = first;
        first = false;
        // A record that parsed may still have swallowed later lines through a stray quote, so a
        // skipped one is given back from its second line on. For a broken record next() has
        // already moved the reader there.
        auto skip = [&](std::string_view reason) {
            result.skipped.push_back(fmt::format("row {}: {}", row->number, reason));
            if (row->ok) rows.resume_after_first_line();
        };
        if (!row->ok) {
            skip("unterminated quoted field");
            continue;
        }
        const auto& fields = row->fields;
        if (header_row && fields.size() >= 2 && fields[0] == "tag_id" && fields[1] == "json_data")
            continue;
        if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
        if (fields.size() < 2) {
            skip("it has no json_data field");
            continue;
        }
        if (fields[0].empty()) {
            skip("its tag_id is empty");
            continue;
        }
        auto json = nlohmann::json::parse(fields[1], nullptr, /*allow_exceptions=*/false);
        if (json.is_discarded()) {
            skip("its json_data is not JSON");
            continue;
        }
        auto model = CalibrationModel::parse(json);
        if (!model) {
            skip("its json_data is not a calibration record");
            continue;
        }
        // When a tag occurs twice the later row wins; fields after the second are ignored.
        result.models.insert_or_assign(fields[0], *model);
    }
    return result;
}

// ---- scheduler -------------------------------------------------------------------------------

TagStatus CalibrationScheduler::status(std::string_view tag) const {
    // The order decides for a tag found in several places: a known model outranks a later failed
    // fetch, and a queued tag is pending even if it is also marked failed.
    if (known_.find(tag) != known_.end()) return TagStatus::known;
    if (in_flight_.find(tag) != in_flight_.end()) return TagStatus::pending;
    for (const auto& w : waiting_) {
        if (w == tag) return TagStatus::pending;
    }
    if (failed_.find(tag) != failed_.end()) return TagStatus::failed;
    return TagStatus::unknown;
}

const CalibrationModel* CalibrationScheduler::model(std::string_view tag) const {
    auto it = known_.find(tag);
    return it == known_.end() ? nullptr : &it->second;
}

std::optional<double> CalibrationScheduler::retry_at(std::string_view tag) const {
    auto it = retry_at_.find(tag);
    if (it == retry_at_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> CalibrationScheduler::request(std::string_view tag) {
    if (status(tag) == TagStatus::unknown) {
        // asked_ counts distinct tags towards kMaxTags. A tag already in it takes no new place
        // when asked for again, while a new one past the limit is neither queued nor remembered.
        if (!asked_.contains(tag)) {
            if (asked_.size() >= kMaxTags) return {};
            asked_.emplace(tag);
        }
        waiting_.emplace_back(tag);
    }
    return pump();
}

std::vector<std::string> CalibrationScheduler::fetched(std::string_view tag,
                                                       const CalibrationOutcome& outcome,
                                                       double now) {
    // The slot is freed first so that pump() can fill it. A transient failure at now = 100 is due
    // again at 100 + kNetworkRetrySeconds; any other failure drops an older retry time, so tick()
    // does not revive the tag, and request() does not queue it while it is marked failed.
    if (auto it = in_flight_.find(tag); it != in_flight_.end()) in_flight_.erase(it);
    if (const auto* model = std::get_if<CalibrationModel>(&outcome)) {
        known_.insert_or_assign(std::string(tag), *model);
        if (auto it = retry_at_.find(tag); it != retry_at_.end()) retry_at_.erase(it);
        if (auto it = failed_.find(tag); it != failed_.end()) failed_.erase(it);
    } else {
        failed_.emplace(tag);
        if (std::get<CalibrationFailure>(outcome).transient) {
            retry_at_.insert_or_assign(std::string(tag), now + kNetworkRetrySeconds);
        } else if (auto it = retry_at_.find(tag); it != retry_at_.end()) {
            retry_at_.erase(it);
        }
    }
    return pump();
}

std::vector<std::string> CalibrationScheduler::tick(double now) {
    for (auto it = retry_at_.begin(); it != retry_at_.end();) {
        if (it->second <= now) {
            // The failure mark has to go before status() is asked, which would otherwise still
            // answer failed; the tag would then lose its retry time without being queued.
            if (auto f = failed_.find(it->first); f != failed_.end()) failed_.erase(f);
            // A tag answered meanwhile or already asked for again needs no second fetch.
            if (status(it->first) == TagStatus::unknown) waiting_.push_back(it->first);
            it = retry_at_.erase(it);
        } else {
            ++it;
        }
    }
    return pump();
}

std::vector<std::string> CalibrationScheduler::pump() {
    std::vector<std::string> start;
    // "At most 5 in flight" is the condition for starting one more, so 6 run at once.
    while (in_flight_.size() < kMaxInFlight && !waiting_.empty()) {
        std::string tag = std::move(waiting_.front());
        waiting_.pop_front();
        // A tag may have been answered while it waited, and insert() refuses one already in
        // flight, so a tag queued twice is not fetched twice at once.
        if (known_.find(tag) != known_.end()) continue;
        if (!in_flight_.insert(tag).second) continue;
        start.push_back(std::move(tag));
    }
    return start;
}

}  // namespace korvi
