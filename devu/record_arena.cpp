// The record arena: one kept block that the records of a run share in turn,
// and further blocks for the lists of a large record.
#include "record_arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Most records and their lists fit; a record of thousands of recipients
// takes further blocks.
enum { HOME_BLOCK = 16384 };

struct extra_block_t {
    extra_block_t *next;
};

static char *g_home = nullptr;
static size_t g_home_used = 0;
static extra_block_t *g_extra = nullptr;

static size_t aligned(size_t n) { return (n + 7) & ~(size_t)7; }

void *record_arena_start(size_t n) {
    while (g_extra) {
        extra_block_t *next = g_extra->next;
        free(g_extra);
        g_extra = next;
    }
    if (!g_home)
        g_home = (char *)malloc(HOME_BLOCK);
    if (!g_home)
        return nullptr;
    g_home_used = aligned(n);
    return g_home;
}

void *record_arena_alloc(size_t n) {
    n = aligned(n > 0 ? n : 1);
    void *p;
    if (g_home && HOME_BLOCK - g_home_used >= n) {
        p = g_home + g_home_used;
        g_home_used += n;
    } else {
        extra_block_t *b = (extra_block_t *)malloc(sizeof(extra_block_t) + n);
        if (!b)
            return nullptr;
        b->next = g_extra;
        g_extra = b;
        p = b + 1;
    }
    memset(p, 0, n);
    return p;
}

void record_arena_give_away(void) {
    g_home = nullptr;
    g_home_used = 0;
}
