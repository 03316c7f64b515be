// The parse-stack dump on standard error: every stack entry, each container
// followed by its items one level deeper.
#include <cassert>
#include <cstdio>

#include "un_pickle_internal.h"

static const char *const KIND_LABELS[] = {
    "MARK", "NIL", "NONE", "(free)", "(alloc)", "STR",  "UNI",
    "UTF",  "INT", "LONG", "FLOAT",  "LIST",    "DICT", "TUPLE",
};

static bool g_dump_cut = false;

// A line costs one unit of the budget and one more per this many bytes that it
// writes, so deep indentation and long strings cannot multiply the output.
enum { DUMP_UNIT_BYTES = 128 };

// Writes the value part of a node's line; the number of bytes written.
static int dump_value(_st_data *node) {
    switch (node->type) {
    case STK_STR:
    case STK_UNI:
    case STK_UTF:
    case STK_LONG:
        return fprintf(stderr, "val = %d: {%*.*s}\n", node->s_sz, node->s_sz, node->s_sz,
                       node->str ? node->str : "");
    case STK_INT:
        if (node->is_signed)
            return fprintf(stderr, "val = %ld\n", (long)node->ival);
        return fprintf(stderr, "val = %lu\n", (unsigned long)(uint32_t)node->ival);
    case STK_FLOAT:
        return fprintf(stderr, "val = %.4f\n", node->fval);
    default:
        return fprintf(stderr, "\n");
    }
}

// The line of one node; false once the parse's dump budget is spent.
static bool dump_line(int indent, const char *label, _st_data *node) {
    if (g_dump_budget <= 0) {
        g_dump_cut = true;
        return false;
    }
    long written = 0;
    if (indent > 0)
        written += fprintf(stderr, "%*c", indent, ' ');
    written += fprintf(stderr, "%s: ", label);
    if (!node) {
        written += fprintf(stderr, "(null object)\n");
    } else {
        if (node->type < STK_MARK || node->type > STK_TUPLE)
            assert(0);
        written += fprintf(stderr, " [@%p] id %d typ %s arr(%d) dbg [%s] ", (void *)node, node->id,
                           KIND_LABELS[node->type], is_container(node) ? node->s_sz : 0, node->dbg);
        written += dump_value(node);
    }
    g_dump_budget -= 1 + (written > 0 ? written / DUMP_UNIT_BYTES : 0);
    return true;
}

// Walked with an explicit stack, as nesting may be deeper than the machine
// stack. A container met again inside its own items shows its line only: its
// items are already being written above it.
void _stk_dump(int indent, const char *label, _st_data *node) {
    static _st_data *path[NODE_LIMIT];
    static int next_item[NODE_LIMIT];
    if (!dump_line(indent, label, node))
        return;
    if (!is_container(node) || node->s_sz == 0 || node->id < 0)
        return;
    int depth = 0;
    path[depth] = node;
    next_item[depth++] = 0;
    g_on_path[node->id] = 1;
    bool budget_left = true;
    while (depth > 0) {
        _st_data *c = path[depth - 1];
        if (!budget_left || next_item[depth - 1] >= c->s_sz) {
            g_on_path[c->id] = 0;
            depth--;
            continue;
        }
        _st_data *item = c->items[next_item[depth - 1]++];
        budget_left = dump_line(indent + 4 * depth, "+", item);
        if (budget_left && is_container(item) && item->s_sz > 0 && item->id >= 0 &&
            !g_on_path[item->id]) {
            path[depth] = item;
            next_item[depth++] = 0;
            g_on_path[item->id] = 1;
        }
    }
}

void remember(const char *label, _st_data *node) { _stk_dump(0, label, node); }

void print_stack(void) {
    fprintf(stderr, "Dumping parse stack\n");
    fprintf(stderr, "-------------------\n");
    g_dump_cut = false;
    for (int i = 0; i < gs_insert_pos && !g_dump_cut; i++) {
        char label[32];
        snprintf(label, sizeof label, " head[%d]", i);
        _stk_dump(0, label, gs_head[i]);
    }
    if (g_dump_cut)
        fprintf(stderr, " (dump cut)\n");
}
