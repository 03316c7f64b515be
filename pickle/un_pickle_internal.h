// State and steps shared by the decoder's sources; not for its clients.
#ifndef UN_PICKLE_INTERNAL_H
#define UN_PICKLE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "un_pickle.h"

// Node ids are 16-bit: a parse makes at most this many nodes.
enum { NODE_LIMIT = 32768 };
// Memo positions at or above this end the parse: a payload within the node
// limit never needs more, and the memo grows one exact step per store.
enum { MEMO_LIMIT = NODE_LIMIT };
// GET pushes without making nodes; the stack grows in steps of 100, so an
// unbounded depth would cost quadratic copying.
enum { STACK_LIMIT = 2 * NODE_LIMIT };
// Node lines that all the dumps of one parse may write; a DICT dumps the whole
// stack every time, and shared containers can multiply what a walk reaches.
enum { DUMP_LINE_BUDGET = 1 << 20 };

// Containers on the path of the current walk (copy or dump), by node id.
extern uint8_t g_on_path[NODE_LIMIT];
extern long g_dump_budget;

// Memory of a parse (un_pickle_pool): the node slot of an id, and its
// release; pointer arrays of cap entries, uninitialised, or grown from n
// entries to cap with zeros after them; string bytes that stay valid until
// the arena is emptied.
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
_st_data *pool_node(int id);
void pool_release_node(_st_data *node);
#else
extern _st_data g_node_pool[NODE_LIMIT];
inline _st_data *pool_node(int id) { return &g_node_pool[id]; }
inline void pool_release_node(_st_data *) {}
#endif
_st_data **pool_array(int cap);
void pool_array_release(_st_data **a);
_st_data **pool_array_grow(_st_data **a, int n, int cap);
char *pool_bytes(size_t n);
void pool_bytes_reset(void);

int is_container(const _st_data *node);
int is_string_kind(const _st_data *node);
void handle_stk_insert_marker(void);
void handle_stk_pop(void);
void handle_stk_pop_mark(void);
void handle_stk_dup_top(void);
void _stk_dump(int indent, const char *label, _st_data *node);
void handle_parse_done(void);
void handle_parse_error(void);
// Ends the parse of a payload that broke a limit (it is malformed).
void handle_limit_break(void);
extern int g_limit_broken;
void handle_excep(void);

#endif
