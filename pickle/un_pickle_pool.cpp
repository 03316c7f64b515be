// Memory of a parse without a heap call per node, per table growth or per
// string: nodes in a static pool indexed by node id, pointer arrays from
// per-size free lists, and string bytes from an arena that the sweep of
// stk_cleanup empties. Released memory is poisoned for the address
// sanitizer, as freed heap blocks would be.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "un_pickle_internal.h"

#ifdef DEVU_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Slots that no parse has reached stay untouched pages.
_st_data g_node_pool[NODE_LIMIT];

#ifdef DEVU_ASAN
_st_data *pool_node(int id) {
    _st_data *node = &g_node_pool[id];
    UNPOISON(node, sizeof *node);
    return node;
}

void pool_release_node(_st_data *node) { POISON(node, sizeof *node); }
#endif

// Arrays of up to 2^ARRAY_CLASSES x 8 entries come in classes of powers of
// two and go back to their class's free list; larger ones to the heap.
enum { ARRAY_MIN = 8, ARRAY_CLASSES = 14 };

struct array_head_t {
    array_head_t *next;  // free list
    int32_t cls;         // -1: from the heap
    int32_t cap;
};

static array_head_t *g_free_arrays[ARRAY_CLASSES];

static int array_class(int cap) {
    int k = 0;
    while (k < ARRAY_CLASSES && (ARRAY_MIN << k) < cap)
        k++;
    return k;
}

static array_head_t *head_of(_st_data **a) { return (array_head_t *)a - 1; }

_st_data **pool_array(int cap) {
    int k = array_class(cap);
    array_head_t *h;
    if (k == ARRAY_CLASSES) {
        h = (array_head_t *)malloc(sizeof *h + (size_t)cap * sizeof(_st_data *));
        h->cls = -1;
    } else if (g_free_arrays[k]) {
        h = g_free_arrays[k];
        g_free_arrays[k] = h->next;
    } else {
        h = (array_head_t *)malloc(sizeof *h + ((size_t)ARRAY_MIN << k) * sizeof(_st_data *));
        h->cls = k;
        POISON(h + 1, ((size_t)ARRAY_MIN << k) * sizeof(_st_data *));
    }
    h->cap = cap;
    UNPOISON(h + 1, (size_t)cap * sizeof(_st_data *));
    return (_st_data **)(h + 1);
}

// Short runs (the memo grows one entry at a time) go faster without a call.
static void clear_entries(_st_data **a, int n) {
    if (n > 8) {
        memset(a, 0, (size_t)n * sizeof *a);
        return;
    }
    // The empty asm keeps the compiler from turning the loop into a string
    // instruction, whose start-up costs more than these few stores.
    for (int i = 0; i < n; i++) {
        a[i] = nullptr;
        __asm__ volatile("");
    }
}

// The first n entries of a, then zeros, in an array of cap entries. The
// growth copies into a new array unless a's block already has the room.
_st_data **pool_array_grow(_st_data **a, int n, int cap) {
    if (a) {
        array_head_t *h = head_of(a);
        if (h->cls >= 0 && cap <= (ARRAY_MIN << h->cls)) {
            UNPOISON(a, (size_t)cap * sizeof *a);
            h->cap = cap;
            clear_entries(a + n, cap - n);
            return a;
        }
    }
    _st_data **b = pool_array(cap);
    if (n > 0)
        memcpy(b, a, (size_t)n * sizeof *b);
    clear_entries(b + n, cap - n);
    pool_array_release(a);
    return b;
}

void pool_array_release(_st_data **a) {
    if (!a)
        return;
    array_head_t *h = head_of(a);
    if (h->cls < 0) {
        free(h);
        return;
    }
    POISON(a, (size_t)h->cap * sizeof *a);
    h->next = g_free_arrays[h->cls];
    g_free_arrays[h->cls] = h;
}

// String bytes: one chunk is kept for every parse; what does not fit goes to
// further chunks, released when the arena is emptied.
enum { CHUNK_SIZE = 64 * 1024 };

struct bytes_chunk_t {
    bytes_chunk_t *next;
    size_t size;
    size_t used;
};

static bytes_chunk_t *g_home = nullptr;   // the kept chunk
static bytes_chunk_t *g_extra = nullptr;  // further chunks, newest first

static char *chunk_data(bytes_chunk_t *c) { return (char *)(c + 1); }

static bytes_chunk_t *new_chunk(size_t size) {
    bytes_chunk_t *c = (bytes_chunk_t *)malloc(sizeof *c + size);
    c->next = nullptr;
    c->size = size;
    c->used = 0;
    POISON(chunk_data(c), size);
    return c;
}

char *pool_bytes(size_t n) {
    if (!g_home)
        g_home = new_chunk(CHUNK_SIZE);
    bytes_chunk_t *c = g_extra ? g_extra : g_home;
    if (c->size - c->used < n) {
        c = new_chunk(n > (size_t)CHUNK_SIZE ? n : (size_t)CHUNK_SIZE);
        c->next = g_extra;
        g_extra = c;
    }
    char *p = chunk_data(c) + c->used;
    c->used += n;
    UNPOISON(p, n);
    return p;
}

void pool_bytes_reset(void) {
    while (g_extra) {
        bytes_chunk_t *next = g_extra->next;
        free(g_extra);
        g_extra = next;
    }
    if (g_home) {
        POISON(chunk_data(g_home), g_home->used);
        g_home->used = 0;
    }
}
