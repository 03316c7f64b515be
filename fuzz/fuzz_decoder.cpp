// Fuzz target: one payload through the decoder's two input callbacks, then
// the dump of the stack, the pop, the dump of the popped node and the cleanup.
// The callbacks serve a heap copy of exactly the payload, plus the NUL that
// the real payload buffer always has behind a line, so a read past what they
// hand out is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "un_pickle.h"

static char *g_input = nullptr;
static int g_len = 0;
static int g_pos = 0;

static char *read_line(int *len) {
    char *start = g_input + g_pos;
    char *nl = (char *)memchr(start, '\n', (size_t)(g_len - g_pos));
    if (!nl) {
        *len = g_len - g_pos;
        return start;
    }
    *nl = '\0';
    *len = (int)(nl - start);
    g_pos = (int)(nl - g_input) + 1;
    return start;
}

static char *read_bytes(int n, int *len) {
    if (n < 0 || n > g_len - g_pos) {
        *len = 0;
        return nullptr;
    }
    *len = n;
    g_pos += n;
    return g_input + g_pos - n;
}

// The entry points that libFuzzer calls.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The dumps write many small pieces; buffered, they cost no system call each.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4000000)
        return 0;
    g_len = (int)size;
    g_pos = 0;
    g_input = (char *)malloc(size + 1);
    if (size > 0)
        memcpy(g_input, data, size);
    g_input[size] = '\0';

    stk_init_library();
    stk_set_buffers(read_line, read_bytes);
    stk_parse_stream();
    print_stack();
    _st_data *top = parsing_stack_pop();
    if (top) {
        remember("top", top);
        char *copy = nullptr;
        int n = 0;
        if (stk_copy_string(&copy, &n, top))
            free(copy);
        if (top->type == STK_DICT && top->s_sz > 0)
            _data_key_find(top, top->items[top->s_sz - 1]);
    }
    stk_cleanup();
    free(g_input);
    g_input = nullptr;
    return 0;
}
