#include <atomic>

#include <fmt/format.h>

#include "korvi/platform/file_system.hpp"

namespace korvi {
namespace {

// Counts every call of the process; only grows. A name that is taken already (another copy of
// the program, or a leftover of a crash) makes the save draw the next number.
std::atomic<std::uint64_t> g_save_counter{0};

// Give up on finding a free temporary name after this many taken ones.
constexpr int kMaxNameAttempts = 1000;

std::size_t last_separator(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string folder_of(const std::string& path) {
    auto cut = last_separator(path);
    if (cut == 0) return ".";
    if (cut == 1) return "/";
    return path.substr(0, cut - 1);
}

// The last component as text; invalid UTF-8 becomes U+FFFD so the name stays printable.
std::string last_component(const std::string& path) {
    std::string_view name = std::string_view(path).substr(last_separator(path));
    if (name == "." || name == "..") return {};
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        auto c = static_cast<unsigned char>(name[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len != 0 && i + len <= name.size();
        for (std::size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        if (valid && len > 1) {
            std::uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (valid) {
            out.append(name.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string saving_path(const std::string& target, std::uint64_t n) {
    return target.substr(0, last_separator(target)) +
           fmt::format(".{}.{}.saving", last_component(target), n);
}

Status save_atomically(FileSystem& fs, const std::string& target, std::string_view bytes,
                       FileAccess access) {
    std::string temp;
    std::unique_ptr<WritableFile> file;
    for (int attempt = 0; !file; ++attempt) {
        if (attempt == kMaxNameAttempts)
            return error(fmt::format("no free temporary name beside {}", target));
        temp = saving_path(target, g_save_counter.fetch_add(1));
        auto created = fs.create_exclusive(temp, access);
        if (!created) return Error{created.error()};
        if (*created) file = std::move(**created);
    }

    auto fail = [&](const std::string& reason) -> Status {
        if (file) (void)file->close();
        (void)fs.remove(temp);
        return error(reason);
    };

    // The content must be on the disk before the name points at it: a rename that reaches the
    // disk first would leave an empty or torn file under the target after a power loss.
    if (auto s = file->append(bytes); !s) return fail(s.error());
    if (auto s = file->sync(); !s) return fail(s.error());
    auto closed = file->close();
    file.reset();
    if (!closed) return fail(closed.error());
    if (auto s = fs.rename(temp, target); !s) return fail(s.error());
    // The rename itself is safe only once the folder's entry is flushed. The new content is in
    // place for every reader by now, so a failure here is reported but nothing is undone.
    if (auto s = fs.sync_folder(folder_of(target)); !s) return error(s.error());
    return {};
}

}  // namespace korvi
