// The decoder's tables (parse stack, memo, node registry), the growth of
// container items, the deep copy of DUP and the release of a parse.
#include <cstdlib>

#include "decoder_fix.h"

// The payloads are split where a hex escape has to end; the formatter would
// give every piece a line of its own, so these tables keep their layout.
// clang-format off
namespace {

// Init after a cleanup: everything empty, the callbacks still installed.
TEST_F(DecoderTest, InitPreparesAParse) {
    decode("Nq\x02" "N."s);
    stk_cleanup();
    stk_init_library();
    EXPECT_EQ(g_cleanup, 0);
    EXPECT_EQ(READ_OKAY, 1);
    EXPECT_EQ(gs_head, nullptr);
    EXPECT_EQ(g_memo_list, nullptr);
    EXPECT_EQ(gs_alloc_sz + gs_insert_pos + g_memo_size + g_alloc_pos, 0);
    fix_load("K\x05."s);
    stk_parse_stream();
    EXPECT_EQ(stack_text(), "5u");
    EXPECT_EQ(stack_top()->id, 0);
}

TEST_F(DecoderTest, PopOnEmptyStack) {
    decode("."s);
    EXPECT_EQ(parsing_stack_pop(), nullptr);
    EXPECT_EQ(gs_insert_pos, 0);
}

struct growth_case {
    int nodes;
    int registry_size;
};

// The stack and the registry grow by 100 entries, when the first, the 101st
// and the 201st entry is taken.
TEST_F(DecoderTest, StackAndRegistryGrowBy100) {
    const growth_case cases[] = {{1, 100}, {100, 100}, {101, 200}, {200, 200}, {201, 300}, {250, 300}};
    for (const growth_case &c : cases) {
        decode(repeat("N", c.nodes) + ".");
        EXPECT_EQ(g_alloc_pos, c.nodes);
        EXPECT_EQ(g_alloc_size, c.registry_size) << c.nodes;
        EXPECT_EQ(gs_alloc_sz, c.registry_size) << c.nodes;
        ASSERT_EQ(gs_insert_pos, c.nodes);
        for (int i = 0; i < c.nodes; i++) {
            ASSERT_EQ(gs_head[i], g_alloc_list[i]);
            ASSERT_EQ(gs_head[i]->id, i);
        }
    }
}

// 250 nodes of a Python payload: none lost at the registry's growths.
TEST_F(DecoderTest, PythonPayloadOf250Nodes) {
    // pickle.dumps(list(range(248)), 1)
    std::string p = "]q\x00("s;
    for (int i = 0; i < 248; i++)
        p += "K"s + (char)i;
    decode(p + "e.");
    EXPECT_EQ(g_alloc_pos, 250);
    EXPECT_EQ(g_alloc_size, 300);
    _st_data *list = parsing_stack_pop();
    ASSERT_EQ(list->s_sz, 248);
    EXPECT_EQ(list->l_sz, 256);
    for (int i = 0; i < 248; i++) {
        EXPECT_EQ(list->items[i]->ival, i);
        EXPECT_EQ(list->items[i], g_alloc_list[i + 2]);
    }
    stk_cleanup();
    EXPECT_EQ(g_alloc_list, nullptr);
    EXPECT_EQ(g_alloc_size + g_alloc_pos, 0);
    // A new parse starts again at id 0.
    decode("N."s);
    EXPECT_EQ(stack_top()->id, 0);
}

struct capacity_case {
    int items;
    int capacity;
};

TEST_F(DecoderTest, ItemCapacityDoublesFrom8) {
    const capacity_case cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}};
    for (const capacity_case &c : cases) {
        decode("](" + repeat("N", c.items) + "e.");
        _st_data *list = stack_top();
        EXPECT_EQ(list->s_sz, c.items);
        EXPECT_EQ(list->l_sz, c.capacity) << c.items;
        for (int i = c.items; i < c.capacity; i++)
            EXPECT_EQ(list->items[i], nullptr);
    }
    decode("}(K\x01K\x02K\x03K\x04K\x05K\x06u."s);
    EXPECT_EQ(stack_top()->s_sz, 6);
}

