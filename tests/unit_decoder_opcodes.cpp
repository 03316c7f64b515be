// The opcode reader on hand-made payloads: one opcode at a time, the values and
// labels it makes, and where the parse ends.
#include <cmath>

#include "decoder_fix.h"

// The payloads are split where a hex escape has to end; the formatter would
// give every piece a line of its own, so these tables keep their layout.
// clang-format off
namespace {

struct opcode_case {
    const char *name;
    std::string payload;
    const char *stack;  // the parse stack afterwards, bottom first
    const char *top_label;
};

void PrintTo(const opcode_case &c, std::ostream *os) { *os << c.name; }

const opcode_case OPCODE_CASES[] = {
    {"stop_alone", "."s, "", nullptr},
    {"list_from_mark", "(I1\nI2\nl."s, "[1, 2]", "stk-to-list"},
    {"tuple_keeps_list_label", "(I1\nI2\nt."s, "(1, 2)", "stk-to-list"},
    {"empty_tuple", ")."s, "()", "empty-tuple"},
    {"empty_list", "]."s, "[]", "empty-list"},
    {"empty_dict", "}."s, "{}", "empty-dict"},
    {"mark_alone_list", "(l."s, "[]", "stk-to-list"},
    {"int_one", "I01\n."s, "1", "asc-int"},
    {"int_zero", "I00\n."s, "0", "asc-int"},
    {"int_negative", "I-7\n."s, "-7", "asc-int"},
    {"int_empty_line", "I\n."s, "0", "asc-int"},
    {"int_no_number", "Iabc\n."s, "0", "asc-int"},
    {"int_low_word_kept", "I4294967297\n."s, "1", "asc-int"},
    {"int_with_L_is_long", "I12L\n."s, "L\"12L\"", "asc-long"},
    {"long_drops_last_byte", "L12L\n."s, "L\"12\"", "asc-long"},
    {"long_of_L_alone", "LL\n."s, "L\"\"", "asc-long"},
    {"binint_minus_one", "J\xff\xff\xff\xff."s, "-1", "bin-int32"},
    {"binint1_unsigned", "K\xff."s, "255u", "bin-int8"},
    {"binint2_unsigned", "M\xff\xff."s, "65535u", "bin-int16"},
    {"binint2_little_endian", "M\x34\x12."s, "4660u", "bin-int16"},
    {"float_line", "F2.5\n."s, "F2.5", "asc-float"},
    {"float_no_number", "Fxyz\n."s, "F0", "asc-float"},
    {"string_raw_line", "S'a\\n'\n."s, "S\"'a\\x5cn'\"", "asc-string"},
    {"unicode_raw_line", "V\\u20ac\n."s, "V\"\\x5cu20ac\"", "asc-unicode"},
    {"short_binstring_empty", "U\x00."s, "S\"\"", "bin-str8"},
    {"binstring_inner_nul", "T\x03\x00\x00\x00" "a\x00" "b."s, "S\"a\\x00b\"", "bin-str32"},
    {"binunicode", "X\x02\x00\x00\x00\xc3\xa9."s, "X\"\\xc3\\xa9\"", "bin-str-utf"},
    {"binpersid_ignored", "QK\x01Q."s, "1u", "bin-int8"},
    {"persid", "P7\n."s, "7u", "asc-persid"},
    {"put_get_same_node", "]q\x00h\x00."s, "[] | []", "empty-list"},
    {"get_empty_slot_pushes_nothing", "K\x07q\x03h\x01K\x09."s, "7u | 9u", "bin-int8"},
    {"text_put_get", "Np2\ng2\n."s, "None | None", ""},
    {"long_put_get", "Nr\x04\x00\x00\x00j\x04\x00\x00\x00."s, "None | None", ""},
    {"setitem_keeps_duplicates", "}I1\nI2\nsI1\nI3\ns."s, "{1, 2, 1, 3}", "empty-dict"},
    {"setitems_odd_count", "}(I1\nI2\nI3\nu."s, "{1, 2, 3}", "empty-dict"},
    {"appends_in_order", "](K\x01K\x02K\x03" "e."s, "[1u, 2u, 3u]", "empty-list"},
    {"append_onto_dict_adds_one", "}I1\na."s, "{1}", "empty-dict"},
    {"setitem_onto_list_adds_two", "]I1\nI2\ns."s, "[1, 2]", "empty-list"},
    {"dict_odd_count", "(I1\nI2\nI3\nd."s, "{1, 2, 3}", "stk-to-dict"},
    {"pop_mark", "(I1\n1."s, "", nullptr},
    {"pop_mark_keeps_below", "N(I1\nI2\n1."s, "None", ""},
    {"pop_on_empty_stack", "0."s, "", nullptr},
    {"pop", "K\x01K\x02" "0."s, "1u", "bin-int8"},
    {"dup", "N2."s, "None | None", "copy"},
    {"stop_ends_the_parse", "I5\n.I6\n"s, "5", "asc-int"},
    {"protocol_2_header", "\x80\x02]q\x00."s, "", nullptr},
    {"object_opcode_ends", "K\x01" "cos\nsystem\n"s, "1u", "bin-int8"},
    {"nul_byte_ends", "K\x01\x00K\x02."s, "1u", "bin-int8"},
};

struct DecoderOpcode : DecoderTest, testing::WithParamInterface<opcode_case> {};

TEST_P(DecoderOpcode, LeavesTheExpectedStack) {
    const opcode_case &c = GetParam();
    decode(c.payload);
    EXPECT_EQ(READ_OKAY, 0);
    EXPECT_EQ(stack_text(), c.stack);
    if (c.top_label)
        EXPECT_STREQ(stack_top()->dbg, c.top_label);
    else
        EXPECT_EQ(parsing_stack_pop(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Opcodes, DecoderOpcode, testing::ValuesIn(OPCODE_CASES), case_name());

// The bytes behind an ending byte are never read.
TEST_F(DecoderTest, NothingIsReadBehindTheEndingByte) {
    decode("I5\n.I6\n"s);
    EXPECT_EQ(fix_pos, 4);
    decode("\x80\x02]q\x00."s);
    EXPECT_EQ(fix_pos, 1);
    EXPECT_EQ(g_alloc_pos, 0);
}

// Without an ending byte the decoder asks for the next opcode byte, gets none
// and stops there.
TEST_F(DecoderTest, PayloadWithoutEndingByte) {
    decode("K\x01"s, 1);
    EXPECT_EQ(fix_byte_calls, 3);
    EXPECT_EQ(stack_text(), "1u");
    EXPECT_EQ(READ_OKAY, 0);
}

// Every byte value with a handler, and every other one ending the parse.
TEST_F(DecoderTest, EveryByteValueHandledOrEnding) {
    const std::string handled = "()012FGIJKLMNPQSTUVX]adeghjlpqrstu}";
    int ending = 0;
    for (int b = 0; b < 256; b++) {
        // After a NONE, a byte that does not end the parse reads its operand or
        // acts on the NONE; only an ending byte leaves the NONE alone on top
        // with the rest unread.
        int broken = decode("N"s + (char)b, -1);
        bool ended = fix_pos == 2 && gs_insert_pos == 1 && stack_top()->type == STK_NONE &&
                     g_alloc_pos == 1;
        if (handled.find((char)b) == std::string::npos) {
            EXPECT_TRUE(ended) << "byte " << b;
            EXPECT_EQ(broken, 0) << "an ending byte is no malformed payload: byte " << b;
            ending++;
        }
    }
    EXPECT_EQ(ending, 221);
}

TEST_F(DecoderTest, OpcodeLabels) {
    int own = 0;
    for (int b = 0; b < 256; b++)
        own += strcmp(_str_map((unsigned char)b), "[err] unknown-key") != 0;
    EXPECT_EQ(own, 42);
    EXPECT_STREQ(_str_map(0x00), "[err] NULL");
    EXPECT_STREQ(_str_map('('), "~Marker");
    EXPECT_STREQ(_str_map('.'), "[op] stop_parsing");
    EXPECT_STREQ(_str_map('G'), "bin-float(64)");
    EXPECT_STREQ(_str_map('P'), "~USSPT~ asc-persid");
    EXPECT_STREQ(_str_map('R'), "~USSPT~ [op] reduce");
    EXPECT_STREQ(_str_map('T'), "bin-string(32)");
    EXPECT_STREQ(_str_map('d'), "[op] stk-to-dict");
    EXPECT_STREQ(_str_map('t'), "[op] stk-to-tuple");
    EXPECT_STREQ(_str_map('}'), "empty-dict");
    EXPECT_STREQ(_str_map(0x80), "[err] unknown-key");
}

struct float_case {
    std::string bytes;
    double value;
};

TEST_F(DecoderTest, BinaryFloatsAreExact) {
    const float_case cases[] = {
        {"\x3f\xf8\x00\x00\x00\x00\x00\x00"s, 1.5},
        {"\xc0\x00\x00\x00\x00\x00\x00\x00"s, -2.0},
        {"\x80\x00\x00\x00\x00\x00\x00\x00"s, -0.0},
        {"\x00\x00\x00\x00\x00\x00\x00\x01"s, std::ldexp(1.0, -1074)},
        {"\x7f\xef\xff\xff\xff\xff\xff\xff"s, 1.7976931348623157e308},
        {"\x7f\xf0\x00\x00\x00\x00\x00\x00"s, INFINITY},
        {"\xff\xf0\x00\x00\x00\x00\x00\x00"s, -INFINITY},
    };
    for (const float_case &c : cases) {
        decode("G"s + c.bytes + ".");
        ASSERT_EQ(gs_insert_pos, 1);
        EXPECT_EQ(stack_top()->fval, c.value);
        EXPECT_EQ(std::signbit(stack_top()->fval), std::signbit(c.value));
        EXPECT_STREQ(stack_top()->dbg, "bin-float");
    }
    decode("G\x7f\xf8\x00\x00\x00\x00\x00\x00."s);
    EXPECT_TRUE(std::isnan(stack_top()->fval));
}

// The INT and BININT nodes say how they were read; BININT1 and BININT2 not.
TEST_F(DecoderTest, IntSignedness) {
    decode("I3\nJ\x03\x00\x00\x00K\x03M\x03\x00P3\n."s);
    ASSERT_EQ(gs_insert_pos, 5);
    const int is_signed[] = {1, 1, 0, 0, 0};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(gs_head[i]->ival, 3);
        EXPECT_EQ(gs_head[i]->is_signed, is_signed[i]) << i;
    }
}

}  // namespace
// clang-format on
