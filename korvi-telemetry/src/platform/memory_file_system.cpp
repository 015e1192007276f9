#include "korvi/platform/memory_file_system.hpp"

#include <algorithm>

namespace korvi {
namespace {

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool in_folder(const std::string& path, const std::string& folder) {
    return parent_of(path) == folder;
}

}  // namespace

class MemoryFileSystem::File final : public WritableFile {
  public:
    File(MemoryFileSystem& fs, std::string path, std::shared_ptr<Node> node)
        : fs_(fs), path_(std::move(path)), node_(std::move(node)) {}

    Status append(std::string_view bytes) override {
        std::lock_guard lock(fs_.mutex_);
        if (auto s = fs_.step("append " + path_); !s) return s;
        node_->data.append(bytes);
        return {};
    }
    Status sync() override {
        std::lock_guard lock(fs_.mutex_);
        if (auto s = fs_.step("sync " + path_); !s) return s;
        node_->synced = node_->data;
        return {};
    }
    Status close() override {
        std::lock_guard lock(fs_.mutex_);
        return fs_.step("close " + path_);
    }

  private:
    MemoryFileSystem& fs_;
    std::string path_;
    std::shared_ptr<Node> node_;
};

Status MemoryFileSystem::step(const std::string& what) {
    if (dead_) return error("the disk is gone");
    ++steps_;
    log_.push_back(what);
    if (fault_ && fault_->step == steps_) {
        if (fault_->power_loss) dead_ = true;
        return error(fault_->reason);
    }
    return {};
}

void MemoryFileSystem::put(const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    auto node = std::make_shared<Node>(Node{content, content});
    entries_[path] = node;
    durable_[path] = node;
}

void MemoryFileSystem::inject(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = std::move(fault);
}

std::map<std::string, std::string> MemoryFileSystem::after_power_loss() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [path, node] : durable_) out[path] = node->synced;
    return out;
}

std::map<std::string, std::string> MemoryFileSystem::visible() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [path, node] : entries_) out[path] = node->data;
    return out;
}

std::vector<std::string> MemoryFileSystem::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t MemoryFileSystem::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

Result<std::optional<std::unique_ptr<WritableFile>>> MemoryFileSystem::create_exclusive(
    const std::string& path, FileAccess access) {
    std::lock_guard lock(mutex_);
    if (entries_.count(path)) return std::optional<std::unique_ptr<WritableFile>>{};
    if (auto s = step("create " + path); !s) return Error{s.error()};
    auto node = std::make_shared<Node>();
    node->access = access;
    entries_[path] = node;
    return std::optional<std::unique_ptr<WritableFile>>{std::make_unique<File>(*this, path, node)};
}

Status MemoryFileSystem::rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    if (auto s = step("rename " + from + " " + to); !s) return s;
    auto it = entries_.find(from);
    if (it == entries_.end()) return error("No such file or directory");
    entries_[to] = it->second;
    entries_.erase(from);
    return {};
}

Status MemoryFileSystem::sync_folder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    if (auto s = step("sync_folder " + folder); !s) return s;
    std::erase_if(durable_, [&](const auto& e) { return in_folder(e.first, folder); });
    for (const auto& [path, node] : entries_)
        if (in_folder(path, folder)) durable_[path] = node;
    return {};
}

Status MemoryFileSystem::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto s = step("remove " + path); !s) return s;
    if (!entries_.erase(path)) return error("No such file or directory");
    return {};
}

Result<std::string> MemoryFileSystem::read_file(const std::string& path, std::size_t max_bytes) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return error("No such file or directory");
    if (it->second->data.size() > max_bytes) return error(too_large_reason(max_bytes));
    return it->second->data;
}

Result<std::vector<std::string>> MemoryFileSystem::list(const std::string& folder) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [path, node] : entries_)
        if (in_folder(path, folder)) names.push_back(path.substr(path.find_last_of('/') + 1));
    return names;
}

std::optional<FileAccess> MemoryFileSystem::access_of(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return it->second->access;
}

bool MemoryFileSystem::exists(const std::string& path) {
    std::lock_guard lock(mutex_);
    return entries_.count(path) > 0;
}

}  // namespace korvi
