#include "korvi/platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace korvi {
namespace {

namespace fs = std::filesystem;

struct FakeEnv {
    std::map<std::string, std::string> vars;
    EnvLookup lookup() const {
        return [this](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
};

TEST(Folders, XdgBaseFoldersTakeOnlyAbsoluteValues) {
    FakeEnv env{{{"HOME", "/home/ann"}}};
    EXPECT_EQ(roaming_data_folder(env.lookup()), fs::path("/home/ann/.local/share"));
    EXPECT_EQ(local_data_folder(env.lookup()), fs::path("/home/ann/.cache"));
    env.vars["XDG_DATA_HOME"] = "/data";
    env.vars["XDG_CACHE_HOME"] = "relative/cache";
    EXPECT_EQ(roaming_data_folder(env.lookup()), fs::path("/data"));
    EXPECT_EQ(local_data_folder(env.lookup()), fs::path("/home/ann/.cache"));
}

TEST(Folders, UserDirsComeFromTheUserDirsFile) {
    fs::path config = fs::temp_directory_path() / ("korvi-folders-" + std::to_string(::getpid()));
    fs::create_directories(config);
    {
        std::ofstream out(config / "user-dirs.dirs");
        out << "# written by xdg-user-dirs-update\n"
            << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
            << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    }
    FakeEnv env{{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", config.string()}}};
    EXPECT_EQ(downloads_folder(env.lookup()), fs::path("/home/ann/Téléchargements"));
    EXPECT_EQ(documents_folder(env.lookup()), fs::path("/srv/docs"));
    fs::remove_all(config);

    EXPECT_EQ(downloads_folder(env.lookup()), fs::path("/home/ann/Downloads"));
    EXPECT_EQ(documents_folder(env.lookup()), fs::path("/home/ann/Documents"));
}

}  // namespace
}  // namespace korvi
