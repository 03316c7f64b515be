// Malformed payloads: each ends its parse at the opcode that breaks a limit,
// with the stack as it was, and the next payload decodes normally.
#include "decoder_fix.h"
#include "un_pickle_internal.h"

// The payloads are split where a hex escape has to end; the formatter would
// give every piece a line of its own, so these tables keep their layout.
// clang-format off
namespace {

// pickle.dumps((1, 'a', [2]), 1)
const std::string NEXT_PAYLOAD = "(K\x01X\x01\x00\x00\x00" "aq\x00]q\x01K\x02" "atq\x02."s;

// The next payload after a malformed one: a fresh parse from id 0.
void expect_next_payload_decodes(void) {
    decode(NEXT_PAYLOAD);
    ASSERT_EQ(gs_insert_pos, 1);
    EXPECT_EQ(show(stack_top()), "(1u, X\"a\", [2u])");
    EXPECT_EQ(g_alloc_list[0]->id, 0);
    EXPECT_EQ(g_alloc_pos, 6);
    EXPECT_EQ(fix_dump, "");
}

struct malformed_case {
    const char *name;
    std::string payload;
    const char *stack;  // the parse stack afterwards, bottom first
};

void PrintTo(const malformed_case &c, std::ostream *os) { *os << c.name; }

// Each payload is followed by BININT1 42 and STOP, which must stay unread.
const malformed_case MID_PAYLOAD_CASES[] = {
    {"pop_mark_without_mark", "K\x01" "1"s, "1u"},
    {"list_without_mark", "K\x01l"s, "1u"},
    {"tuple_without_mark", "K\x01t"s, "1u"},
    {"dict_without_mark", "K\x01" "d"s, "1u"},
    {"appends_without_mark", "]K\x01" "e"s, "[] | 1u"},
    {"setitems_without_mark", "}K\x01K\x02u"s, "{} | 1u | 2u"},
    {"appends_mark_at_bottom", "(K\x01" "e"s, "MARK | 1u"},
    {"appends_no_container_below_mark", "N(K\x01" "e"s, "None | MARK | 1u"},
    {"setitems_no_container_below_mark", "K\x05(K\x01K\x02u"s, "5u | MARK | 1u | 2u"},
    {"append_on_empty_stack", "a"s, ""},
    {"append_with_one_node", "]a"s, "[]"},
    {"append_to_non_container", "NK\x01" "a"s, "None | 1u"},
    {"setitem_with_two_nodes", "}K\x01s"s, "{} | 1u"},
    {"setitem_to_non_container", "NK\x01K\x02s"s, "None | 1u | 2u"},
    {"dup_on_empty_stack", "2"s, ""},
    {"binput_on_empty_stack", "q\x00"s, ""},
    {"put_on_empty_stack", "p0\n"s, ""},
    {"long_binput_on_empty_stack", "r\x00\x00\x00\x00"s, ""},
    {"binget_on_empty_memo", "h\x00"s, ""},
    {"binget_beyond_memo", "Nq\x00h\x01"s, "None"},
    {"get_beyond_memo", "Nq\x00g1\n"s, "None"},
    {"get_negative", "Nq\x00g-1\n"s, "None"},
    {"long_binget_negative", "Nq\x00j\xff\xff\xff\xff"s, "None"},
    {"long_binget_huge", "Nq\x00j\xff\xff\xff\x7f"s, "None"},
    {"long_binput_negative", "Nr\xff\xff\xff\xff"s, "None"},
    {"long_binput_huge", "Nr\xff\xff\xff\x7f"s, "None"},
    {"long_binput_at_32768", "Nr\x00\x80\x00\x00"s, "None"},
    {"put_negative", "Np-5\n"s, "None"},
    {"put_huge", "Np99999999999\n"s, "None"},
    {"binstring_negative_length", "T\xff\xff\xff\xff"s, ""},
    {"binunicode_negative_length", "X\xfe\xff\xff\xff"s, ""},
    {"long_empty_line", "N" "L\n"s, "None"},
};

struct DecoderMalformed : DecoderTest, testing::WithParamInterface<malformed_case> {};

TEST_P(DecoderMalformed, EndsTheParseThere) {
    const malformed_case &c = GetParam();
    decode(c.payload + "K\x2a.", 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(stack_text(), c.stack);
    EXPECT_EQ(fix_pos, (int)c.payload.size()) << "nothing read behind the malformed opcode";
    EXPECT_EQ(g_memo_size, c.payload[0] == 'N' && c.payload[1] == 'q' ? 1 : 0);
    expect_next_payload_decodes();
}

INSTANTIATE_TEST_SUITE_P(Limits, DecoderMalformed, testing::ValuesIn(MID_PAYLOAD_CASES), case_name());

// Short input: the payload ends inside an operand, or its last line has no
// newline.
const malformed_case SHORT_INPUT_CASES[] = {
    {"empty_payload", ""s, ""},
    {"binint1_operand", "K"s, ""},
    {"binint2_operand", "NM\x01"s, "None"},
    {"binint_operand", "J\x01\x02"s, ""},
    {"binfloat_operand", "G\x00\x00\x00"s, ""},
    {"short_binstring_length", "U"s, ""},
    {"short_binstring_bytes", "U\x05" "ab"s, ""},
    {"binstring_length", "T\x01\x00"s, ""},
    {"binstring_bytes", "T\x05\x00\x00\x00" "ab"s, ""},
    {"binstring_beyond_input", "T\xff\xff\xff\x7f" "ab"s, ""},
    {"binunicode_bytes", "X\x05\x00\x00\x00" "ab"s, ""},
    {"binget_operand", "Nq\x00h"s, "None"},
    {"long_binput_operand", "Nr\x00"s, "None"},
    {"int_line", "I12"s, ""},
    {"long_line", "L12L"s, ""},
    {"float_line", "F1.5"s, ""},
    {"string_line", "S'abc'"s, ""},
    {"unicode_line", "Vabc"s, ""},
    {"persid_line", "P1"s, ""},
    {"get_line", "Nq\x00g0"s, "None"},
    {"put_line", "Np0"s, "None"},
};

struct DecoderShortInput : DecoderTest, testing::WithParamInterface<malformed_case> {};

TEST_P(DecoderShortInput, EndsTheParse) {
    decode(GetParam().payload, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(stack_text(), GetParam().stack);
    expect_next_payload_decodes();
}

INSTANTIATE_TEST_SUITE_P(Limits, DecoderShortInput, testing::ValuesIn(SHORT_INPUT_CASES), case_name());

TEST_F(DecoderTest, LineReaderWithoutBytes) {
    fix_line_fails = true;
    decode("NI1\nK\x2a."s, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(stack_text(), "None");
    fix_line_fails = false;
    expect_next_payload_decodes();
}

// A bad memo position allocates nothing; the last good one is 32767.
TEST_F(DecoderTest, MemoIsBounded) {
    decode("Nr\xff\xff\xff\x7f"s, 1);
    EXPECT_EQ(g_memo_size, 0);
    EXPECT_EQ(g_memo_list, nullptr);
    decode("Nr\xff\x7f\x00\x00j\xff\x7f\x00\x00."s);
    EXPECT_EQ(g_memo_size, 32768);
    EXPECT_EQ(stack_text(), "None | None");
}

TEST_F(DecoderTest, DictWithoutMarkWritesNoDump) {
    decode("K\x01" "d"s, 1);
    EXPECT_EQ(fix_dump, "");
}

const std::string LIMIT_CHECK = "K\x2a."s;

// Memo positions 0 to levels hold L(0) = [None] and L(k), a list that holds
// L(k - 1) width times; the stack is left empty.
std::string shared_levels(int width, int levels) {
    std::string p = "]Naq\x00" "0"s;
    for (int k = 1; k <= levels; k++)
        p += "](" + repeat("h"s + (char)(k - 1), width) + "eq" + (char)k + "0";
    return p;
}

// The node after the 32,768th ends the parse, whichever opcode makes it.
TEST_F(DecoderTest, AtMost32768NodesPerParse) {
    decode(repeat("N", 32769) + LIMIT_CHECK, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(gs_insert_pos, 32768);
    EXPECT_EQ(g_alloc_pos, 32768);
    EXPECT_EQ(stack_top()->id, 32767);
    EXPECT_EQ(fix_pos, 32769);

    const std::string full = repeat("N", 32768);
    const std::string makers[] = {"U\x01" "a"s, "J\x01\x00\x00\x00"s, "I1L\n"s, "F1\n"s, "("s, "]"s, "}"s, ")"s};
    for (const std::string &m : makers) {
        decode(full + m + LIMIT_CHECK, 1);
        EXPECT_EQ(gs_insert_pos, 32768) << m;
        EXPECT_EQ(stack_top()->type, STK_NONE) << m;
        EXPECT_EQ(fix_pos, 32768 + (int)m.size()) << m;
    }
    // LIST, TUPLE and DICT leave the stack as it was.
    for (const char *op : {"l", "t", "d"}) {
        decode("(" + repeat("N", 32767) + op + LIMIT_CHECK, 1);
        EXPECT_EQ(gs_insert_pos, 32768) << op;
        EXPECT_EQ(gs_head[0]->type, STK_MARK) << op;
        EXPECT_EQ(fix_dump, "") << op;
    }
    expect_next_payload_decodes();
}

// A copy that runs out of node ids ends the parse; the copied node stays alone.
TEST_F(DecoderTest, DupBeyondTheNodeLimit) {
    decode("(" + repeat("N", 20000) + "l2" + LIMIT_CHECK, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(gs_insert_pos, 1);
    EXPECT_EQ(stack_top()->s_sz, 20000);
    EXPECT_EQ(g_alloc_pos, 32768);
    // Each level holds the one below twice: the copy would double at each.
    decode(shared_levels(2, 16) + "h\x10" "2" + LIMIT_CHECK, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(gs_insert_pos, 1);
    EXPECT_EQ(stack_top(), g_memo_list[16]);
    EXPECT_EQ(g_alloc_pos, 32768);
    expect_next_payload_decodes();
}

TEST_F(DecoderTest, StackIsBoundedAt65536) {
    const std::string fill = "Nq\x00"s + repeat("h\x00"s, 65535);
    decode(fill + "h\x00"s + LIMIT_CHECK, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(gs_insert_pos, 65536);
    EXPECT_EQ(fix_pos, (int)fill.size() + 2);
    decode(fill + "2" + LIMIT_CHECK, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(gs_insert_pos, 65536);
    EXPECT_EQ(stack_top(), gs_head[0]);
    expect_next_payload_decodes();
}

// GET then APPEND builds a list that holds itself: DUP ends the parse, and
// the dump of the DICT opcode ends.
TEST_F(DecoderTest, ContainerThatContainsItself) {
    const std::string cycles[] = {
        "]q\x00h\x00" "a"s,                  // L holds L
        "]q\x00]q\x01h\x00" "aa"s,           // A holds B, B holds A
        "]]q\x00h\x00" "aa"s,                // L holds A, A holds A
        "}q\x00K\x01h\x00s"s,                // D maps 1 to D
    };
    for (const std::string &c : cycles) {
        decode(c + "2" + LIMIT_CHECK, 1);
        EXPECT_EQ(READ_OKAY, 0);
        EXPECT_EQ(gs_insert_pos, 1);
        EXPECT_EQ(fix_pos, (int)c.size() + 1);
        decode(c + "(d.");
        EXPECT_EQ(gs_insert_pos, 2);
        EXPECT_EQ(show(stack_top()), "{}");
        EXPECT_NE(fix_dump.find("Dumping parse stack"), std::string::npos);
    }
    expect_next_payload_decodes();
}

// BINSTRING of 1,000,000 bytes.
const std::string MILLION = "T\x40\x42\x0f\x00"s + std::string(1000000, 'x');

// Copies end the parse once its strings and arrays would take more than the
// bound: a DUP each of the string, or one DUP of a list that holds it 16,000
// times, would take 30 and 16 GB. Copies within the bound decode.
TEST_F(DecoderTest, CopiesAreBoundedInBytes) {
    decode(MILLION + repeat("2", 30000) + LIMIT_CHECK, 1);
    EXPECT_EQ(READ_OKAY, 0);
    // It stops at the copy that would pass the bound.
    EXPECT_LE(g_parse_heap, (size_t)PARSE_MEMORY_LIMIT);
    EXPECT_GT(g_parse_heap + 1000001, (size_t)PARSE_MEMORY_LIMIT);
    EXPECT_GE(gs_insert_pos, 60);
    EXPECT_EQ(fix_pos, (int)MILLION.size() + gs_insert_pos);

    decode(MILLION + "q\x00("s + repeat("h\x00"s, 16000) + "l2"s + LIMIT_CHECK, 1);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_LE(g_parse_heap, (size_t)PARSE_MEMORY_LIMIT);
    ASSERT_EQ(gs_insert_pos, 2);
    EXPECT_EQ(stack_top()->s_sz, 16000);

    decode(MILLION + repeat("2", 60) + "."s);
    EXPECT_EQ(gs_insert_pos, 61);
    EXPECT_EQ(stack_top()->s_sz, 1000000);
    EXPECT_EQ(stack_top()->str[999999], 'x');
    expect_next_payload_decodes();
    EXPECT_EQ(g_parse_heap, 0u);  // the home chunks are the arenas' own
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// All the dumps of one parse write at most 2^20 node lines.
TEST_F(DecoderTest, DumpsOfAParseAreCut) {
    // L(10) holds L(9) four times ...: its dump would write (4^11 - 1) / 3 lines.
    // The DUP after it shows that the cut walk left no container marked.
    dump_size d = decode_counted(shared_levels(4, 10) + "h\x0a(dh\x03" "2.");
    EXPECT_EQ(d.nodes, 1L << 20);
    EXPECT_EQ(d.tail, " (dump cut)\n");
    ASSERT_EQ(gs_insert_pos, 4);
    EXPECT_EQ(show(gs_head[1]), "{}");
    EXPECT_EQ(show(gs_head[3]), show(gs_head[2]));
    // The budget is spent for the rest of the parse.
    testing::internal::CaptureStderr();
    print_stack();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Dumping parse stack\n-------------------\n (dump cut)\n");
    expect_next_payload_decodes();
    decode("(d."s);
    EXPECT_EQ(count(fix_dump, "[@"), 1u);
    EXPECT_EQ(fix_dump.find("cut"), std::string::npos);
}

// Long lines count for more: the dumps of a parse stay near 128 MiB, however
// long the strings or deep the nesting (a plain line count would let 400 and
// 500 MiB through here).
TEST_F(DecoderTest, DumpsOfAParseAreBoundedInBytes) {
    const long bound = (128L << 20) + (1L << 17);
    std::string text = "T\x00\x00\x01\x00"s + std::string(65536, 'a') + "q\x00"s;
    dump_size d = decode_counted(text + repeat("h\x00"s, 2100) + "(d(d(d.");
    EXPECT_LE(d.bytes, bound);
    EXPECT_GT(d.bytes, bound / 2);
    EXPECT_EQ(d.tail, " (dump cut)\n");
    EXPECT_EQ(gs_insert_pos, 2104);

    const int depth = 16000;
    d = decode_counted(repeat("]", depth) + repeat("a", depth - 1) + "(d.");
    EXPECT_LE(d.bytes, bound);
    EXPECT_EQ(d.tail, " (dump cut)\n");
    expect_next_payload_decodes();
}

}  // namespace
// clang-format on
