// Decoder nodes and their tables: the parse stack, the memo and the node
// registry that owns every node of a parse until the sweep of stk_cleanup.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "un_pickle_internal.h"

_st_data **gs_head = nullptr;
int gs_alloc_sz = 0;
int gs_insert_pos = 0;
_st_data **g_memo_list = nullptr;
int g_memo_size = 0;
int g_cleanup = 0;
_st_data **g_alloc_list = nullptr;
int g_alloc_size = 0;
int g_alloc_pos = 0;
int READ_OKAY = 1;

uint8_t g_on_path[NODE_LIMIT];
long g_dump_budget = DUMP_LINE_BUDGET;

// The storage of the tables, reserved once for their limits: a growth is a
// change of counters. Pages that no parse reaches stay untouched.
_st_data *g_stack_store[STACK_LIMIT];
_st_data *g_registry_store[NODE_LIMIT];
_st_data *g_memo_store[MEMO_LIMIT];

int g_registry_room = 0;
int g_stack_room = 0;

// The entries a growth exposes are not cleared: each is written before it
// is read, a registry entry when its id is taken, a stack entry by its push.
static void registry_grow(void) {
    g_alloc_list = g_registry_store;
    g_alloc_size += GROW_SIZE;
    g_registry_room = g_alloc_size < NODE_LIMIT ? g_alloc_size : NODE_LIMIT;
}

int registry_make_room(void) {
    if (g_alloc_pos >= NODE_LIMIT) {
        handle_limit_break();
        return 0;
    }
    registry_grow();
    return 1;
}

// An id without a node: its registry entry says so. Ids past the node limit
// can have no node, nor an entry.
int alloc_list_next(void) {
    if (g_alloc_pos == g_alloc_size)
        registry_grow();
    if (g_alloc_pos < NODE_LIMIT)
        g_alloc_list[g_alloc_pos] = nullptr;
    return g_alloc_pos++;
}

// A new registered node; none once the parse has used every node id, which
// ends the parse.
_st_data *parsing_data_alloc(stack_type_t type, const char *dbg) { return node_new(type, dbg); }

void stack_push_slow(_st_data *node) {
    if (gs_insert_pos >= STACK_LIMIT) {
        handle_limit_break();
        return;
    }
    if (gs_insert_pos == gs_alloc_sz) {
        gs_head = g_stack_store;
        gs_alloc_sz += GROW_SIZE;
        g_stack_room = gs_alloc_sz < STACK_LIMIT ? gs_alloc_sz : STACK_LIMIT;
    }
    gs_head[gs_insert_pos++] = node;
}

void parsing_stack_push(_st_data *node) { stack_push(node); }

_st_data *parsing_stack_pop(void) {
    if (gs_insert_pos == 0)
        return nullptr;
    return gs_head[--gs_insert_pos];
}

int parsing_stack_marker(void) {
    for (_st_data **p = gs_head + gs_insert_pos; p != gs_head;)
        if ((*--p)->type == STK_MARK)
            return (int)(p - gs_head);
    return -1;
}

void _data_append(_st_data *container, _st_data *item) { data_append(container, item); }

void memo_list_set(_st_data *node, int pos) {
    if (pos < 0 || pos >= MEMO_LIMIT) {
        handle_limit_break();
        return;
    }
    if (pos >= g_memo_size) {
        g_memo_list = g_memo_store;
        clear_entries(g_memo_list + g_memo_size, pos + 1 - g_memo_size);
        g_memo_size = pos + 1;
    }
    if (g_cleanup != 0)  // the release does nothing during a parse
        free_stack_data(g_memo_list[pos]);
    g_memo_list[pos] = node;
}

_st_data *memo_list_get(int pos) {
    if (pos < 0 || pos >= g_memo_size) {
        handle_limit_break();
        return nullptr;
    }
    return g_memo_list[pos];
}

// A registered copy of one node without its items: the value, its own bytes;
// none when the parse can make no more nodes or take no more memory.
static _st_data *copy_one(_st_data *src) {
    if (src->type == STK_FREE || src->type == STK_ALLOC || src->type < STK_MARK ||
        src->type > STK_TUPLE)
        assert(!"impossible stack value found in _copy_internal");
    _st_data *copy = node_new(src->type, "copy");
    if (!copy)
        return nullptr;
    if (src->type == STK_FLOAT)
        copy->fval = src->fval;
    else
        copy->ival = src->ival;  // also s_sz
    if (is_string_kind(src)) {
        copy->str = _my_strdup(src->s_sz, src->str);
        if (!copy->str && src->s_sz > 0) {
            copy->s_sz = 0;  // no bytes: an empty string, left out of the parse
            return nullptr;
        }
    }
    return copy;
}

// False, dst left without items, when there is no memory for them.
static bool _stk_duplicate_list(_st_data *dst, _st_data *src) {
    assert(dst->l_sz == 0);
    if (src->l_sz > 0) {
        dst->items = pool_items_grow(nullptr, 0, src->l_sz);
        if (!dst->items)
            return false;
    }
    dst->l_sz = src->l_sz;
    dst->s_sz = src->s_sz;
    return true;
}

// Ends a copy that cannot finish: the nodes made so far stay registered.
static _st_data *abandon_copy(int depth, _st_data **path) {
    for (int i = 0; i < depth; i++)
        g_on_path[path[i]->id] = 0;
    handle_limit_break();
    return nullptr;
}

