/*
 * Checks how embedded page files are found, decompressed and served, and with which headers. Most
 * tests use a four-file table that the fixture compresses from texts in memory, so the expected
 * bytes are at hand. Each test builds its AssetTable from the fixture's entries when it needs one
 * and can alter an entry before that. The last test compares the table generated by the build with
 * the folder it came from, in both directions.
 */
#include "korvi/shell/assets.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace korvi {
namespace {

namespace fs = std::filesystem;

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    // Goes in as the room available and comes back as the bytes written, which is what the buffer
    // is cut to.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A small table like the generated one: sorted paths, one stream each.
class SmallTable : public ::testing::Test {
  protected:
    SmallTable() {
        // All streams are made before the first entry refers to one, so the vector no longer grows
        // and moves its strings by then.
        for (auto& [path, text] : files) streams.push_back(brotli(text));
        for (std::size_t i = 0; i < files.size(); ++i)
            entries.push_back({files[i].first, streams[i], files[i].second.size()});
    }
    AssetTable table() const { return AssetTable({entries, digests}); }

    // Not in path order on purpose of the sort in SetUp: the .js file stands before the .css one.
    // The model's text gives its length, 16, because it holds zero bytes and a plain literal would
    // end at the first, after five bytes.
    std::vector<std::pair<std::string, std::string>> files = {
        {"/assets/index-abc.js", "console.log('page');"},
        {"/assets/index-abc.css", "body{margin:0}"},
        {"/index.html", "<!doctype html><title>KORVI Vovuduviv</title>"},
        {"/models/korvi-4.glb", std::string("glTF\x02\0\0\0binary\0\xff", 16)},
    };
    std::vector<std::string> streams;
    std::vector<AssetEntry> entries;
    std::vector<std::string_view> digests = {"'sha256-AAAA'", "'sha256-BBBB'"};

    void SetUp() override {
        // Only the entries are sorted; `files` keeps its order, so files[2] stays the page shell
        // for the tests.
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path < b.path; });
    }
};

TEST_F(SmallTable, EveryPathGivesExactlyItsBytes) {
    auto assets = table();
    for (auto& [path, text] : files) {
        auto served = assets.serve(path);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.path, path);
        EXPECT_EQ(served.body, text) << path;
        EXPECT_EQ(assets.get(path), text);
    }
}

TEST_F(SmallTable, AnyOtherPathGivesThePageShell) {
    auto assets = table();
    // Paths are matched byte for byte: another case, a trailing slash, a query or an escaped
    // letter makes a different path. "/%69ndex.html" would decode to "/index.html" but is not
    // found.
    for (auto path : {"/", "/project/42", "/INDEX.HTML", "/Index.html", "/assets/INDEX-ABC.JS",
                      "/index.html/", "/assets/", "", "/models/korvi-4.glb?x", "/%69ndex.html"}) {
        // find() reports the miss, while serve() answers the same path with the page shell and
        // status 200.
        EXPECT_EQ(assets.find(path), nullptr) << path;
        auto served = assets.serve(path);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.path, "/index.html") << path;
        EXPECT_EQ(served.body, files[2].second);
        EXPECT_EQ(served.content_type, "text/html; charset=utf-8");
    }
}

TEST_F(SmallTable, OnlyThePageShellCarriesTheScriptDigests) {
    auto assets = table();
    auto page = assets.serve("/index.html").security_policy;
    EXPECT_NE(page.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-AAAA' 'sha256-BBBB'; "),
              std::string::npos)
        << page;
    // An unknown path is answered with the page shell, so it has to carry the same digests for the
    // shell's scripts to run.
    EXPECT_EQ(assets.serve("/unknown").security_policy, page);
    for (auto path : {"/assets/index-abc.js", "/assets/index-abc.css", "/models/korvi-4.glb"}) {
        auto policy = assets.serve(path).security_policy;
        // Other files get the plain policy, the one without digests.
        EXPECT_EQ(policy, security_policy()) << path;
        EXPECT_EQ(policy.find("sha256"), std::string::npos);
    }
}

TEST_F(SmallTable, AStreamThatDoesNotDecodeIsNoAnswer) {
    // After the sort this is the .css entry. Its path is still in the table, so the empty answer
    // comes from the decoding and not from the lookup.
    entries[0].brotli = "not brotli at all";
    EXPECT_EQ(table().get(entries[0].path), std::nullopt);
}

TEST(SecurityPolicy, IsTheProductionPolicyInOrder) {
    // Compares the whole text, so the order of the directives and the spacing between them count
    // too.
    EXPECT_EQ(security_policy(),
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
              "'unsafe-inline'; "
              "font-src 'self' data:; img-src 'self' data: https://*.googleusercontent.com; "
              "connect-src 'self' ipc:");
}

TEST(ContentTypes, FollowTheExtension) {
    // The last three have no usable extension: no dot at all, a name that is nothing but ".js",
    // and a dot that belongs to the folder.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-CLsIYOuV.js", "text/javascript; charset=utf-8"},
        {"/assets/index-DomjEgzk.css", "text/css; charset=utf-8"},
        {"/assets/korvira-C4ewUNBb.svg", "image/svg+xml"},
        {"/models/korvi-96.glb", "model/gltf-binary"},
        {"/assets/red-hat-text-latin-400-normal-CU14VBGs.woff2", "font/woff2"},
        {"/assets/red-hat-text-latin-400-normal-CU14VBGs.woff", "font/woff"},
        {"/assets/readme", "application/octet-stream"},
        {"/assets/.js", "application/octet-stream"},
        {"/assets.js/file", "application/octet-stream"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

std::string read_file(const fs::path& path) {
    // Binary mode keeps the bytes as they are on disk, with no line-end conversion.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table the build generated from the window test's page folder.
TEST(EmbeddedAssets, TheGeneratedTableHoldsEveryFileOfItsFolderExactly) {
    fs::path root = fs::path(KORVI_SOURCE_DIR) / "korvi-telemetry/tests/shell/page";
    AssetTable assets(embedded_assets());
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Table paths start with a slash and use forward slashes, so assets/a.js under the root
        // becomes "/assets/a.js".
        std::string path = "/" + fs::relative(entry.path(), root).generic_string();
        auto bytes = assets.get(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, read_file(entry.path())) << path;
    }
    // The loop only shows that each file is in the table; the equal count shows that the table
    // holds nothing more.
    EXPECT_EQ(assets.entries().size(), files);
    EXPECT_TRUE(std::is_sorted(assets.entries().begin(), assets.entries().end(),
                               [](auto& a, auto& b) { return a.path < b.path; }));
    // The test page has no inline script, so the policy gains no digest.
    EXPECT_TRUE(embedded_assets().page_script_digests.empty());
    EXPECT_EQ(assets.serve("/index.html").security_policy, security_policy());
}

}  // namespace
}  // namespace korvi
