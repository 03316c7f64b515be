// Memory of a parse without a heap call per node, per item array or per
// string: nodes in a static pool indexed by node id, item arrays and string
// bytes from two arenas that the sweep of stk_cleanup empties in one step.
// Released memory is poisoned for the address sanitizer, as freed heap
// blocks would be.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "un_pickle_internal.h"

// Slots that no parse has reached stay untouched pages.
_st_data g_node_pool[NODE_LIMIT];

#ifdef DEVU_ASAN
_st_data *pool_node(int id) {
    _st_data *node = &g_node_pool[id];
    UNPOISON(node, sizeof *node);
    return node;
}

void pool_release_node(_st_data *node) { POISON(node, sizeof *node); }

void pool_release_nodes(int count) { POISON(g_node_pool, (size_t)count * sizeof *g_node_pool); }
#endif

// An arena: one chunk kept for every parse; what does not fit goes to
// further chunks, released when the arena is emptied. Allocations come from
// the free span of the newest chunk (arena_t's top to end). Only further
// chunks count against a parse's bound: the kept chunk is the arena's own,
// so that a payload's outcome does not hang on the payloads before it.
struct bytes_chunk_t {
    bytes_chunk_t *next;
    size_t size;
};

struct arena_chunks_t {
    bytes_chunk_t *home;   // the kept chunk
    bytes_chunk_t *extra;  // further chunks, newest first
};

static char *chunk_data(bytes_chunk_t *c) { return (char *)(c + 1); }

size_t g_parse_heap = 0;

// Chunk c (a new one for none) resized to hold size bytes, counted against
// the parse's bound unless it is a kept chunk; none, c as it was, past the
// bound (a limit break) or when the heap has no memory.
static bytes_chunk_t *chunk_resize(bytes_chunk_t *c, size_t size, bool kept = false) {
    size_t more = size - (c ? c->size : 0);
    if (!kept && more > PARSE_MEMORY_LIMIT - g_parse_heap) {
        handle_limit_break();
        return nullptr;
    }
    bytes_chunk_t *r = (bytes_chunk_t *)realloc(c, sizeof *r + size);
    if (!r) {
        handle_out_of_memory();
        return nullptr;
    }
    if (!kept)
        g_parse_heap += more;
    r->size = size;
    return r;
}

static bytes_chunk_t *new_chunk(size_t size, bool kept = false) {
    bytes_chunk_t *c = chunk_resize(nullptr, size, kept);
    if (!c)
        return nullptr;
    c->next = nullptr;
    POISON(chunk_data(c), size);
    return c;
}

static void span_of(arena_t *a, bytes_chunk_t *c) {
    a->top = chunk_data(c);
    a->end = chunk_data(c) + c->size;
}

// n bytes, when the current chunk has no room for them; none when the parse
// may take no more memory.
static char *arena_take_slow(arena_t *a, arena_chunks_t *chunks, size_t n, size_t chunk_size) {
    if (!chunks->home) {
        chunks->home = new_chunk(chunk_size, true);
        if (!chunks->home)
            return nullptr;
        span_of(a, chunks->home);
    }
    if (n > (size_t)(a->end - a->top)) {
        bytes_chunk_t *c = new_chunk(n > chunk_size ? n : chunk_size);
        if (!c)
            return nullptr;
        c->next = chunks->extra;
        chunks->extra = c;
        span_of(a, c);
    }
    char *p = a->top;
    a->top += n;
    UNPOISON(p, n);
    return p;
}

static void arena_reset(arena_t *a, arena_chunks_t *chunks) {
    while (chunks->extra) {
        bytes_chunk_t *next = chunks->extra->next;
        free(chunks->extra);
        chunks->extra = next;
    }
    if (chunks->home) {
        POISON(chunk_data(chunks->home), chunks->home->size);
        span_of(a, chunks->home);
    }
}

// Item arrays.
enum { ITEMS_CHUNK_SIZE = 64 * 1024 };

arena_t g_items_arena = {nullptr, nullptr};
static arena_chunks_t g_items_chunks;

_st_data **pool_items_slow(int cap) {
    size_t bytes = (size_t)cap * sizeof(_st_data *);
    return (_st_data **)arena_take_slow(&g_items_arena, &g_items_chunks, bytes, ITEMS_CHUNK_SIZE);
}

_st_data **pool_items_grow_slow(_st_data **a, int n, int cap) {
    arena_t *ar = &g_items_arena;
    size_t bytes = (size_t)cap * sizeof *a;
    bytes_chunk_t *c = g_items_chunks.extra;
    // An array that alone fills the newest further chunk grows with it.
    if (a && c && (char *)a == chunk_data(c) && (char *)(a + n) == ar->top) {
        c = chunk_resize(c, bytes);
        if (!c)  // the array stays where it was
            return nullptr;
        g_items_chunks.extra = c;
        span_of(ar, c);
        ar->top = ar->end;
        a = (_st_data **)chunk_data(c);
        clear_entries(a + n, cap - n);
        return a;
    }
    return moved_items(pool_items_slow(cap), a, n, cap);
}

// String bytes.
enum { BYTES_CHUNK_SIZE = 64 * 1024 };

arena_t g_bytes_arena = {nullptr, nullptr};
static arena_chunks_t g_bytes_chunks;

char *pool_bytes_slow(size_t n) {
    return arena_take_slow(&g_bytes_arena, &g_bytes_chunks, n, BYTES_CHUNK_SIZE);
}

void pool_reset(void) {
    arena_reset(&g_items_arena, &g_items_chunks);
    arena_reset(&g_bytes_arena, &g_bytes_chunks);
    g_parse_heap = 0;
}
