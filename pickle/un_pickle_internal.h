// State and steps shared by the decoder's sources; not for its clients.
#ifndef UN_PICKLE_INTERNAL_H
#define UN_PICKLE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "un_pickle.h"

// Node ids are 16-bit: a parse makes at most this many nodes.
enum { NODE_LIMIT = 32768 };
// Memo positions at or above this end the parse: a payload within the node
// limit never needs more, and the memo grows one exact step per store.
enum { MEMO_LIMIT = NODE_LIMIT };
// GET pushes without making nodes; the stack grows in steps of 100, so an
// unbounded depth would cost quadratic copying.
enum { STACK_LIMIT = 2 * NODE_LIMIT };
// Heap bytes that the strings and item arrays of one parse may take beyond
// the arenas' kept chunks, alike for every parse wherever it stands. Without
// DUP a payload's strings hold no more than its own 3 MB, and the arrays of
// any record a mail system logs far less than the bound; DUP copies a whole
// value, so a payload of about 1 MB could otherwise ask for gigabytes.
enum { PARSE_MEMORY_LIMIT = 64 << 20 };
// Node lines that all the dumps of one parse may write; a DICT dumps the whole
// stack every time, and shared containers can multiply what a walk reaches.
enum { DUMP_LINE_BUDGET = 1 << 20 };

// Containers on the path of the current walk (copy or dump), by node id.
extern uint8_t g_on_path[NODE_LIMIT];
extern long g_dump_budget;

// Memory of a parse (un_pickle_pool): the node slot of an id, and its
// release; item arrays and string bytes that stay valid until their arena is
// emptied by the sweep. Item arrays and string bytes are none when the parse
// reached PARSE_MEMORY_LIMIT or the heap had no memory; the parse then ends.
// Under the address sanitizer released memory is poisoned, and a node slot
// is unpoisoned on its way out; elsewhere a slot's release costs nothing.
#if defined(__SANITIZE_ADDRESS__)
#define DEVU_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DEVU_ASAN 1
#endif
#endif
#ifdef DEVU_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
_st_data *pool_node(int id);
void pool_release_node(_st_data *node);
// Releases the slots of ids 0 to count - 1 at once.
void pool_release_nodes(int count);
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
extern _st_data g_node_pool[NODE_LIMIT];
inline _st_data *pool_node(int id) { return &g_node_pool[id]; }
inline void pool_release_node(_st_data *) {}
inline void pool_release_nodes(int) {}
#endif

// Short runs (a container's first array, what its items leave of one, a
// jump of the memo) go faster without a call. The empty asm keeps the compiler from turning the
// loop into a string instruction or a memset call, whose start-up costs more than these few stores.
inline void clear_entries(_st_data **a, int n) {
    if (n == 8) {  // a container's first array: a few wide stores
        memset(a, 0, 8 * sizeof *a);
        return;
    }
    if (n > 16) {
        memset(a, 0, (size_t)n * sizeof *a);
        return;
    }
    for (int i = 0; i < n; i++) {
        a[i] = nullptr;
        __asm__ volatile("");
    }
}

// The free span of an arena's newest chunk (un_pickle_pool), for the inline
// steps; what lies beyond it is taken out of line.
struct arena_t {
    char *top;
    char *end;
};
extern arena_t g_items_arena;
extern arena_t g_bytes_arena;

// What a chunk's free span hands out is never null (requests are never for
// nothing); saying so lets the callers' checks for failed memory fold away
// on the inline path, so that only what comes out of line is tested.
template <typename T> inline T *from_chunk(T *p) {
    if (!p)
        __builtin_unreachable();
    return p;
}
_st_data **pool_items_slow(int cap);
_st_data **pool_items_grow_slow(_st_data **a, int n, int cap);
char *pool_bytes_slow(size_t n);

// An array of cap entries from the item arena, uninitialised, or none.
inline _st_data **pool_items(int cap) {
    arena_t &ar = g_items_arena;
    size_t bytes = (size_t)cap * sizeof(_st_data *);
    if (bytes <= (size_t)(ar.end - ar.top)) {
        _st_data **b = from_chunk((_st_data **)ar.top);
        ar.top += bytes;
        UNPOISON(b, bytes);
        return b;
    }
    return pool_items_slow(cap);
}

// b with the first n entries of a and zeros up to cap; none for no b.
inline _st_data **moved_items(_st_data **b, _st_data **a, int n, int cap) {
    if (!b)
        return nullptr;
    if (n > 0)
        memcpy(b, a, (size_t)n * sizeof *b);
    clear_entries(b + n, cap - n);
    return b;
}

// The first n entries of a, then zeros, in an array of cap entries from the
// item arena; a is dropped (the arena takes it back when emptied). The array
// last handed out grows in place while its chunk has the room. None, a left
// as it was, when there is no memory for it.
inline _st_data **pool_items_grow(_st_data **a, int n, int cap) {
    arena_t &ar = g_items_arena;
    size_t room = (size_t)(ar.end - ar.top);
    if (a && (char *)(a + n) == ar.top && (size_t)(cap - n) * sizeof *a <= room) {
        UNPOISON(ar.top, (size_t)(cap - n) * sizeof *a);
        ar.top = (char *)(a + cap);
        clear_entries(a + n, cap - n);
        return a;
    }
    if ((size_t)cap * sizeof *a > room)
        return pool_items_grow_slow(a, n, cap);
    return moved_items(pool_items(cap), a, n, cap);
}

