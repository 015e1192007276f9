#include "korvi/platform/opener.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/support/dbus_mock.hpp"
#include "runtime/support/runtime_run.hpp"

namespace korvi {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Argv = std::vector<std::string>;

TEST(OpenerSchemes, OnlyWebMailAndPhoneAddresses) {
    const struct {
        const char* text;
        bool allowed;
    } cases[] = {
        {"https://example.com/a", true},
        {"HTTP://example.com", true},
        {"mailto:a@b.c", true},
        {"tel:+4912345", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://host/share", false},
        {"/home/u/file.csv", false},
        {"", false},
        {"https", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allowed_url_scheme(c.text), c.allowed) << c.text;
}

class Reveal : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::PrivateBus bus;  // no file manager on it unless a test adds one
    Argv spawned;
    OpenerEnv env{bus.address(), [this](const Argv& argv) -> Status {
                      spawned = argv;
                      return {};
                  }};
};

TEST_F(Reveal, AFolderOpensInTheFileManager) {
    ASSERT_TRUE(reveal_or_open(dir.path().string(), env));
    EXPECT_THAT(spawned, ElementsAre("xdg-open", dir.path().string()));
}

TEST_F(Reveal, AFileOpensItsFolderWhenNoFileManagerAnswers) {
    const auto file = dir.path() / "run.csv";
    std::ofstream(file) << "x";
    ASSERT_TRUE(reveal_or_open(file.string(), env));
    EXPECT_THAT(spawned, ElementsAre("xdg-open", dir.path().string()));
}

TEST_F(Reveal, AFileIsShownSelectedByTheFileManager) {
    auto manager =
        test::DbusMock::bare(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1");
    manager->add_method("org.freedesktop.FileManager1", "ShowItems", "ass");
    const auto file = dir.path() / "a run, 100%.csv";
    std::ofstream(file) << "x";
    ASSERT_TRUE(reveal_or_open(file.string(), env));
    EXPECT_THAT(spawned, IsEmpty());
    const std::string uri = "file://" + dir.path().string() + "/a%20run%2C%20100%25.csv";
    EXPECT_THAT(manager->calls(), ElementsAre("ShowItems " + uri));
}

TEST_F(Reveal, AddressesPassTheSchemeRuleAsOneArgument) {
    ASSERT_TRUE(reveal_or_open("https://example.com/?a=1&b=$(reboot)", env));
    EXPECT_THAT(spawned, ElementsAre("xdg-open", "https://example.com/?a=1&b=$(reboot)"));
    spawned.clear();
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "vnc://host"}) {
        EXPECT_FALSE(reveal_or_open(refused, env)) << refused;
    }
    EXPECT_FALSE(reveal_or_open((dir.path() / "missing.csv").string(), env));
    EXPECT_THAT(spawned, IsEmpty());
}

TEST(SpawnDetached, StartsAProgramWithoutAShell) {
    test::TempDir dir;
    const auto marker = dir.path() / "a b;c";
    ASSERT_TRUE(spawn_detached({"touch", marker.string()}));
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(spawn_detached({"/nonexistent/korvi-opener"}));
}

}  // namespace
}  // namespace korvi
