/*
 * Feeds raw bytes to a ReaderLineParser and compares the typed lines it returns: samples, status
 * lines, error lines and info records. The parser carries two things from one feed to the next,
 * the bytes of an unfinished line and the text of an unfinished JSON reply. Tests that keep one
 * parser over several feeds therefore depend on the order of their calls, while feed() and
 * sample_of() start from a fresh parser. Expected lists are built with the small helpers and
 * compared as whole values.
 */
#include "korvi/protocol/reader_line.hpp"

#include <gtest/gtest.h>

#include "protocol/printers.hpp"

#include <optional>
#include <string>

namespace korvi {
namespace {

using json = nlohmann::json;

// The parser dies on return, so bytes after the last newline are lost. Input must end in a newline
// for its last line to show up.
std::vector<ReaderLine> feed(std::string_view bytes) {
    ReaderLineParser parser;
    return parser.feed(bytes);
}

// The single sample a line yields, or none when it yields anything else.
std::optional<Sample> sample_of(std::string_view line) {
    // A refused line gives an empty list and a status, error or info line gives another type. Both
    // end as nullopt, so the table below can't tell them apart.
    const auto lines = feed(std::string(line) + "\n");
    if (lines.size() != 1 || !lines[0].is<Sample>()) return std::nullopt;
    return *lines[0].get_if<Sample>();
}

// The text is given with its leading "#", which the parser keeps. error_line() takes its text
// without the "!", which the parser strips.
ReaderLine status(std::string text) {
    return StatusLine{std::move(text)};
}
ReaderLine error_line(std::string text) {
    return ErrorLine{std::move(text)};
}
// The record is compared as parsed JSON, so spacing and key order in the expected text don't
// matter.
ReaderLine info(const char* text) {
    return InfoLine{json::parse(text)};
}

TEST(ReaderLineParser, DataLineSplitAnywhereGivesOneSampleOnTheNewline) {
    const std::string bytes = "0, 3, 21.5, IR_AVG\r\n";
    // Sample lists tag, first number, value, channel, while the line carries first number,
    // channel, value, tag. So "0, 3, 21.5, IR_AVG" becomes {"IR_AVG", 0, 21.5, 3}.
    const ReaderLine expected = Sample{"IR_AVG", 0, 21.5, 3};
    // The cuts include both ends, where one of the two reads is empty, and the gap between \r and
    // \n. A \r alone must not finish the line, so just the last cut, after the \n, gives the
    // sample in the first read.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ReaderLineParser parser;
        const auto first = parser.feed(std::string_view(bytes).substr(0, cut));
        const auto second = parser.feed(std::string_view(bytes).substr(cut));
        if (cut == bytes.size()) {
            ASSERT_EQ(first.size(), 1u) << cut;
            EXPECT_EQ(first[0], expected);
            EXPECT_TRUE(second.empty());
        } else {
            EXPECT_TRUE(first.empty()) << cut;
            ASSERT_EQ(second.size(), 1u) << cut;
            EXPECT_EQ(second[0], expected) << cut;
        }
    }
}

// Number rules the table pins down: one leading sign is allowed, the whole field must be used up,
// and the result must be finite. 1e400 overflows and is refused, while 1e-400 underflows to 0 and
// is kept. The first field must fit a signed 64-bit integer. One empty field after the tag is
// tolerated, so "IR_AVG, " passes and "IR_AVG, ," doesn't. An empty tag is valid.
TEST(ReaderLineParser, DataLineFields) {
    struct Case {
        const char* line;
        std::optional<Sample> sample;
    };
    // An ordinary tag needs a channel from 0 to 99. A tag that starts with BLOCKREF gets its
    // channel from its suffix instead: 100 plus the number, so BLOCKREF2 gives 102 and BLOCKREF99
    // gives 199, while BLOCKREF100 is refused. A suffix that is missing or not all digits ("x",
    // "1a") counts as 0 and gives 100. The written channel is then ignored, even 4000000, as long
    // as it is a valid non-negative number.
    const Case cases[] = {
        {"99, 99, 1.5, IR_AVG", Sample{"IR_AVG", 99, 1.5, 99}},
        {"0,100,1,IR_AVG", std::nullopt},
        {"0, 99, 1, BLOCKREF2", Sample{"BLOCKREF2", 0, 1, 102}},
        {"0, 7, 1, BLOCKREF", Sample{"BLOCKREF", 0, 1, 100}},
        {"0, 4000000, 1, BLOCKREFx", Sample{"BLOCKREFx", 0, 1, 100}},
        {"0, 7, 1, BLOCKREF1a", Sample{"BLOCKREF1a", 0, 1, 100}},
        {"0, 7, 1, BLOCKREF99", Sample{"BLOCKREF99", 0, 1, 199}},
        {"0, 7, 1, BLOCKREF100", std::nullopt},
        {"0, 7, 1, BLOCKREF99999999999", std::nullopt},
        {"0, -3, 1, BLOCKREF", std::nullopt},                  // the channel must still parse
        {"0, 7, 1, blockref2", Sample{"blockref2", 0, 1, 7}},  // case matters: an ordinary tag
        {"0, 3, 1, IR_AVG,", Sample{"IR_AVG", 0, 1, 3}},
        {"0, 3, 1, IR_AVG, ", Sample{"IR_AVG", 0, 1, 3}},
        {"0, 3, 1, IR_AVG, x", std::nullopt},
        {"0, 3, 1, IR_AVG, ,", std::nullopt},
        {"0, 3, 1", std::nullopt},
        {"-5, +3, 1e2, T", Sample{"T", -5, 100, 3}},
        {"+7, 3, -0.25, T", Sample{"T", 7, -0.25, 3}},
        {"0, -3, 1, T", std::nullopt},
        {"0, 3, nan, T", std::nullopt},
        {"0, 3, inf, T", std::nullopt},
        {"0, 3, -inf, T", std::nullopt},
        {"0, 3, 1e400, T", std::nullopt},
        {"0, 3, 1e-400, T", Sample{"T", 0, 0, 3}},
        {"0, 3, .5, T", Sample{"T", 0, 0.5, 3}},
        {"0, 3, 5., T", Sample{"T", 0, 5, 3}},
        {"0, 3, +.5, T", Sample{"T", 0, 0.5, 3}},
        {"0, 3, +-5, T", std::nullopt},
        {"0, 3, 1e, T", std::nullopt},
        {"0, 3, 0x10, T", std::nullopt},
        {"0, 3, , T", std::nullopt},
        {"0, 3, 1.5, ", Sample{"", 0, 1.5, 3}},
        {"9223372036854775807, 3, 1, T", Sample{"T", INT64_MAX, 1, 3}},
        {"9223372036854775808, 3, 1, T", std::nullopt},
        {"-9223372036854775808, 3, 1, T", Sample{"T", INT64_MIN, 1, 3}},
        {"+-5, 3, 1, T", std::nullopt},
        {"5x, 3, 1, T", std::nullopt},
        {", 3, 1, T", std::nullopt},
        {"0, ++3, 1, T", std::nullopt},
        {"0, 3 4, 1, T", std::nullopt},
        {"\t0 ,\t3 , 2 , \u00a0IR SMD\u00a0", Sample{"IR SMD", 0, 2, 3}},  // Unicode spaces trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(sample_of(c.line), c.sample) << c.line;
}

TEST(ReaderLineParser, ReadSizeMakesNoDifference) {
    const std::string stream =
        "# booted\r\n12, 0, 21.5, IR_AVG\r\n>{\"device_id\": \"K-1\",\r\n> \"channels\": [{}]}\r\n"
        "\xff\xfe\n! fault \r\n13, 1, 22, BLOCKREF1,\r\n{\"ack\": 1}\n\n";
    ReaderLineParser whole;
    const auto expected = whole.feed(stream);
    // Six results come from more lines than that: the two ">" fragments join into one info record,
    // and the invalid UTF-8 line and the blank line give nothing.
    ASSERT_EQ(expected.size(), 6u);
    // Steps run from single bytes to the whole stream, so some reads end inside a \r\n pair, a
    // number or a JSON fragment. substr shortens the last piece when the step doesn't divide the
    // length.
    for (std::size_t step = 1; step <= stream.size(); ++step) {
        ReaderLineParser parser;
        std::vector<ReaderLine> lines;
        for (std::size_t i = 0; i < stream.size(); i += step)
            parser.feed(std::string_view(stream).substr(i, step), lines);
        EXPECT_EQ(lines, expected) << "reads of " << step;
    }
}

TEST(ReaderLineParser, StatusAndErrorLines) {
    struct Case {
        const char* bytes;
        std::vector<ReaderLine> lines;
    };
    // Surrounding whitespace is trimmed before the first character decides the kind of line, so an
    // indented "#" is still a status. A bare "!" or "#" is a valid line, but a blank one yields
    // nothing.
    const Case cases[] = {
        {"!\n", {error_line("")}},
        {"!   sensor fault \n", {error_line("sensor fault")}},
        {"  # IR mode saved=medical  \r\n", {status("# IR mode saved=medical")}},
        {"#\n", {status("#")}},
        {"\n\r\n   \n", {}},
        {"\xe3\x80\x80# wide space\xe3\x80\x80\n", {status("# wide space")}},
        {"# a\n! b\n0,1,2,T\n", {status("# a"), error_line("b"), Sample{"T", 0, 2, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(feed(c.bytes), c.lines) << c.bytes;
}

TEST(ReaderLineParser, InvalidUtf8IsDroppedAndDoesNotDisturbTheNextLine) {
    const char* broken[] = {
        "# \xff\n",     "# \xc0\xaf\n", "# \xed\xa0\x80\n", "# \xf4\x90\x80\x80\n",
        "# \xe2\x82\n", "0,1,2,\x80\n",
    };
    for (const char* b : broken) {
        // Each broken line would be a status or a sample but for its bad bytes, so a result list
        // holding just "# next" shows that the encoding check dropped it.
        EXPECT_EQ(feed(std::string(b) + "# next\n"), std::vector<ReaderLine>{status("# next")})
            << b;
    }
    // A multi-byte character split over two reads is whole again.
    ReaderLineParser parser;
    // The read ends in the middle of a character. Validity can be judged only once the line is
    // complete; a check on each read would drop this good line.
    EXPECT_TRUE(parser.feed("# caf\xc3").empty());
    EXPECT_EQ(parser.feed("\xa9\n"), std::vector<ReaderLine>{status("# caf\xc3\xa9")});
}

TEST(ReaderLineParser, InfoRecordOverSeveralFragments) {
    ReaderLineParser parser;
    EXPECT_TRUE(parser
                    .feed(R"(>{"device_id": "K-1",)"
                          "\n")
                    .empty());
    EXPECT_TRUE(parser
                    .feed(R"(> "channels": [{"block_sensor": true},)"
                          "\n")
                    .empty());
    // The record is returned on the very line that closes its outermost brace, with no wait for a
    // further line or an end mark.
    EXPECT_EQ(parser.feed(R"(> {}]})"
                          "\n"),
              std::vector<ReaderLine>{
                  info(R"({"device_id":"K-1","channels":[{"block_sensor":true},{}]})")});
    // Assembly starts empty again.
    EXPECT_EQ(parser.feed("# after\n"), std::vector<ReaderLine>{status("# after")});
}

TEST(ReaderLineParser, FreshInfoRecordRestartsAssembly) {
    ReaderLineParser parser;
    EXPECT_TRUE(parser
                    .feed(R"(>{"device_id": "old", "channels": [)"
                          "\n")
                    .empty());
    // An object is a legal element after the pending "channels": [, so joining the two would leave
    // the reply open and return nothing. The result appears because a line that starts with "{"
    // and no ">" discards the pending text.
    EXPECT_EQ(parser.feed(R"({"device_id":"new"})"
                          "\n"),
              std::vector<ReaderLine>{info(R"({"device_id":"new"})")});
}

TEST(ReaderLineParser, JsonReplies) {
    struct Case {
        const char* bytes;
        std::vector<ReaderLine> lines;
    };
    // An object with a "device_id" or "channels" key becomes an info record, with the key's case
    // respected. Any other object becomes a status of "# JSON: " plus its compact text with sorted
    // keys. Complete values that aren't objects, such as [1, 2] and 42, are dropped, as are
    // objects with a number too large for a double or with text after the closing brace.
    const Case cases[] = {
        {R"({"z": 1, "a": [true, null], "m": "x y"})"
         "\n",
         {status(R"(# JSON: {"a":[true,null],"m":"x y","z":1})")}},
        {R"({"channels": []})"
         "\n",
         {info(R"({"channels":[]})")}},
        {R"({"Device_ID": 1})"
         "\n",
         {status(R"(# JSON: {"Device_ID":1})")}},
        {">[1, 2]\n>42\n> nope\n", {}},
        {"> {\"a\":\n> 1}\n", {status(R"(# JSON: {"a":1})")}},
        // Each line is trimmed and fragments join with nothing between them.
        {"{\"s\": \"split \n>across\"}\n", {status(R"(# JSON: {"s":"splitacross"})")}},
        {R"({"e": "\u00e9\n"})"
         "\n",
         {status("# JSON: {\"e\":\"\xc3\xa9\\n\"}")}},
        {R"({"n": 1e400})"
         "\n",
         {}},
        {"{\"a\": 1} trailing\n# next\n", {status("# next")}},
    };
    for (const auto& c : cases) EXPECT_EQ(feed(c.bytes), c.lines) << c.bytes;
}

TEST(ReaderLineParser, BrokenJsonReplyDoesNotBlockTheNextOnes) {
    ReaderLineParser parser;
    // This reply never completes: the next object cannot continue it.
    EXPECT_TRUE(parser.feed("{\"temp\": 21\n").empty());
    EXPECT_EQ(parser.feed("{\"ok\": true}\n"),
              std::vector<ReaderLine>{status(R"(# JSON: {"ok":true})")});
    // Likewise a ">" fragment that breaks the pending text is dropped with it.
    EXPECT_TRUE(parser.feed(">{\"a\": [1,\n").empty());
    // A "}" can't close the open "[", so no later fragment could turn this text into valid JSON.
    EXPECT_TRUE(parser.feed("> }\n").empty());
    EXPECT_EQ(parser.feed("{\"channels\": [{}, {}]}\n"),
              std::vector<ReaderLine>{info(R"({"channels":[{},{}]})")});
    // A malformed reply is not kept either.
    EXPECT_TRUE(parser.feed("{\"a\" 1}\n").empty());
    EXPECT_EQ(parser.feed("{\"b\": 2}\n"), std::vector<ReaderLine>{status(R"(# JSON: {"b":2})")});
}

TEST(ReaderLineParser, DeepNestingIsRefused) {
    const std::size_t limit = ReaderLineParser::kMaxJsonDepth;
    // The outer object counts as one level, so limit - 1 arrays inside it reach the limit exactly.
    // With limit arrays, as in the deep text below, the depth is limit + 1.
    const std::string ok =
        "{\"a\":" + std::string(limit - 1, '[') + std::string(limit - 1, ']') + "}\n";
    const auto lines = feed(ok);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].is<StatusLine>());

    const std::string deep = "{\"a\":" + std::string(limit, '[') + std::string(limit, ']') + "}\n";
    EXPECT_TRUE(feed(deep).empty());
    // Far deeper, in pieces, is dropped as soon as it passes the limit and leaves no trace.
    ReaderLineParser parser;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(parser.feed(">[[[[[[[[[[[[[[[[\n").empty());
    EXPECT_EQ(parser.feed("{\"x\":0}\n"), std::vector<ReaderLine>{status(R"(# JSON: {"x":0})")});
}

TEST(ReaderLineParser, LineLengthLimit) {
    constexpr std::size_t kMax = ReaderLineParser::kMaxLineBytes;
    // Exactly the limit is still one whole line, fed in one read or byte-sized pieces.
    const std::string whole = "# " + std::string(kMax - 2, 'x');
    auto lines = feed(whole + "\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].get_if<StatusLine>()->text.size(), kMax);

    // Past it, only what came since the last reset is a line: here a data line at the end.
    const std::string tail = "5, 1, 2.5, T";
    // The first byte of the tail is the one that passes the limit. It must survive the reset:
    // without the "5" the first field would be empty and the line refused.
    const std::string longer = std::string(kMax, 'y') + tail + "\n";
    EXPECT_EQ(feed(longer), (std::vector<ReaderLine>{Sample{"T", 5, 2.5, 1}}));

    ReaderLineParser parser;
    // This sends exactly kMax bytes only while kMax is a multiple of 4096. Otherwise some y's
    // would be left in front of the tail and spoil its first number.
    for (std::size_t i = 0; i < kMax; i += 4096)
        EXPECT_TRUE(parser.feed(std::string(4096, 'y')).empty());
    EXPECT_EQ(parser.feed(tail + "\n"), (std::vector<ReaderLine>{Sample{"T", 5, 2.5, 1}}));

    // Two resets, and the same in one read.
    const std::string twice = std::string(2 * kMax + 3, 'y') + "\n# ok\n";
    // After two resets three y's remain, a line of no known kind that yields nothing. The newline
    // after them lets "# ok" start clean.
    EXPECT_EQ(feed(twice), std::vector<ReaderLine>{status("# ok")});
}

TEST(ReaderLineParser, JsonBufferLimit) {
    ReaderLineParser parser;
    // A string value that never closes grows the pending reply past the limit; it is dropped.
    EXPECT_TRUE(parser.feed("{\"s\": \"").empty());
    EXPECT_TRUE(parser.feed("\n").empty());
    // A piece has to stay within kMaxLineBytes, or the line limit would cut it before the JSON
    // limit came into play.
    const std::string piece = ">" + std::string(60000, 'a') + "\n";
    // The <= sends one piece more than fits, so the total passes kMaxJsonBytes whatever the
    // remainder of the division.
    for (std::size_t sent = 0; sent <= ReaderLineParser::kMaxJsonBytes; sent += 60000)
        parser.feed(piece);
    EXPECT_TRUE(parser.feed(">\"}\n").empty());  // would have closed it, had it been kept
    EXPECT_EQ(parser.feed("{\"b\": 2}\n"), std::vector<ReaderLine>{status(R"(# JSON: {"b":2})")});
}

TEST(ReaderLineParser, ReusedOutputListIsAppendedTo) {
    ReaderLineParser parser;
    // The entry already in the list shows that feed() neither clears nor overwrites what the
    // caller passes in.
    std::vector<ReaderLine> out{status("# kept")};
    parser.feed(std::string_view("1,2,3,T\n"), out);
    // A plain array has no terminating zero, so the span covers just these three bytes.
    const std::uint8_t raw[] = {'!', 'x', '\n'};
    parser.feed(std::span<const std::uint8_t>(raw), out);
    EXPECT_EQ(out,
              (std::vector<ReaderLine>{status("# kept"), Sample{"T", 1, 3, 2}, error_line("x")}));
}

TEST(ReaderLine, VisitsLikeAVariant) {
    const auto lines = feed("# s\n! e\n{\"channels\": []}\n1,2,3,T\n");
    std::string kinds;
    for (const ReaderLine& line : lines) {
        // std::visit accepts the line itself, which works for a class derived from std::variant.
        std::visit(
            [&](const auto& l) {
                using T = std::decay_t<decltype(l)>;
                // Samples are the fallback, so a new kind of line would also count as 'D' until it
                // gets a branch here.
                kinds += std::is_same_v<T, StatusLine>  ? 'S'
                         : std::is_same_v<T, ErrorLine> ? 'E'
                         : std::is_same_v<T, InfoLine>  ? 'I'
                                                        : 'D';
            },
            line);
    }
    EXPECT_EQ(kinds, "SEID");
}

}  // namespace
}  // namespace korvi
