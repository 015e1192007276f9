// The build step that turns the page's folder into the asset table.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace korvi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EmbedAssets : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::path(KORVI_BINARY_DIR) / "test-artifacts" / "shell" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir / "page" / "assets");
    }
    void write(const fs::path& relative, const std::string& text) {
        std::ofstream(dir / "page" / relative, std::ios::binary) << text;
    }
    // Runs the tool; its output file's text, or none when it failed.
    std::optional<std::string> run() {
        fs::path tool = fs::path(KORVI_BINARY_DIR) / "korvi-telemetry" / "korvi_embed_assets";
        testing::ChildProcess child(
            {tool.string(), (dir / "table.cpp").string(), (dir / "page").string()}, {}, 1,
            (dir / "tool.log").string());
        auto code = child.wait(30s);
        if (code != 0) return std::nullopt;
        std::ifstream in(dir / "table.cpp");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    fs::path dir;
};

TEST_F(EmbedAssets, RecordsTheDigestsOfThePageShellsInlineScriptsOnly) {
    write("index.html",
          "<!doctype html><script>console.log(1)</script>\n"
          "<SCRIPT type=\"module\" crossorigin src=\"/assets/a.js\"></SCRIPT>\n"
          "<script type=\"module\">\n  window.x = \"<\\/b>\";\n</script>");
    write("assets/a.js", "<script>not a page shell</script>");
    auto table = run();
    ASSERT_TRUE(table);
    EXPECT_NE(table->find("'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='"),
              std::string::npos);
    EXPECT_NE(table->find("'sha256-76RaXIEJdYenoSYGglIFfTi3HOXzl8rQOCBpZM1LMVk='"),
              std::string::npos);
    EXPECT_NE(table->find("kDigests, 2)"), std::string::npos) << "exactly the two inline scripts";
}

TEST_F(EmbedAssets, APageShellWithoutInlineScriptsRecordsNone) {
    write("index.html", "<!doctype html><script type=\"module\" src=\"/assets/a.js\"></script>");
    write("assets/a.js", "export {};");
    auto table = run();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->find("sha256-"), std::string::npos);
    EXPECT_NE(table->find("kDigests, 0)"), std::string::npos);
    // Sorted by path, as the binary search needs.
    EXPECT_LT(table->find("assets"), table->find("index"));
}

TEST_F(EmbedAssets, AnEmptyFolderIsAnError) {
    EXPECT_FALSE(run());
}

}  // namespace
}  // namespace korvi
