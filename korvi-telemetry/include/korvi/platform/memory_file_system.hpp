// An in-memory file system for tests: it logs each step, can fail one step, and can lose power
// at a chosen step to show what a disk would hold afterwards.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvi/platform/file_system.hpp"

namespace korvi {

class MemoryFileSystem final : public FileSystem {
  public:
    // Each mutating call is one step, counted from 1: create, append, sync, close, rename,
    // sync_folder, remove.
    struct Fault {
        std::size_t step = 0;
        bool power_loss = false;  // true: this step and all later ones fail; false: only this one
        std::string reason = "injected failure";
    };

    MemoryFileSystem() = default;

    // Puts a file in place as if it had been on the disk for long (durable).
    void put(const std::string& path, std::string content);
    void inject(Fault fault);
    // What the disk holds after a power loss now: durable names with their flushed content.
    std::map<std::string, std::string> after_power_loss() const;
    // What a reader of the folders sees now.
    std::map<std::string, std::string> visible() const;
    std::vector<std::string> log() const;
    std::size_t steps() const;

    Result<std::optional<std::unique_ptr<WritableFile>>> create_exclusive(
        const std::string& path, FileAccess access = FileAccess::shared) override;
    // The access a file was created with.
    std::optional<FileAccess> access_of(const std::string& path) const;
    Status rename(const std::string& from, const std::string& to) override;
    Status sync_folder(const std::string& folder) override;
    Status remove(const std::string& path) override;
    Result<std::string> read_file(const std::string& path, std::size_t max_bytes) override;
    Result<std::vector<std::string>> list(const std::string& folder) override;
    bool exists(const std::string& path) override;

    struct Node {
        std::string data;    // what readers see
        std::string synced;  // what a power loss leaves
        FileAccess access = FileAccess::shared;
    };

  private:
    class File;
    friend class File;
    Status step(const std::string& what);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Node>> entries_;  // the names readers see
    std::map<std::string, std::shared_ptr<Node>> durable_;  // the names a power loss leaves
    std::vector<std::string> log_;
    std::size_t steps_ = 0;
    std::optional<Fault> fault_;
    bool dead_ = false;
};

}  // namespace korvi