// Deep copy, pre-order. Walked with an explicit stack, as payloads may nest
// deeper than the machine stack allows; a container met again on its own path
// (it contains itself) would never end, so that ends the parse.
_st_data *_data_dup(_st_data *src) {
    static _st_data *src_path[NODE_LIMIT];
    static _st_data *dst_path[NODE_LIMIT];
    static int next_item[NODE_LIMIT];
    if (!src)
        return nullptr;
    _st_data *root = copy_one(src);
    if (!root || !is_container(src))
        return root;
    if (!_stk_duplicate_list(root, src))
        return nullptr;
    int depth = 0;
    src_path[0] = src;
    dst_path[0] = root;
    next_item[0] = 0;
    g_on_path[src->id] = 1;
    depth = 1;
    while (depth > 0) {
        int top = depth - 1;
        _st_data *from = src_path[top];
        if (next_item[top] >= from->s_sz) {
            g_on_path[from->id] = 0;
            depth--;
            continue;
        }
        int k = next_item[top]++;
        _st_data *item = from->items[k];
        if (!item)
            continue;
        if (is_container(item) && g_on_path[item->id])
            return abandon_copy(depth, src_path);
        _st_data *copy = copy_one(item);
        if (!copy)
            return abandon_copy(depth, src_path);
        dst_path[top]->items[k] = copy;
        if (is_container(item)) {
            if (!_stk_duplicate_list(copy, item))
                return abandon_copy(depth, src_path);
            src_path[depth] = item;
            dst_path[depth] = copy;
            next_item[depth] = 0;
            g_on_path[item->id] = 1;
            depth++;
        }
    }
    return root;
}

// The items go back with the whole arena at the end of the sweep.
static void _free_data_array(_st_data *node) {
    if (!is_container(node) || !node->items)
        return;
    node->s_sz = 0;
    node->l_sz = 0;
    node->items = nullptr;
}

static void _free_data_string(_st_data *elem) {
    if (!is_string_kind(elem) || elem->s_sz == 0)
        return;
    assert(elem->s_sz > 0);
    // The bytes go back with the whole arena at the end of the sweep.
    elem->s_sz = -elem->s_sz;
    elem->str = nullptr;
}

void free_stack_data(_st_data *node) {
    if (!node || g_cleanup == 0)
        return;
    assert(g_cleanup == 1);
    _free_data_array(node);
    _free_data_string(node);
    pool_release_node(node);
}

// Nothing that a node holds needs a release of its own: the slots, the item
// arrays and the string bytes each go back in one step.
static void alloc_list_clean(void) {
    assert(g_cleanup == 1);
    pool_release_nodes(g_alloc_pos < NODE_LIMIT ? g_alloc_pos : NODE_LIMIT);
    pool_reset();
    g_alloc_list = nullptr;
    g_alloc_size = 0;
    g_registry_room = 0;
    g_alloc_pos = 0;
}

void stk_init_library(void) {
    g_cleanup = 0;
    gs_head = nullptr;
    g_memo_list = nullptr;
    gs_alloc_sz = 0;
    g_stack_room = 0;
    gs_insert_pos = 0;
    g_memo_size = 0;
    g_dump_budget = DUMP_LINE_BUDGET;
    g_parse_result = PARSE_OK;
    READ_OKAY = 1;
}

void stk_cleanup(void) {
    gs_head = nullptr;
    g_stack_room = 0;
    g_memo_list = nullptr;
    g_cleanup = 1;
    alloc_list_clean();
}

void handle_stk_insert_marker(void) {
    _st_data *mark = node_new(STK_MARK, "");
    if (mark)
        stack_push(mark);
}

void handle_stk_pop(void) { free_stack_data(parsing_stack_pop()); }

void handle_stk_pop_mark(void) {
    int m = parsing_stack_marker();
    if (m < 0) {
        handle_limit_break();
        return;
    }
    gs_insert_pos = m;
}

void handle_stk_dup_top(void) {
    _st_data *top = parsing_stack_pop();
    if (!top) {
        handle_limit_break();
        return;
    }
    parsing_stack_push(top);
    _st_data *copy = _data_dup(top);
    if (copy)
        parsing_stack_push(copy);
}

// Result 0, nothing stored, also when there is no memory for the copy.
int stk_copy_string(char **out, int *len, _st_data *node) {
    if (!is_string_kind(node))
        return 0;
    char *copy = nullptr;
    if (node->s_sz > 0) {  // the caller's own block, not the arena's
        copy = (char *)malloc((size_t)node->s_sz + 1);
        if (!copy)
            return 0;
        memcpy(copy, node->str, (size_t)node->s_sz);
        copy[node->s_sz] = '\0';
    }
    *len = node->s_sz;
    *out = copy;
    return 1;
}

int _stk_equals(_st_data *a, _st_data *b) {
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    if (a->type != b->type)
        return 0;
    switch (a->type) {
    case STK_NIL:
    case STK_NONE:
        return 1;
    case STK_STR:
    case STK_UNI:
    case STK_UTF:
    case STK_LONG:
        return a->s_sz == b->s_sz && (a->s_sz <= 0 || memcmp(a->str, b->str, (size_t)a->s_sz) == 0);
    case STK_INT:
        return a->ival == b->ival;
    case STK_FLOAT:
        return a->fval == b->fval;
    case STK_MARK:
    case STK_LIST:
    case STK_DICT:
    case STK_TUPLE:
        return 0;
    default:
        assert(!"impossible stack value found in _copy_internal");
        return 0;
    }
}