TEST_F(DecoderTest, MemoGrowsToThePositionStored) {
    decode("Nq\x05h\x03K\x09."s);
    EXPECT_EQ(stack_text(), "None | 9u");
    EXPECT_EQ(g_memo_size, 6);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(g_memo_list[i], nullptr);
    EXPECT_EQ(memo_list_get(3), nullptr);
    EXPECT_EQ(g_memo_list[5], gs_head[0]);
    // A second store replaces the entry; the node it held stays.
    decode("Nq\x05K\x01q\x05q\x02."s);
    EXPECT_EQ(g_memo_size, 6);
    EXPECT_EQ(g_memo_list[5], gs_head[1]);
    EXPECT_EQ(g_memo_list[2], gs_head[1]);
    EXPECT_EQ(show(gs_head[0]), "None");
}

TEST_F(DecoderTest, DupOfSignedInt) {
    decode("I-3\n2."s);
    ASSERT_EQ(gs_insert_pos, 2);
    _st_data *orig = gs_head[0], *copy = gs_head[1];
    EXPECT_EQ(orig->is_signed, 1);
    EXPECT_EQ(copy->type, STK_INT);
    EXPECT_EQ(copy->ival, -3);
    EXPECT_EQ(copy->is_signed, 0);
    EXPECT_STREQ(copy->dbg, "copy");
    EXPECT_EQ(copy->id, 1);
    EXPECT_EQ(copy->stamp, 0x0ABC0123u);
}

TEST_F(DecoderTest, DupOfListOfTwoStrings) {
    decode("(U\x01" "aU\x02" "bcl2."s);
    ASSERT_EQ(gs_insert_pos, 2);
    _st_data *orig = gs_head[0], *copy = gs_head[1];
    EXPECT_EQ(show(copy), "[S\"a\", S\"bc\"]");
    EXPECT_EQ(copy->l_sz, orig->l_sz);
    EXPECT_NE(copy->items, orig->items);
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(copy->items[i], orig->items[i]);
        EXPECT_NE(copy->items[i]->str, orig->items[i]->str);
        EXPECT_EQ(copy->items[i]->id, copy->id + 1 + i);
        EXPECT_STREQ(copy->items[i]->dbg, "copy");
    }
    EXPECT_EQ(copy->id, 4);
}

TEST_F(DecoderTest, DupCopiesEverySharedOccurrence) {
    decode("]Nq\x00" "ah\x00" "a2."s);
    _st_data *orig = gs_head[0], *copy = gs_head[1];
    ASSERT_EQ(orig->items[0], orig->items[1]);
    EXPECT_EQ(show(copy), "[None, None]");
    EXPECT_NE(copy->items[0], copy->items[1]);
    EXPECT_NE(copy->items[0], orig->items[0]);
    decode("]2."s);
    EXPECT_EQ(stack_text(), "[] | []");
    EXPECT_EQ(stack_top()->s_sz, 0);
    EXPECT_EQ(stack_top()->l_sz, 0);
}

// A deeply nested copy does not lean on the machine stack.
TEST_F(DecoderTest, DupOfDeepNesting) {
    const int depth = 16000;
    decode(repeat("]", depth) + repeat("a", depth - 1) + "2.");
    ASSERT_EQ(gs_insert_pos, 2);
    EXPECT_EQ(g_alloc_pos, 2 * depth);
    _st_data *n = gs_head[1];
    int levels = 1;
    for (; n->s_sz == 1; n = n->items[0])
        levels++;
    EXPECT_EQ(levels, depth);
    EXPECT_EQ(n->s_sz, 0);
}

