// The parse-stack dump: its exact text, with node addresses masked.
#include <regex>

#include "decoder_fix.h"

// The payloads are split where a hex escape has to end; the formatter would
// give every piece a line of its own, so these tables keep their layout.
// clang-format off
namespace {

std::string masked(const std::string &text) {
    static const std::regex addr("\\[@[^\\]]*\\]");
    return std::regex_replace(text, addr, "[@ADDR]");
}

std::string dump_now(void) {
    testing::internal::CaptureStderr();
    print_stack();
    return masked(testing::internal::GetCapturedStderr());
}

const std::string HEAD = "Dumping parse stack\n-------------------\n";

// A MARK under a list that APPENDS filled: one line per node, items indented.
TEST_F(DecoderTest, DumpOfAMarkAndAFilledList) {
    decode("(](K\x07U\x02" "abe."s);
    EXPECT_EQ(dump_now(), HEAD +
                              " head[0]:  [@ADDR] id 0 typ MARK arr(0) dbg [] \n"
                              " head[1]:  [@ADDR] id 1 typ LIST arr(2) dbg [empty-list] \n"
                              "    +:  [@ADDR] id 3 typ INT arr(0) dbg [bin-int8] val = 7\n"
                              "    +:  [@ADDR] id 4 typ STR arr(0) dbg [bin-str8] val = 2: {ab}\n");
    EXPECT_EQ(fix_dump, "");
}

TEST_F(DecoderTest, DumpOfAnEmptyStack) {
    decode("."s);
    EXPECT_EQ(dump_now(), HEAD);
}

// DICT dumps the stack as it stands before the new node goes on it.
TEST_F(DecoderTest, DictWritesTheDumpFirst) {
    decode("(U\x01" "aK\x05" "d."s);
    EXPECT_EQ(masked(fix_dump), HEAD +
                                    " head[0]:  [@ADDR] id 0 typ MARK arr(0) dbg [] \n"
                                    " head[1]:  [@ADDR] id 1 typ STR arr(0) dbg [bin-str8] val = 1: {a}\n"
                                    " head[2]:  [@ADDR] id 2 typ INT arr(0) dbg [bin-int8] val = 5\n");
    EXPECT_EQ(stack_text(), "{S\"a\", 5u}");
    EXPECT_EQ(stack_top()->id, 3);
    // Every DICT of a payload dumps again.
    decode("(d(d."s);
    EXPECT_EQ(masked(fix_dump), HEAD + " head[0]:  [@ADDR] id 0 typ MARK arr(0) dbg [] \n" + HEAD +
                                    " head[0]:  [@ADDR] id 1 typ DICT arr(0) dbg [stk-to-dict] \n" +
                                    " head[1]:  [@ADDR] id 2 typ MARK arr(0) dbg [] \n");
}

struct value_case {
    std::string payload;
    const char *line;  // the line of the top node
};

TEST_F(DecoderTest, DumpValues) {
    const value_case cases[] = {
        {"N."s, " head[0]:  [@ADDR] id 0 typ NONE arr(0) dbg [] \n"},
        {"T\x03\x00\x00\x00" "a\x00" "b."s, " head[0]:  [@ADDR] id 0 typ STR arr(0) dbg [bin-str32] val = 3: {  a}\n"},
        {"U\x00."s, " head[0]:  [@ADDR] id 0 typ STR arr(0) dbg [bin-str8] val = 0: {}\n"},
        {"J\xff\xff\xff\xff."s, " head[0]:  [@ADDR] id 0 typ INT arr(0) dbg [bin-int32] val = -1\n"},
        {"I-1\n."s, " head[0]:  [@ADDR] id 0 typ INT arr(0) dbg [asc-int] val = -1\n"},
        {"P-1\n."s, " head[0]:  [@ADDR] id 0 typ INT arr(0) dbg [asc-persid] val = 4294967295\n"},
        {"K\xff."s, " head[0]:  [@ADDR] id 0 typ INT arr(0) dbg [bin-int8] val = 255\n"},
        {"F0.5\n."s, " head[0]:  [@ADDR] id 0 typ FLOAT arr(0) dbg [asc-float] val = 0.5000\n"},
        {"L12L\n."s, " head[0]:  [@ADDR] id 0 typ LONG arr(0) dbg [asc-long] val = 2: {12}\n"},
        {"V\\u20ac\n."s, " head[0]:  [@ADDR] id 0 typ UNI arr(0) dbg [asc-unicode] val = 6: {\\u20ac}\n"},
        {"X\x01\x00\x00\x00" "b."s, " head[0]:  [@ADDR] id 0 typ UTF arr(0) dbg [bin-str-utf] val = 1: {b}\n"},
        {"}."s, " head[0]:  [@ADDR] id 0 typ DICT arr(0) dbg [empty-dict] \n"},
        {")."s, " head[0]:  [@ADDR] id 0 typ TUPLE arr(0) dbg [empty-tuple] \n"},
    };
    for (const value_case &c : cases) {
        decode(c.payload);
        EXPECT_EQ(dump_now(), HEAD + c.line);
    }
}

// A copy never keeps the sign: DUP of -1 shows the unsigned form.
TEST_F(DecoderTest, DumpOfACopiedInt) {
    decode("J\xff\xff\xff\xff" "2."s);
    EXPECT_EQ(dump_now(), HEAD +
                              " head[0]:  [@ADDR] id 0 typ INT arr(0) dbg [bin-int32] val = -1\n"
                              " head[1]:  [@ADDR] id 1 typ INT arr(0) dbg [copy] val = 4294967295\n");
}

TEST_F(DecoderTest, DumpIndentsOneLevelPerContainer) {
    // pickle.dumps((1, [2, 3]), 1)
    decode("(K\x01]q\x00(K\x02K\x03" "etq\x01."s);
    EXPECT_EQ(dump_now(), HEAD +
                              " head[0]:  [@ADDR] id 6 typ TUPLE arr(2) dbg [stk-to-list] \n"
                              "    +:  [@ADDR] id 1 typ INT arr(0) dbg [bin-int8] val = 1\n"
                              "    +:  [@ADDR] id 2 typ LIST arr(2) dbg [empty-list] \n"
                              "        +:  [@ADDR] id 4 typ INT arr(0) dbg [bin-int8] val = 2\n"
                              "        +:  [@ADDR] id 5 typ INT arr(0) dbg [bin-int8] val = 3\n");
}

// A node shared through the memo shows up wherever it is reached.
TEST_F(DecoderTest, DumpOfASharedNode) {
    decode("]U\x01" "aq\x00" "ah\x00" "a."s);
    testing::internal::CaptureStderr();
    print_stack();
    std::string raw = testing::internal::GetCapturedStderr();
    size_t first = raw.find("    +:  ");
    size_t second = raw.find("    +:  ", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(raw.substr(first, second - first), raw.substr(second));
    EXPECT_EQ(masked(raw.substr(second)), "    +:  [@ADDR] id 1 typ STR arr(0) dbg [bin-str8] val = 1: {a}\n");
}

// A container inside its own items shows its line only, and the dump ends.
TEST_F(DecoderTest, DumpOfAContainerThatContainsItself) {
    decode("]q\x00h\x00" "a(d."s);
    const std::string self = HEAD +
                             " head[0]:  [@ADDR] id 0 typ LIST arr(1) dbg [empty-list] \n"
                             "    +:  [@ADDR] id 0 typ LIST arr(1) dbg [empty-list] \n";
    EXPECT_EQ(masked(fix_dump), self + " head[1]:  [@ADDR] id 1 typ MARK arr(0) dbg [] \n");
    EXPECT_EQ(dump_now(), self + " head[1]:  [@ADDR] id 2 typ DICT arr(0) dbg [stk-to-dict] \n");
    // Through another container: A holds B, B holds A.
    decode("]q\x00]q\x01h\x00" "aa."s);
    EXPECT_EQ(dump_now(), HEAD +
                              " head[0]:  [@ADDR] id 0 typ LIST arr(1) dbg [empty-list] \n"
                              "    +:  [@ADDR] id 1 typ LIST arr(1) dbg [empty-list] \n"
                              "        +:  [@ADDR] id 0 typ LIST arr(1) dbg [empty-list] \n");
}

}  // namespace
// clang-format on
