// Decoded trees into records, by the log format version in force: every
// field from its tuple position. The record and its lists come from the
// record arena, its strings are the tree's own: both live as long as the
// hook's call, and a record that the hook keeps gets copies of its own.
#include <cstdlib>
#include <cstring>

#include "devu_decode.h"
#include "record_arena.h"

// The hook gets no record that ran out of memory.
bool g_out_of_memory = false;

// A record from the template, at the start of the arena.
static void *rec_start(const void *templ, size_t n) {
    void *p = record_arena_start(n);
    if (!p) {
        g_out_of_memory = true;
        return nullptr;
    }
    memcpy(p, templ, n);
    return p;
}

// Zeroed list entries.
static void *rec_alloc(size_t n) {
    void *p = record_arena_alloc(n);
    if (!p)
        g_out_of_memory = true;
    return p;
}

// A string that is set but empty: its own text, not NULL_STR's.
static char g_empty_text[1] = "";

// Item p of a container, or none when p lies outside it.
static _st_data *item_at(const _st_data *c, int p) {
    if (!c || p < 0 || p >= c->s_sz)
        return nullptr;
    return c->items[p];
}

static int rec_set_int(int *field, int p, const _st_data *tuple) {
    const _st_data *item = item_at(tuple, p);
    if (!item || item->type != STK_INT)
        return 1;
    *field = item->ival;
    return 0;
}

static int rec_set_word(uint32_t *field, int p, const _st_data *tuple) {
    int v;
    if (rec_set_int(&v, p, tuple))
        return 1;
    *field = (uint32_t)v;
    return 0;
}

static int rec_set_string(str_info_t *dest, int p, const _st_data *c) {
    const _st_data *item = item_at(c, p);
    if (!dest || !item)
        return 1;
    if (item->type != STK_STR && item->type != STK_UNI && item->type != STK_UTF &&
        item->type != STK_LONG)
        return 1;
    // The node's bytes end in a NUL; an empty string has none.
    int len = item->s_sz;
    dest->len = len;
    dest->ptr = len > 0 ? item->str : g_empty_text;
    return 0;
}

static bool is_list_kind(const _st_data *n) {
    return n && (n->type == STK_LIST || n->type == STK_TUPLE);
}

static bool is_container_kind(const _st_data *n) {
    return n && (n->type == STK_LIST || n->type == STK_TUPLE || n->type == STK_DICT);
}

// The shared steps of the list loaders: refuses what the field cannot take
// (1, nothing changed); an empty slot gives count 0 and no array (0, *list
// null); otherwise count := m and a new array of m empty entries in *array
// (0, *list the source node).
static int rec_list_start(int *count, void **array, size_t entry_size, int p, const _st_data *tuple,
                          bool dict_ok, int min, const _st_data **list) {
    *list = nullptr;
    *array = nullptr;
    if (!count || !tuple || p < 0 || p >= tuple->s_sz)
        return 1;
    const _st_data *item = tuple->items[p];
    if (!item) {
        *count = 0;
        return 0;
    }
    if (!(is_list_kind(item) || (dict_ok && item->type == STK_DICT)))
        return 1;
    int m = item->s_sz;
    if (m < min || m > MAX_LIST_ENTRIES)
        return 1;
    void *a = rec_alloc((size_t)m * entry_size);
    if (!a)
        return 1;
    *count = m;
    *array = a;
    *list = item;
    return 0;
}

static int rec_load_errors(int *count, str_info_t **array, int p, const _st_data *tuple) {
    const _st_data *list;
    void *a;
    if (!array || rec_list_start(count, &a, sizeof **array, p, tuple, false, 1, &list))
        return 1;
    *array = (str_info_t *)a;
    for (int k = 0; list && k < *count; k++)
        rec_set_string(&(*array)[k], k, list);
    return 0;
}

// A DICT of headers is taken with every entry empty.
static int rec_load_cust(int *count, cust_info_t **array, int p, const _st_data *tuple) {
    const _st_data *list;
    void *a;
    if (!array || rec_list_start(count, &a, sizeof **array, p, tuple, true, 1, &list))
        return 1;
    *array = (cust_info_t *)a;
    for (int k = 0; list && list->type != STK_DICT && k < *count; k++) {
        const _st_data *pair = list->items[k];
        if (!is_container_kind(pair))
            continue;
        rec_set_string(&(*array)[k].name, 0, pair);
        rec_set_string(&(*array)[k].value, 1, pair);
    }
    return 0;
}

static int rec_load_rcpt_1(rcpt_info_t *dest, const _st_data *node) {
    if (!dest || !is_list_kind(node) || node->s_sz != 3)
        return 1;
    const _st_data *rid = node->items[0];
    if (!rid || rid->type != STK_INT)
        return 1;
    dest->rid = rid->ival;
    rec_set_string(&dest->address, 1, node);
    const _st_data *attempt = node->items[2];
    if (!attempt || attempt->type != STK_INT)
        return 1;
    dest->attempt_number = attempt->ival + 1;
    return 0;
}

