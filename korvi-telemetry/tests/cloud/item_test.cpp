#include "korvi/cloud/item.hpp"

#include <gtest/gtest.h>

namespace korvi {
namespace {

using nlohmann::json;

TEST(OutboxItem, EveryKindRoundTrips) {
    const std::string odd = "q\"b\\s\x01 \xC3\xA9";
    const Item all[] = {
        Item{items::Patch{odd, json{{"z", 1}, {"a", {1, 2}}}}},
        Item{items::Put{"live/u/r/chunks/000007", json(nullptr)}},
        Item{items::Delete{odd}},
        Item{items::EndLive{"live/u/r", "recordings/u/r/status"}},
        Item{items::Upload{"users/u/recordings/r/data.csv.gz", "0000000000000003.csv.gz",
                           "recordings/u/r", json{{"name", odd}}}},
        Item{items::DeleteProject{"users/u/recordings/r/data.csv.gz",
                                  {"live/u/r", "recordings/u/r"}}},
        Item{items::Preview{"users/u/recordingPreviews/r",
                            json{{"preview", {{"mapValue", json::object()}}}}}},
    };
    for (const auto& item : all) {
        std::string bytes = item.serialize();
        EXPECT_EQ(bytes.find('\n'), std::string::npos);
        EXPECT_EQ(bytes.back(), '}');
        auto back = Item::from_json(bytes);
        ASSERT_TRUE(back.ok()) << bytes << ": " << back.error();
        EXPECT_EQ(*back, item) << bytes;
    }
}

TEST(OutboxItem, ExactForms) {
    EXPECT_EQ(
        (Item{items::DeleteProject{"users/U/recordings/R/data.csv.gz",
                                   {"live/U/R", "recordings/U/R"}}})
            .serialize(),
        R"({"kind":"delete_project","object":"users/U/recordings/R/data.csv.gz","paths":["live/U/R","recordings/U/R"]})");
    EXPECT_EQ((Item{items::Patch{"p", json{{"b", 1}, {"a", 2}}}}).serialize(),
              R"({"kind":"patch","path":"p","body":{"a":2,"b":1}})");
}

TEST(OutboxItem, ReadingRules) {
    EXPECT_EQ(Item::from_json(R"({"path":"a","kind":"delete"})").value_or(Item{}),
              (Item{items::Delete{"a"}}));
    EXPECT_EQ(Item::from_json(R"({"kind":"delete","path":"a","extra":1})").value_or(Item{}),
              (Item{items::Delete{"a"}}));
    EXPECT_EQ(Item::from_json("{\"kind\":\"put\",\"path\":\"a\",\"body\":null}\n").value_or(Item{}),
              (Item{items::Put{"a", nullptr}}));
    EXPECT_EQ(Item::from_json(R"(["delete","a"])").value_or(Item{}), (Item{items::Delete{"a"}}));

    struct Bad {
        const char* text;
        const char* error;  // the start of the message
    };
    for (const auto& b : {
             Bad{R"({"kind":"put","path":"a"})", "missing field `body`"},
             Bad{R"({"kind":"rename","path":"a"})",
                 "unknown variant `rename`, expected one of `patch`, `put`, `delete`, `end_live`, "
                 "`upload`, "
                 "`delete_project`, `preview`"},
             Bad{R"({"kind":"patch","kind":"put"})", "duplicate field `kind`"},
             Bad{R"({"kind":"delete","path":"a","path":"b"})", "duplicate field `path`"},
             Bad{R"({"kind":"end_live","path":"a","status":5})",
                 "invalid type: integer `5`, expected a string"},
             Bad{R"({})", "missing field `kind`"},
             Bad{R"([])", "missing field `kind`"},
             Bad{R"("delete")",
                 "invalid type: string \"delete\", expected internally tagged enum Item"},
             Bad{R"({"kind":"delete_project","object":"o","paths":[1]})",
                 "invalid type: integer `1`"},
         }) {
        auto r = Item::from_json(b.text);
        ASSERT_FALSE(r.ok()) << b.text;
        EXPECT_EQ(r.error().substr(0, std::string_view(b.error).size()), b.error) << r.error();
    }
    EXPECT_FALSE(
        Item::from_json(R"({"kind":"delete","path":"a"}{"kind":"delete","path":"a"})").ok());
    EXPECT_FALSE(Item::from_json("").ok());
}

}  // namespace
}  // namespace korvi
