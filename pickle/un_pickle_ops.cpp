// The opcode reader: pulls one payload through the client's two callbacks and
// runs each opcode on the parse stack and the memo.
#include <cstdlib>
#include <cstring>

#include "un_pickle_internal.h"

static line_reader_t CLIENT_FILL_BUFFER_LINE = nullptr;
static byte_reader_t CLIENT_FILL_BUFFER = nullptr;
static char *bcurr = nullptr;
static int bsz = 0;
// Set when the current opcode's operand could not be read whole.
static int g_short_input = 0;

void stk_set_buffers(line_reader_t line, byte_reader_t bytes) {
    CLIENT_FILL_BUFFER_LINE = line;
    CLIENT_FILL_BUFFER = bytes;
}

// The ending step. Short input and payloads that break a limit end the parse
// the same way as STOP, but what they leave on the stack is no value of the
// payload: the parse says so, and its client takes nothing from it.
void handle_parse_done(void) { READ_OKAY = 0; }
void handle_parse_error(void) { READ_OKAY = 0; }
void handle_excep(void) { READ_OKAY = 0; }

int g_parse_result = PARSE_OK;

void handle_limit_break(void) {
    if (g_parse_result == PARSE_OK)
        g_parse_result = PARSE_MALFORMED;
    READ_OKAY = 0;
}

void handle_out_of_memory(void) {
    if (g_parse_result == PARSE_OK)
        g_parse_result = PARSE_OUT_OF_MEMORY;
    READ_OKAY = 0;
}

static int _check_parsing_state(void) { return READ_OKAY == 1 ? 1 : 0; }

// Input readers. A request the callbacks cannot serve in full (no bytes, or a
// line that is not terminated at its length) ends the parse; handlers test
// operand_ok() after reading their operand.

static void short_input(void) {
    g_short_input = 1;
    handle_limit_break();
}

static inline int operand_ok(void) { return !g_short_input; }

static char *__read_line(int *len) {
    bsz = 0;
    bcurr = CLIENT_FILL_BUFFER_LINE ? CLIENT_FILL_BUFFER_LINE(&bsz) : nullptr;
    if (!bcurr || bsz < 0 || bcurr[bsz] != '\0') {
        bcurr = nullptr;
        bsz = 0;
        short_input();
    }
    *len = bsz;
    return bcurr;
}

static inline char *__read_bytes(int n) {
    if (n == -1) {
        int len;
        return __read_line(&len);
    }
    // Only a line's bytes are read back from bcurr and bsz (by INT).
    int len = 0;
    char *p = CLIENT_FILL_BUFFER && n >= 0 ? CLIENT_FILL_BUFFER(n, &len) : nullptr;
    if (!p)
        short_input();
    return p;
}

// No caller at present; kept as the plain byte request beside __read_bytes.
[[maybe_unused]] static char *__fill_buffer(int n) { return __read_bytes(n); }

static int32_t __read_line_int(void) {
    int len;
    char *line = __read_line(&len);
    if (!line)
        return 0;
    // Beyond 32 bits the low word is kept.
    return (int32_t)(uint32_t)(unsigned long)strtol(line, nullptr, 10);
}

static double __read_line_float(void) {
    int len;
    char *line = __read_line(&len);
    return line ? strtod(line, nullptr) : 0.0;
}

// Inline: one per opcode byte.
static inline int __read_char(void) {
    const unsigned char *p = (const unsigned char *)__read_bytes(1);
    return p ? p[0] : 0;
}

// No caller at present; kept beside __read_int16 and __read_int32.
[[maybe_unused]] static int __read_int8(void) { return __read_char(); }

static int __read_int16(void) {
    const unsigned char *p = (const unsigned char *)__read_bytes(2);
    return p ? p[0] | (p[1] << 8) : 0;
}

