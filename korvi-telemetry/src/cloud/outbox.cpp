#include "korvi/cloud/outbox.hpp"

#include <filesystem>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "korvi/cloud/item.hpp"
#include "korvi/common/text.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxItemBytes = std::size_t{1} << 30;

// The listing rule: entries in the order the system gives them; a folder that cannot be
// listed has none, an entry that cannot be read is skipped.
std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path());
    }
    return out;
}

std::string name_text(const fs::path& p) {
    return text::lossy_utf8(p.filename().string());
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);  // follows links
}

std::optional<items::Upload> read_upload(const std::string& item_path) {
    auto bytes = system_file_system().read_file(item_path, kMaxItemBytes);
    if (!bytes) return std::nullopt;
    auto item = Item::from_json(*bytes);
    if (!item) return std::nullopt;
    if (auto* upload = std::get_if<items::Upload>(&item->value)) return *upload;
    return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.ends_with(end);
}

}  // namespace

std::optional<std::string> outbox_folder(const std::optional<std::string>& cloud_folder) {
    if (!cloud_folder) return std::nullopt;
    return *cloud_folder + "/outbox";
}

std::optional<std::uint64_t> outbox_seq_from_name(std::string_view name) {
    if (!text::is_valid_utf8(name)) return std::nullopt;
    name = name.substr(0, name.find('.'));
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char ch : name) {
        if (ch < '0' || ch > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(ch - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string outbox_file_name(std::uint64_t n, std::string_view ending) {
    return fmt::format("{:016}{}", n, ending);
}

OutboxSurvey pending_accounts(const std::string& outbox, SharedSyncState& shared) {
    std::set<std::string> sendable_accounts;
    {
        std::lock_guard lock(shared.mutex);
        for (const auto& [uid, token] : shared.state.credentials)
            if (!shared.state.refused.count(uid)) sendable_accounts.insert(uid);
    }
    OutboxSurvey survey;
    std::string best_name;
    for (const auto& account : entries_of(outbox)) {
        std::string name = name_text(account);
        if (name == kFailedFolder || !is_folder(account)) continue;
        bool sendable = sendable_accounts.count(name) > 0;
        for (const auto& file : entries_of(account)) {
            std::string fname = name_text(file);
            if (!ends_with(fname, ".json")) continue;
            ++survey.total;
            if (!sendable) continue;
            ++survey.sendable;
            if (!survey.next || fname < best_name) {
                best_name = fname;
                survey.next = OutboxNext{name, (account / file.filename()).string()};
            }
        }
    }
    return survey;
}

void discard_item(const std::string& item_path) {
    std::error_code ec;
    if (auto upload = read_upload(item_path))
        fs::remove(fs::path(item_path).parent_path() / upload->blob, ec);
    fs::remove(item_path, ec);
}

void move_item_to_failed(const std::string& outbox, const std::string& item_path) {
    std::error_code ec;
    fs::path item(item_path);
    fs::path target = fs::path(outbox) / kFailedFolder / item.parent_path().filename();
    fs::create_directories(target, ec);
    if (auto upload = read_upload(item_path))
        fs::rename(item.parent_path() / upload->blob, target / upload->blob, ec);
    fs::rename(item, target / item.filename(), ec);
}

void forget_idle_accounts(const std::string& outbox, SharedSyncState& shared,
                          const std::atomic<std::uint32_t>& queued) {
    std::lock_guard lock(shared.mutex);
    if (queued.load() != 0) return;
    auto& state = shared.state;
    std::vector<std::string> idle;
    for (const auto& [uid, token] : state.credentials) {
        if (state.current && *state.current == uid) continue;
        std::error_code ec;
        fs::directory_iterator it(fs::path(outbox) / uid, ec);
        if (ec || it == fs::directory_iterator()) idle.push_back(uid);
    }
    if (idle.empty()) return;
    for (const auto& uid : idle) {
        state.credentials.erase(uid);
        state.id_tokens.erase(uid);
        std::error_code ec;
        fs::remove(fs::path(outbox) / uid, ec);  // only an empty folder goes
    }
    shared.save_credentials_locked();
}

std::uint64_t restore_outbox(const std::string& outbox) {
    const fs::path root(outbox);
    for (const auto& account : entries_of(root / kFailedFolder)) {
        std::error_code ec;
        fs::path back = root / account.filename();
        fs::create_directories(back, ec);
        for (const auto& file : entries_of(account)) fs::rename(file, back / file.filename(), ec);
        fs::remove(account, ec);
    }

    std::uint64_t largest = 0;
    bool any = false;
    for (const auto& folder : entries_of(root)) {
        if (!is_folder(folder)) continue;
        for (const auto& file : entries_of(folder)) {
            if (auto n = outbox_seq_from_name(file.filename().string())) {
                largest = std::max(largest, *n);
                any = true;
            }
        }
    }

    // A crash mid-job can leave a temporary file, or a blob whose Item was never written; such
    // a job was not kept, and its leftovers would only keep the folder from ever emptying.
    for (const auto& folder : entries_of(root)) {
        if (name_text(folder) == kFailedFolder || !is_folder(folder)) continue;
        std::set<std::string> names;
        for (const auto& file : entries_of(folder)) names.insert(file.filename().string());
        for (const auto& name : names) {
            std::error_code ec;
            if (name.starts_with(".") && name.ends_with(".saving")) {
                fs::remove(folder / name, ec);
            } else if (name.ends_with(".csv.gz")) {
                std::string item = name.substr(0, name.size() - 7) + ".json";
                if (!names.count(item)) fs::remove(folder / name, ec);
            }
        }
    }
    if (!any || largest == UINT64_MAX) return any ? largest : 1;
    return largest + 1;
}

}  // namespace korvi
