#include "records/csv_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace korvi {
namespace {

using ::testing::ElementsAre;

std::vector<std::vector<std::string>> records(std::string_view text) {
    CsvReader reader(text);
    std::vector<std::vector<std::string>> out;
    std::vector<std::string_view> cells;
    while (reader.next(cells)) out.emplace_back(cells.begin(), cells.end());
    EXPECT_EQ(reader.error(), "");
    return out;
}

// Cells of every length around the eight bytes read at once, each end in every position of
// such a word: a lone CR belongs to the cell, a CR before LF or at the text's end ends it.
TEST(CsvReader, CellEndsAtEveryPositionOfAWord) {
    for (std::size_t len = 0; len <= 19; ++len) {
        for (std::size_t cr = 0; cr <= len; ++cr) {
            std::string cell(len, 'x');
            for (std::size_t i = 0; i < len; ++i) cell[i] = static_cast<char>('a' + i);
            if (cr < len) cell[cr] = '\r';
            if (!cell.empty() && cell.front() == '\r') continue;  // a record may not begin so
            SCOPED_TRACE(::testing::Message() << "length " << len << ", CR at " << cr);
            const std::string text = cell + "," + cell + "\r\n" + cell + ",z\n" + cell;
            const auto got = records(text);
            std::vector<std::vector<std::string>> expected{{cell, cell}, {cell, "z"}};
            if (!cell.empty()) {
                // At the text's end a final CR ends the cell instead of belonging to it.
                expected.push_back({cell.back() == '\r' ? cell.substr(0, len - 1) : cell});
            }
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(CsvReader, QuotedAndPlainCellsTogether) {
    EXPECT_THAT(records("12345.678,25.1234,\"a,b\"\"c\",long cell with spaces\r\n,\n"),
                ElementsAre(ElementsAre("12345.678", "25.1234", "a,b\"c", "long cell with spaces"),
                            ElementsAre("", "")));
}

}  // namespace
}  // namespace korvi