// Dropped and shared nodes stay valid until the sweep, which releases each once.
TEST_F(DecoderTest, DroppedAndSharedNodesLiveUntilCleanup) {
    decode("N0(K\x02" "1]Nq\x00" "ah\x00."s);
    EXPECT_EQ(g_alloc_pos, 5);
    EXPECT_EQ(show(g_alloc_list[0]), "None");
    EXPECT_EQ(show(g_alloc_list[1]), "MARK");
    EXPECT_EQ(show(g_alloc_list[2]), "2u");
    EXPECT_EQ(gs_head[0]->items[0], gs_head[1]);
    stk_cleanup();
    EXPECT_EQ(g_cleanup, 1);
    EXPECT_EQ(gs_head, nullptr);
    EXPECT_EQ(g_memo_list, nullptr);
    EXPECT_EQ(g_alloc_list, nullptr);
    EXPECT_EQ(g_alloc_size + g_alloc_pos, 0);
    // A second cleanup releases nothing and changes nothing.
    const int before[] = {gs_alloc_sz, gs_insert_pos, g_memo_size, g_alloc_size, g_alloc_pos, g_cleanup};
    stk_cleanup();
    const int after[] = {gs_alloc_sz, gs_insert_pos, g_memo_size, g_alloc_size, g_alloc_pos, g_cleanup};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(gs_head, nullptr);
    EXPECT_EQ(g_memo_list, nullptr);
    EXPECT_EQ(g_alloc_list, nullptr);
}

TEST_F(DecoderTest, CopyStringAndEquality) {
    decode("U\x03" "abcU\x03" "abcU\x00" "U\x00K\x01J\x01\x00\x00\x00" "NNF0.5\nF0.5\nFnan\nFnan\n(("s, 1);
    _st_data **h = gs_head;
    char *out = nullptr;
    int len = -1;
    EXPECT_EQ(stk_copy_string(&out, &len, h[0]), 1);
    EXPECT_EQ(len, 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_NE(out, h[0]->str);
    free(out);
    EXPECT_EQ(stk_copy_string(&out, &len, h[2]), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out, nullptr);
    out = (char *)"untouched";
    EXPECT_EQ(stk_copy_string(&out, &len, h[4]), 0);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(stk_copy_string(&out, &len, nullptr), 0);

    EXPECT_EQ(_stk_equals(h[0], h[1]), 1);  // same bytes
    EXPECT_EQ(_stk_equals(h[2], h[3]), 1);  // both empty
    EXPECT_EQ(_stk_equals(h[0], h[2]), 0);
    EXPECT_EQ(_stk_equals(h[4], h[5]), 1);  // INT 1 either way read
    EXPECT_EQ(_stk_equals(h[6], h[7]), 1);  // NONE
    EXPECT_EQ(_stk_equals(h[8], h[9]), 1);
    EXPECT_EQ(_stk_equals(h[10], h[11]), 0);  // NaN
    EXPECT_EQ(_stk_equals(h[12], h[13]), 0);  // two MARKs
    EXPECT_EQ(_stk_equals(h[12], h[12]), 1);  // the same node
    EXPECT_EQ(_stk_equals(h[0], h[4]), 0);    // kinds differ
    EXPECT_EQ(_stk_equals(h[0], nullptr), 0);
}

TEST_F(DecoderTest, DictKeyFindAndSet) {
    decode("}I1\nI2\nsI3\nI4\nsI3\nI9\nI5\nI6\n."s);
    _st_data **h = gs_head;
    _st_data *dict = h[0];
    EXPECT_EQ(_data_key_find(dict, h[1]), 2);  // the key 3
    EXPECT_EQ(_data_key_find(dict, h[3]), -1);
    _data_set(dict, h[1], h[2]);  // 3 -> 9 replaces the value
    EXPECT_EQ(show(dict), "{1, 2, 3, 9}");
    _data_set(dict, h[3], h[4]);  // 5 -> 6 is appended
    EXPECT_EQ(show(dict), "{1, 2, 3, 9, 5, 6}");
}

}  // namespace
// clang-format on