static int rec_load_rcpt(int *count, rcpt_info_t **array, int p, const _st_data *tuple) {
    const _st_data *list;
    void *a;
    if (!array || rec_list_start(count, &a, sizeof **array, p, tuple, true, 0, &list))
        return 1;
    *array = (rcpt_info_t *)a;
    for (int k = 0; list && k < *count; k++)
        rec_load_rcpt_1(&(*array)[k], list->items[k]);
    return 0;
}

// The hook; a record that it keeps gets copies of what it borrowed, and the
// arena's first block goes with it. One that it leaves is dropped with the
// arena at the next record.
static int hand_over(int type, void *rec) {
    if (g_out_of_memory)
        return 0;
    int r = client_callout(type, rec);
    if (r != 0)
        own_record_copies(type, rec);
    return r;
}

// Versions are compared unsigned: a negative one is out of range too.
static bool version_known(int v) { return (unsigned)v <= 4; }

int _process_start_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node) {
    if (!node || node->type != STK_INT)
        return 0;
    file_version = node->ival;
    if (!version_known(file_version))
        return 0;
    start_rec_t *rec = (start_rec_t *)rec_start(&start_record, sizeof start_record);
    if (!rec)
        return 0;
    rec->log_time = log_time;
    rec->log_time_ms = log_time_ms;
    rec->delivery_log_version = file_version;
    return hand_over(MAGIC_START, rec);
}

int _process_end_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node) {
    if (!node || node->type != STK_NONE || !version_known(file_version))
        return 0;
    end_rec_t *rec = (end_rec_t *)rec_start(&end_record, sizeof end_record);
    if (!rec)
        return 0;
    rec->log_time = log_time;
    rec->log_time_ms = log_time_ms;
    hand_over(MAGIC_END, rec);
    return 0;
}

// The frame's times and tuple positions 0 to 5, the fields that DELV and
// BOUNCE records share under every log version.
template <typename R>
static void rec_set_message(R *rec, uint32_t log_time, uint32_t log_time_ms, const _st_data *node) {
    rec->log_time = log_time;
    rec->log_time_ms = log_time_ms;
    rec_set_int(&rec->inj_time, 0, node);
    rec_set_int(&rec->inj_time_ms, 1, node);
    rec_set_int(&rec->mesg_bytes, 2, node);
    rec_set_int(&rec->mid, 3, node);
    rec_set_word(&rec->ip, 4, node);
    rec_set_string(&rec->from, 5, node);
}

int _process_delv_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node) {
    if (!node || node->type != STK_TUPLE || !version_known(file_version))
        return 0;
    delv_rec_t *rec = (delv_rec_t *)rec_start(&delv_record, sizeof delv_record);
    if (!rec)
        return 0;
    rec_set_message(rec, log_time, log_time_ms, node);
    rec_set_string(&rec->domain, 6, node);
    rec_load_rcpt(&rec->n_rcpts, &rec->rcpts, 7, node);
    rec_load_cust(&rec->num_headers, &rec->cust, 8, node);
    if (file_version == 4) {
        rec_set_word(&rec->source_ip, 9, node);
        rec_set_string(&rec->code, 10, node);
        rec_set_string(&rec->reply, 11, node);
    }
    hand_over(MAGIC_DELV, rec);
    return 0;
}

// Tuple positions of the BOUNCE fields that move with the log version; -1 is
// a field that the version does not carry.
struct bounce_layout_t {
    int failure_reason, failure_code, errors, rcpts, cust, source_ip;
};

static const bounce_layout_t BOUNCE_LAYOUT[5] = {
    {-1, 6, 7, 8, 10, -1},  // version 0
    {6, 7, 8, 9, 10, -1},   // version 1
    {6, 7, 8, 9, 10, -1},   // version 2
    {6, 7, 8, 9, 10, -1},   // version 3
    {6, 7, 8, 9, 10, 11},   // version 4
};

int _process_bounce_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node) {
    if (!node || node->type != STK_TUPLE || !version_known(file_version))
        return 0;
    const bounce_layout_t &at = BOUNCE_LAYOUT[file_version];
    bounce_rec_t *rec = (bounce_rec_t *)rec_start(&bounce_record, sizeof bounce_record);
    if (!rec)
        return 0;
    rec_set_message(rec, log_time, log_time_ms, node);
    rec_set_string(&rec->failure_reason, at.failure_reason, node);
    rec_set_string(&rec->failure_code, at.failure_code, node);
    rec_load_errors(&rec->num_errors, &rec->errors, at.errors, node);
    rec_load_rcpt(&rec->n_rcpts, &rec->rcpts, at.rcpts, node);
    rec_load_cust(&rec->num_headers, &rec->cust, at.cust, node);
    rec_set_word(&rec->source_ip, at.source_ip, node);
    hand_over(MAGIC_BOUNCE, rec);
    return 0;
}
