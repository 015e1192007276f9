// The page's files as the executable carries them: Brotli streams found by exact URL path,
// decompressed only when served, every response under the production security policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvi {

inline constexpr std::string_view kPageShellPath = "/index.html";

// One embedded file. `brotli` is one raw Brotli stream; `size` its decompressed length.
struct AssetEntry {
    std::string_view path;
    std::string_view brotli;
    std::size_t size = 0;
};

// What the build step emits: entries sorted by path, and the digests ('sha256-…' sources)
// of the page shell's inline scripts (none when it has none).
struct AssetBundle {
    std::span<const AssetEntry> entries;
    std::span<const std::string_view> page_script_digests;
};

// One response to the window.
struct ServedAsset {
    int status = 200;
    std::string path;  // the asset actually served ("/index.html" for a miss)
    std::string content_type;
    std::string security_policy;
    std::string body;
};

class AssetTable {
  public:
    explicit AssetTable(AssetBundle bundle) : bundle_(bundle) {}

    // The entry whose path equals `path` exactly, case included; lookups allocate nothing.
    const AssetEntry* find(std::string_view path) const;
    // The decompressed bytes, or none for a miss or a stream that does not decode.
    std::optional<std::string> get(std::string_view path) const;
    // The digests added to script-src when `path` is served: only the page shell has any.
    std::span<const std::string_view> script_digests(std::string_view path) const;
    // The response for a request path; a miss is answered with the page shell.
    ServedAsset serve(std::string_view path) const;

    std::span<const AssetEntry> entries() const { return bundle_.entries; }

  private:
    AssetBundle bundle_;
};

// The content type by the file's extension; unknown ones are plain bytes.
std::string_view content_type_for(std::string_view path);

// The production policy, with `script_digests` added to script-src.
std::string security_policy(std::span<const std::string_view> script_digests = {});

// The files the program was built with (the page, or the placeholder page while the page
// has no build of its own). Defined by the generated asset table.
AssetBundle embedded_assets();

}  // namespace korvi