// n bytes from the string arena, or none.
inline char *pool_bytes(size_t n) {
    arena_t &ar = g_bytes_arena;
    if (n <= (size_t)(ar.end - ar.top)) {
        char *p = from_chunk(ar.top);
        ar.top += n;
        UNPOISON(p, n);
        return p;
    }
    return pool_bytes_slow(n);
}
// Empties both arenas.
void pool_reset(void);
// Heap bytes that the arenas took for the current parse, beyond their kept
// chunks.
extern size_t g_parse_heap;

// A node's own copy of its bytes, with a NUL behind them, lives in the
// parse's string arena; none for no bytes, and none when memory ran out.
inline char *_my_strdup(int len, const char *bytes) {
    if (len <= 0)
        return nullptr;
    char *s = pool_bytes((size_t)len + 1);
    if (!s)
        return nullptr;
    memcpy(s, bytes, (size_t)len);
    s[len] = '\0';
    return s;
}

// End the parse: the payload broke a limit (it is malformed), or memory ran
// out. The first cause is the one that the parse reports.
void handle_limit_break(void);
void handle_out_of_memory(void);
extern int g_parse_result;

// Tables of a parse (un_pickle.cpp). Each grows as its counters say, over
// storage reserved once for its limit: a growth exposes entries, zeroed,
// without copying any.
enum { GROW_SIZE = 100, NODE_STAMP = 0x0ABC0123 };
// The entries the inline steps may take without a check more: the size,
// within the limit.
extern int g_registry_room;
extern int g_stack_room;
// What gs_head and g_alloc_list point to while their tables have entries.
extern _st_data *g_stack_store[STACK_LIMIT];
extern _st_data *g_registry_store[NODE_LIMIT];
// Ids past the room: 0 when the limit is reached, which ends the parse.
int registry_make_room(void);
void stack_push_slow(_st_data *node);

// parsing_data_alloc, inline for the handlers, which make a node per opcode.
inline _st_data *node_new(stack_type_t type, const char *dbg) {
    if (__builtin_expect(g_alloc_pos >= g_registry_room, 0) && !registry_make_room())
        return nullptr;
    int id = g_alloc_pos++;
    _st_data *node = pool_node(id);
    // Field by field rather than memset: the compiler would merge the zeros
    // with the fields into stores that straddle them, and the reads that
    // follow at once could not be served from those stores.
    node->stamp = NODE_STAMP;
    node->type = type;
    node->id = (int16_t)id;
    node->is_signed = 0;
    node->fval = 0.0;
    node->str = nullptr;
    node->items = nullptr;
    node->dbg = dbg;
    g_registry_store[id] = node;
    return node;
}

// parsing_stack_push, inline.
inline void stack_push(_st_data *node) {
    if (__builtin_expect(gs_insert_pos < g_stack_room, 1)) {
        g_stack_store[gs_insert_pos++] = node;
        return;
    }
    stack_push_slow(node);
}

// _data_append, inline: the items' capacity doubles, from 8. False, the
// container unchanged, when there is no memory for the larger array.
inline bool data_append(_st_data *container, _st_data *item) {
    int count = container->s_sz + 1;
    if (container->l_sz < count) {
        int cap = container->l_sz * 2 < 8 ? 8 : container->l_sz * 2;
        _st_data **items = pool_items_grow(container->items, container->l_sz, cap);
        if (!items)
            return false;
        container->items = items;
        container->l_sz = cap;
    }
    container->s_sz = count;
    container->items[count - 1] = item;
    return true;
}

// memo_list_set, inline for a store into a position the memo has or into
// the one that it grows by next (payloads number their stores in turn).
extern _st_data *g_memo_store[MEMO_LIMIT];
inline void memo_set(_st_data *node, int pos) {
    if (__builtin_expect(g_cleanup == 0, 1)) {
        if ((unsigned)pos < (unsigned)g_memo_size) {
            g_memo_list[pos] = node;
            return;
        }
        if (pos == g_memo_size && pos < MEMO_LIMIT) {
            g_memo_list = g_memo_store;
            g_memo_store[pos] = node;
            g_memo_size = pos + 1;
            return;
        }
    }
    memo_list_set(node, pos);
}

inline int is_container(const _st_data *node) {
    return node && (node->type == STK_LIST || node->type == STK_DICT || node->type == STK_TUPLE);
}

inline int is_string_kind(const _st_data *node) {
    return node && (node->type == STK_STR || node->type == STK_UNI || node->type == STK_UTF ||
                    node->type == STK_LONG);
}

void handle_stk_insert_marker(void);
void handle_stk_pop(void);
void handle_stk_pop_mark(void);
void handle_stk_dup_top(void);
void _stk_dump(int indent, const char *label, _st_data *node);
void handle_parse_done(void);
void handle_parse_error(void);
void handle_excep(void);

#endif