// Inline: left to itself the compiler keeps this out of line, a call more
// in each handler of a 4-byte operand (BININT, BINSTRING, the long memo steps).
static inline int32_t __read_int32(void) {
    const unsigned char *p = (const unsigned char *)__read_bytes(4);
    if (!p)
        return 0;
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

// Big-endian IEEE 754 binary64; the bit pattern carries the value exactly.
static double __read_float(void) {
    const unsigned char *p = (const unsigned char *)__read_bytes(8);
    if (!p)
        return 0.0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++)
        bits = bits << 8 | p[i];
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

// Node makers.

static void _stk_insert_int(int32_t value, int is_signed, const char *dbg) {
    _st_data *node = node_new(STK_INT, dbg);
    if (!node)
        return;
    node->ival = value;
    node->is_signed = is_signed ? 1 : 0;
    stack_push(node);
}

static void _stk_insert_flt(double value, const char *dbg) {
    _st_data *node = node_new(STK_FLOAT, dbg);
    if (!node)
        return;
    node->fval = value;
    stack_push(node);
}

// A string node holding its own copy of bytes that still lie in the input;
// without memory for them, an empty node that is not pushed.
static void _stk_insert_str(stack_type_t type, int len, const char *bytes, const char *dbg) {
    _st_data *node = node_new(type, dbg);
    if (!node)
        return;
    char *copy = _my_strdup(len, bytes);
    if (!copy && len > 0)
        return;
    node->s_sz = len;
    node->str = copy;
    stack_push(node);
}

static void push_container(stack_type_t type, const char *dbg) {
    _st_data *node = node_new(type, dbg);
    if (node)
        stack_push(node);
}

// Memo steps.

static void _stk_to_memo(int pos) {
    if (gs_insert_pos == 0) {
        handle_limit_break();
        return;
    }
    memo_set(gs_head[gs_insert_pos - 1], pos);
}

static void _memo_to_stk(int pos) {
    _st_data *node = memo_list_get(pos);
    if (node)
        stack_push(node);
}

// Opcode handlers, one per opcode byte.

static void handle_stk_to_empty_tuple(void) { push_container(STK_TUPLE, "empty-tuple"); }
static void handle_stk_to_empty_list(void) { push_container(STK_LIST, "empty-list"); }
static void handle_stk_to_empty_dict(void) { push_container(STK_DICT, "empty-dict"); }

static void handle_stk_add_none(void) {
    _st_data *node = node_new(STK_NONE, "");
    if (node)
        stack_push(node);
}

static void handle_asc_int(void) {
    int32_t n = __read_line_int();
    if (!operand_ok())
        return;
    if (bsz > 0 && bcurr[bsz - 1] == 'L')
        _stk_insert_str(STK_LONG, bsz, bcurr, "asc-long");
    else
        _stk_insert_int(n, 1, "asc-int");
}

static void handle_asc_long(void) {
    int len;
    char *line = __read_line(&len);
    if (!operand_ok())
        return;
    if (len < 1) {  // nothing to drop the trailing L from
        handle_limit_break();
        return;
    }
    _stk_insert_str(STK_LONG, len - 1, line, "asc-long");
}

static void handle_asc_persid(void) {
    int32_t n = __read_line_int();
    if (operand_ok())
        _stk_insert_int(n, 0, "asc-persid");
}

static void handle_bin_persid(void) {}

static void handle_asc_float(void) {
    double v = __read_line_float();
    if (operand_ok())
        _stk_insert_flt(v, "asc-float");
}

static void handle_bin_float(void) {
    double v = __read_float();
    if (operand_ok())
        _stk_insert_flt(v, "bin-float");
}

static void handle_bin_int32(void) {
    int32_t v = __read_int32();
    if (operand_ok())
        _stk_insert_int(v, 1, "bin-int32");
}

static void handle_bin_int8(void) {
    int v = __read_char();
    if (operand_ok())
        _stk_insert_int(v, 0, "bin-int8");
}

static void handle_bin_int16(void) {
    int v = __read_int16();
    if (operand_ok())
        _stk_insert_int(v, 0, "bin-int16");
}

static void insert_line(stack_type_t type, const char *dbg) {
    int len;
    char *line = __read_line(&len);
    if (operand_ok())
        _stk_insert_str(type, len, line, dbg);
}

static void handle_asc_string(void) { insert_line(STK_STR, "asc-string"); }
static void handle_asc_unicode(void) { insert_line(STK_UNI, "asc-unicode"); }

// Inline by force, as add_many and build_from_mark: left to itself the
// compiler keeps them out of line, a call more per string and container.
__attribute__((always_inline)) static inline void insert_counted(stack_type_t type, int n,
                                                                 const char *dbg) {
    if (!operand_ok())
        return;
    if (n < 0) {
        handle_limit_break();
        return;
    }
    char *bytes = __read_bytes(n);
    if (operand_ok())
        _stk_insert_str(type, n, bytes, dbg);
}

static void handle_bin_str32(void) { insert_counted(STK_STR, __read_int32(), "bin-str32"); }
static void handle_bin_str8(void) { insert_counted(STK_STR, __read_char(), "bin-str8"); }
static void handle_bin_utf(void) { insert_counted(STK_UTF, __read_int32(), "bin-str-utf"); }

// APPEND and SETITEM need that many nodes, the lowest of them a container.
static int container_below(int n) {
    if (gs_insert_pos < n || !is_container(gs_head[gs_insert_pos - n])) {
        handle_limit_break();
        return 0;
    }
    return 1;
}

// The container stays where it is on the stack; what lay above it goes.
static void handle_stk_list_add(void) {
    if (!container_below(2))
        return;
    _st_data **top = gs_head + gs_insert_pos;
    data_append(top[-2], top[-1]);
    gs_insert_pos -= 1;
}

static void handle_stk_dict_set(void) {
    if (!container_below(3))
        return;
    _st_data **top = gs_head + gs_insert_pos;
    if (data_append(top[-3], top[-2]))
        data_append(top[-3], top[-1]);
    gs_insert_pos -= 2;
}

// Moves the nodes above the MARK at m into target, drops the MARK. The
// capacity is the one that appending them one by one would reach. False,
// nothing moved, when there is no memory for the items.
static bool collect_above_mark(int m, _st_data *target) {
    int k = gs_insert_pos - m - 1;
    if (k > 0) {
        int n = target->s_sz;
        int count = n + k;
        int cap = target->l_sz;
        while (cap < count)
            cap = cap * 2 < 8 ? 8 : cap * 2;
        if (target->l_sz == 0) {  // a new container: only what the items leave is zeroed
            _st_data **items = pool_items(cap);
            if (!items)
                return false;
            target->items = items;
            target->l_sz = cap;
            clear_entries(target->items + count, cap - count);
        } else if (cap != target->l_sz) {
            _st_data **items = pool_items_grow(target->items, target->l_sz, cap);
            if (!items)
                return false;
            target->items = items;
            target->l_sz = cap;
        }
        memcpy(target->items + n, gs_head + m + 1, (size_t)k * sizeof *target->items);
        target->s_sz = count;
    }
    if (g_cleanup != 0)  // the release does nothing during a parse
        free_stack_data(gs_head[m]);
    gs_insert_pos = m;
    return true;
}

__attribute__((always_inline)) static inline void add_many(void) {
    int m = parsing_stack_marker();
    if (m < 1 || !is_container(gs_head[m - 1])) {
        handle_limit_break();
        return;
    }
    collect_above_mark(m, gs_head[m - 1]);
}

static void handle_stk_list_add_many(void) { add_many(); }
static void handle_stk_dict_set_many(void) { add_many(); }

__attribute__((always_inline)) static inline _st_data *build_from_mark(stack_type_t type,
                                                                       const char *dbg) {
    int m = parsing_stack_marker();
    if (m < 0) {
        handle_limit_break();
        return nullptr;
    }
    _st_data *node = node_new(type, dbg);
    if (!node)
        return nullptr;
    if (type == STK_DICT)
        print_stack();
    if (!collect_above_mark(m, node))
        return nullptr;
    stack_push(node);
    return node;
}

static void handle_stk_to_list(void) { build_from_mark(STK_LIST, "stk-to-list"); }
static void handle_stk_to_dict(void) { build_from_mark(STK_DICT, "stk-to-dict"); }

// Built as a list, the node on top, then made a tuple.
static void handle_stk_to_tuple(void) {
    _st_data *node = build_from_mark(STK_LIST, "stk-to-list");
    if (node)
        node->type = STK_TUPLE;
}

static void handle_asc_get(void) {
    int32_t pos = __read_line_int();
    if (operand_ok())
        _memo_to_stk(pos);
}

static void handle_bin_get8(void) {
    int pos = __read_char();
    if (operand_ok())
        _memo_to_stk(pos);
}

static void handle_bin_get32(void) {
    int32_t pos = __read_int32();
    if (operand_ok())
        _memo_to_stk(pos);
}

static void handle_asc_put(void) {
    int32_t pos = __read_line_int();
    if (operand_ok())
        _stk_to_memo(pos);
}

static void handle_bin_put8(void) {
    int pos = __read_char();
    if (operand_ok())
        _stk_to_memo(pos);
}

static void handle_bin_put32(void) {
    int32_t pos = __read_int32();
    if (operand_ok())
        _stk_to_memo(pos);
}

// Every byte value: its handler and its label. Bytes not listed end the parse.
struct opcode_t {
    void (*handler)(void);
    const char *label;
};

struct opcode_def_t {
    unsigned char byte;
    opcode_t op;
};

static constexpr opcode_def_t OPCODES[] = {
    {0x00, {handle_excep, "[err] NULL"}},
    {'(', {handle_stk_insert_marker, "~Marker"}},             // MARK
    {')', {handle_stk_to_empty_tuple, "empty-tuple"}},        // EMPTY_TUPLE
    {'.', {handle_parse_done, "[op] stop_parsing"}},          // STOP
    {'0', {handle_stk_pop, "[op] pop"}},                      // POP
    {'1', {handle_stk_pop_mark, "[op] pop-to-mark"}},         // POP_MARK
    {'2', {handle_stk_dup_top, "[op] dup-stack-top"}},        // DUP
    {'F', {handle_asc_float, "asc-float"}},                   // FLOAT
    {'G', {handle_bin_float, "bin-float(64)"}},               // BINFLOAT
    {'I', {handle_asc_int, "asc-int"}},                       // INT
    {'J', {handle_bin_int32, "bin-int(32)"}},                 // BININT
    {'K', {handle_bin_int8, "bin-int(8)"}},                   // BININT1
    {'L', {handle_asc_long, "asc-long"}},                     // LONG
    {'M', {handle_bin_int16, "bin-int(16)"}},                 // BININT2
    {'N', {handle_stk_add_none, "~None"}},                    // NONE
    {'P', {handle_asc_persid, "~USSPT~ asc-persid"}},         // PERSID
    {'Q', {handle_bin_persid, "~USSPT~ bin-persid"}},         // BINPERSID
    {'R', {handle_excep, "~USSPT~ [op] reduce"}},             // REDUCE
    {'S', {handle_asc_string, "asc-string"}},                 // STRING
    {'T', {handle_bin_str32, "bin-string(32)"}},              // BINSTRING
    {'U', {handle_bin_str8, "bin-string(8)"}},                // SHORT_BINSTRING
    {'V', {handle_asc_unicode, "asc-unicode"}},               // UNICODE
    {'X', {handle_bin_utf, "bin-utf(32)"}},                   // BINUNICODE
    {']', {handle_stk_to_empty_list, "empty-list"}},          // EMPTY_LIST
    {'a', {handle_stk_list_add, "[op] list-add"}},            // APPEND
    {'b', {handle_excep, "~USSPT~ read-build-obj"}},          // BUILD
    {'c', {handle_excep, "~USSPT~ read-global-cls"}},         // GLOBAL
    {'d', {handle_stk_to_dict, "[op] stk-to-dict"}},          // DICT
    {'e', {handle_stk_list_add_many, "[op] list-add-many"}},  // APPENDS
    {'g', {handle_asc_get, "asc-get"}},                       // GET
    {'h', {handle_bin_get8, "bin-get(8)"}},                   // BINGET
    {'i', {handle_excep, "~USSPT~ read-inst"}},               // INST
    {'j', {handle_bin_get32, "bin-get(32)"}},                 // LONG_BINGET
    {'l', {handle_stk_to_list, "[op] stk-to-list"}},          // LIST
    {'o', {handle_excep, "~USSPT~ read-obj"}},                // OBJ
    {'p', {handle_asc_put, "asc-put"}},                       // PUT
    {'q', {handle_bin_put8, "bin-put(8)"}},                   // BINPUT
    {'r', {handle_bin_put32, "bin-put(32)"}},                 // LONG_BINPUT
    {'s', {handle_stk_dict_set, "[op] dict-set"}},            // SETITEM
    {'t', {handle_stk_to_tuple, "[op] stk-to-tuple"}},        // TUPLE
    {'u', {handle_stk_dict_set_many, "[op] dict-set-many"}},  // SETITEMS
    {'}', {handle_stk_to_empty_dict, "empty-dict"}},          // EMPTY_DICT
};

struct opcode_table_t {
    opcode_t op[256];
};

static constexpr opcode_table_t make_opcode_table(void) {
    opcode_table_t t{};
    for (int b = 0; b < 256; b++)
        t.op[b] = {handle_parse_error, "[err] unknown-key"};
    for (const opcode_def_t &d : OPCODES)
        t.op[d.byte] = d.op;
    return t;
}

// One step from byte value to handler.
static constexpr opcode_table_t OPCODE_TABLE = make_opcode_table();

const char *_str_map(unsigned char op) { return OPCODE_TABLE.op[op].label; }

static inline int parse_item(void) {
    g_short_input = 0;
    int c = __read_char();
    if (operand_ok())
        OPCODE_TABLE.op[c].handler();
    return _check_parsing_state();
}

int stk_parse_item(void) { return parse_item(); }

int stk_parse_stream(void) {
    while (parse_item())
        ;
    return g_parse_result;
}

int _data_key_find(_st_data *dict, _st_data *key) {
    for (int i = 0; i < dict->s_sz - 1; i += 2)
        if (_stk_equals(dict->items[i], key))
            return i;
    return -1;
}

void _data_set(_st_data *dict, _st_data *key, _st_data *value) {
    int i = _data_key_find(dict, key);
    if (i < 0) {
        if (data_append(dict, key))
            data_append(dict, value);
        return;
    }
    free_stack_data(dict->items[i + 1]);
    dict->items[i + 1] = value;
}
