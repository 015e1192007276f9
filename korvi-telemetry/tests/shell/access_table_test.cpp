/*
 * Pins down which plugin commands the page may call, first as a whole table and then name by name.
 */
#include "korvi/shell/access_table.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace korvi {
namespace {

TEST(AccessTable, HoldsTheWindowsGrantPerPlugin) {
    auto table = shell_access_table();
    ASSERT_EQ(table.size(), 98u);
    // The duplicate check below compares neighbours only, so it relies on this order.
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end())
        << "a name is listed twice";

    std::map<std::string, int> per_plugin;
    for (auto name : table) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        auto bar = name.find('|');
        ASSERT_NE(bar, std::string_view::npos) << name;
        // 7 is the length of "plugin:". In "plugin:window|set_title" the bar is at 13, so
        // substr(7, 6) gives "window".
        ++per_plugin[std::string(name.substr(7, bar - 7))];
    }
    // These counts add up to the 98 above, so a name added to or taken from the table changes
    // both.
    std::map<std::string, int> expected = {
        {"app", 8},  {"dialog", 3},    {"event", 4}, {"image", 5},   {"menu", 22},   {"opener", 2},
        {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 29},
    };
    EXPECT_EQ(per_plugin, expected);
}

TEST(AccessTable, AllowsOnlyExactNamesFromTheTable) {
    for (auto name : {"plugin:window|set_title", "plugin:dialog|open", "plugin:opener|open_url",
                      "plugin:event|listen", "plugin:path|resolve_directory", "plugin:app|version"})
        EXPECT_TRUE(shell_command_allowed(name)) << name;
    // Some are near misses of a listed name: a capital letter, a trailing space, the bare prefix.
    for (auto name : {"plugin:window|show", "plugin:window|close", "plugin:window|set_size",
                      "plugin:shell|execute", "plugin:fs|read_file", "plugin:Window|set_title",
                      "plugin:window|set_title ", "dispatch", "", "plugin:"})
        EXPECT_FALSE(shell_command_allowed(name)) << name;
}

}  // namespace
}  // namespace korvi
