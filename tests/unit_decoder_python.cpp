// Payloads written by Python's pickle module at protocols 0 and 1, decoded
// into the expected trees.
#include "decoder_fix.h"

// The payloads are split where a hex escape has to end; the formatter would
// give every piece a line of its own, so these tables keep their layout.
// clang-format off
namespace {

struct python_case {
    const char *name;
    std::string payload;
    const char *tree;  // the decoded object, as show() writes it
};

void PrintTo(const python_case &c, std::ostream *os) { *os << c.name; }

const python_case PYTHON_CASES[] = {
    // pickle.dumps((1, 'a', [2]), 1)
    {"mixed_p1", "(K\x01X\x01\x00\x00\x00" "aq\x00]q\x01K\x02" "atq\x02."s, "(1u, X\"a\", [2u])"},
    // pickle.dumps((1, 'a', [2]), 0)
    {"mixed_p0", "(I1\nVa\np0\n(lp1\nI2\natp2\n."s, "(1, V\"a\", [2])"},
    // pickle.dumps((0, 255, 256, 65535, 65536, -1, -2147483648, 2147483647), 1)
    {"int_widths_p1",
     "(K\x00K\xffM\x00\x01M\xff\xffJ\x00\x00\x01\x00J\xff\xff\xff\xffJ\x00\x00\x00\x80J\xff\xff\xff\x7ftq\x00."s,
     "(0u, 255u, 256u, 65535u, 65536, -1, -2147483648, 2147483647)"},
    // pickle.dumps((0, 255, 256, 65535, 65536, -1, -2147483648, 2147483647), 0)
    {"int_widths_p0", "(I0\nI255\nI256\nI65535\nI65536\nI-1\nI-2147483648\nI2147483647\ntp0\n."s,
     "(0, 255, 256, 65535, 65536, -1, -2147483648, 2147483647)"},
    // pickle.dumps((2**31, -2**31-1, 12345678901234567890), 1)
    {"longs_p1", "(L2147483648L\nL-2147483649L\nL12345678901234567890L\ntq\x00."s,
     "(L\"2147483648\", L\"-2147483649\", L\"12345678901234567890\")"},
    // pickle.dumps((2**31, -2**31-1, 12345678901234567890), 0)
    {"longs_p0", "(L2147483648L\nL-2147483649L\nL12345678901234567890L\ntp0\n."s,
     "(L\"2147483648\", L\"-2147483649\", L\"12345678901234567890\")"},
    // pickle.dumps((1.5, -0.25, 1e100), 1)
    {"floats_p1",
     "(G?\xf8\x00\x00\x00\x00\x00\x00G\xbf\xd0\x00\x00\x00\x00\x00\x00GT\xb2I\xad%\x94\xc3}tq\x00."s,
     "(F1.5, F-0.25, F1e+100)"},
    // pickle.dumps((1.5, -0.25, 1e100), 0)
    {"floats_p0", "(F1.5\nF-0.25\nF1e+100\ntp0\n."s, "(F1.5, F-0.25, F1e+100)"},
    // pickle.dumps((None, True, False), 1)
    {"none_bools_p1", "(NI01\nI00\ntq\x00."s, "(None, 1, 0)"},
    // pickle.dumps((None, True, False), 0)
    {"none_bools_p0", "(NI01\nI00\ntp0\n."s, "(None, 1, 0)"},
    // pickle.dumps({'a': 1, 'b': [None]}, 1)
    {"dict_p1", "}q\x00(X\x01\x00\x00\x00" "aq\x01K\x01X\x01\x00\x00\x00" "bq\x02]q\x03Nau."s,
     "{X\"a\", 1u, X\"b\", [None]}"},
    // pickle.dumps({'a': 1, 'b': [None]}, 0)
    {"dict_p0", "(dp0\nVa\np1\nI1\nsVb\np2\n(lp3\nNas."s, "{V\"a\", 1, V\"b\", [None]}"},
    // pickle.dumps(['x', 'caf\xe9', '\u20ac'], 1)
    {"str_p1",
     "]q\x00(X\x01\x00\x00\x00xq\x01X\x05\x00\x00\x00" "caf\xc3\xa9q\x02X\x03\x00\x00\x00\xe2\x82\xacq\x03" "e."s,
     "[X\"x\", X\"caf\\xc3\\xa9\", X\"\\xe2\\x82\\xac\"]"},
    // pickle.dumps(['x', 'caf\xe9', '\u20ac'], 0)
    {"str_p0", "(lp0\nVx\np1\naVcaf\xe9\np2\naV\\u20ac\np3\na."s,
     "[V\"x\", V\"caf\\xe9\", V\"\\x5cu20ac\"]"},
    // pickle.dumps(((), [], {}), 1)
    {"empty_p1", "()]q\x00}q\x01tq\x02."s, "((), [], {})"},
    // pickle.dumps(((), [], {}), 0)
    {"empty_p0", "((t(lp0\n(dp1\ntp2\n."s, "((), [], {})"},
    // pickle.dumps(([1, (2,)],), 1)
    {"nested_p1", "(]q\x00(K\x01(K\x02tq\x01" "etq\x02."s, "([1u, (2u)])"},
};

struct DecoderPython : DecoderTest, testing::WithParamInterface<python_case> {};

TEST_P(DecoderPython, DecodesTheExpectedTree) {
    decode(GetParam().payload);
    EXPECT_EQ(READ_OKAY, 0);
    ASSERT_EQ(gs_insert_pos, 1) << stack_text();
    _st_data *obj = parsing_stack_pop();
    EXPECT_EQ(show(obj), GetParam().tree);
    EXPECT_EQ(gs_insert_pos, 0);
    EXPECT_EQ(fix_pos, fix_len) << "the parse ends at the STOP byte";
}

INSTANTIATE_TEST_SUITE_P(Payloads, DecoderPython, testing::ValuesIn(PYTHON_CASES), case_name());

// The memo hands out the node itself: the three places hold one node.
TEST_F(DecoderTest, SharedObjectThroughTheMemo) {
    const std::string payloads[] = {
        // (lambda s: pickle.dumps((s, s, [s]), 1))(['shared'])
        "(]q\x00X\x06\x00\x00\x00sharedq\x01" "ah\x00]q\x02h\x00" "atq\x03."s,
        // (lambda s: pickle.dumps((s, s, [s]), 0))(['shared'])
        "((lp0\nVshared\np1\nag0\n(lp2\ng0\natp3\n."s,
    };
    for (const std::string &p : payloads) {
        decode(p);
        _st_data *t = parsing_stack_pop();
        ASSERT_EQ(t->type, STK_TUPLE);
        ASSERT_EQ(t->s_sz, 3);
        EXPECT_EQ(t->items[0], t->items[1]);
        EXPECT_EQ(t->items[2]->items[0], t->items[0]);
        EXPECT_NE(t->items[2], t->items[0]);
        EXPECT_EQ(g_memo_list[0], t->items[0]);
        std::string s = show(t->items[0]);
        EXPECT_TRUE(s == "[X\"shared\"]" || s == "[V\"shared\"]") << s;
    }
}

// Labels and node ids of a protocol 1 payload, in the order the nodes are made.
TEST_F(DecoderTest, LabelsAndIdsOfAPythonPayload) {
    // pickle.dumps((1, 'a', [2]), 1)
    decode("(K\x01X\x01\x00\x00\x00" "aq\x00]q\x01K\x02" "atq\x02."s);
    ASSERT_EQ(g_alloc_pos, 6);
    const char *labels[] = {"", "bin-int8", "bin-str-utf", "empty-list", "bin-int8", "stk-to-list"};
    const stack_type_t kinds[] = {STK_MARK, STK_INT, STK_UTF, STK_LIST, STK_INT, STK_TUPLE};
    for (int id = 0; id < 6; id++) {
        ASSERT_NE(g_alloc_list[id], nullptr);
        EXPECT_EQ(g_alloc_list[id]->id, id);
        EXPECT_EQ(g_alloc_list[id]->type, kinds[id]) << id;
        EXPECT_STREQ(g_alloc_list[id]->dbg, labels[id]) << id;
        EXPECT_EQ(g_alloc_list[id]->stamp, 0x0ABC0123u);
    }
    EXPECT_EQ(g_memo_size, 3);
}

}  // namespace
// clang-format on
