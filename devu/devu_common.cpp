// Delivery log reader: frames into the payload buffer, payloads through the
// decoder, decoded trees into records that the writer's hooks receive.
#undef NDEBUG
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "devu_common.h"

int file_version = 0;
int LIBRARY_RECORD_VERSION = 1;
static char null_text[1] = "";
str_info_t NULL_STR = {0, null_text};

start_rec_t start_record;
end_rec_t end_record;
delv_rec_t delv_record;
bounce_rec_t bounce_record;

start_hook_t cli_start_hook = nullptr;
end_hook_t cli_end_hook = nullptr;
delv_hook_t cli_delv_hook = nullptr;
bounce_hook_t cli_bounce_hook = nullptr;

char data_buffer[DATA_BUFFER_SIZE];
int data_buffer_len = 0;
int data_buffer_read_pos = 0;

enum { FRAME_START = 0, FRAME_END = 1, FRAME_BOUNCE = 2, FRAME_DELV = 3, FRAME_OTHER = 4 };
enum { PAYLOAD_LIMIT = DATA_BUFFER_SIZE - 1 };

// Set when memory for a record's copy ran out: the hook then gets no record.
static bool g_out_of_memory = false;

// Uninitialised; malloc rather than calloc, so that the small blocks of
// every record come from the allocator's per-size cache.
static void *rec_alloc_raw(size_t n) {
    void *p = malloc(n > 0 ? n : 1);
    if (!p)
        g_out_of_memory = true;
    return p;
}

// Zeroed. The empty asm keeps the compiler from folding malloc and memset
// back into calloc.
static void *rec_alloc(size_t n) {
    void *p = rec_alloc_raw(n);
    if (p) {
        __asm__ volatile("" : "+r"(p));
        memset(p, 0, n);
    }
    return p;
}

void init_record_templates(void) {
    start_record = start_rec_t{};
    start_record.magic = MAGIC_START;
    start_record.output_version = LIBRARY_RECORD_VERSION;
    end_record = end_rec_t{};
    end_record.magic = MAGIC_END;
    delv_record = delv_rec_t{};
    delv_record.magic = MAGIC_DELV;
    delv_record.from = delv_record.domain = delv_record.code = delv_record.reply = NULL_STR;
    bounce_record = bounce_rec_t{};
    bounce_record.magic = MAGIC_BOUNCE;
    bounce_record.from = bounce_record.failure_code = bounce_record.failure_reason = NULL_STR;
    cli_start_hook = nullptr;
    cli_end_hook = nullptr;
    cli_delv_hook = nullptr;
    cli_bounce_hook = nullptr;
}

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
    int len = item->s_sz;
    char *copy = (char *)rec_alloc_raw((size_t)len + 1);
    if (!copy)
        return 1;
    if (len > 0)
        memcpy(copy, item->str, (size_t)len);
    copy[len] = '\0';
    dest->len = len;
    dest->ptr = copy;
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
static int rec_list_start(int *count, void **array, size_t entry_size, int p,
                          const _st_data *tuple, bool dict_ok, int min, const _st_data **list) {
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

int client_callout(int type, void *rec) {
    switch (type) {
    case MAGIC_START:
        return cli_start_hook ? cli_start_hook((start_rec_t *)rec) : 0;
    case MAGIC_END:
        return cli_end_hook ? cli_end_hook((end_rec_t *)rec) : 0;
    case MAGIC_DELV:
        return cli_delv_hook ? cli_delv_hook((delv_rec_t *)rec) : 0;
    case MAGIC_BOUNCE:
        return cli_bounce_hook ? cli_bounce_hook((bounce_rec_t *)rec) : 0;
    default:
        return 0;
    }
}

// Only bytes allocated for the record; NULL_STR's text belongs to nobody.
static void release_str(str_info_t *s) {
    if (s->ptr && s->ptr != NULL_STR.ptr)
        free(s->ptr);
}

static void release_cust(cust_info_t *cust, int n) {
    if (!cust)
        return;
    for (int k = 0; k < n; k++) {
        release_str(&cust[k].name);
        release_str(&cust[k].value);
    }
    free(cust);
}

static void release_rcpts(rcpt_info_t *rcpts, int n) {
    if (!rcpts)
        return;
    for (int k = 0; k < n; k++)
        release_str(&rcpts[k].address);
    free(rcpts);
}

void free_record(int type, void *rec) {
    if (!rec)
        return;
    switch (type) {
    case MAGIC_START:
    case MAGIC_END:
        break;
    case MAGIC_DELV: {
        delv_rec_t *d = (delv_rec_t *)rec;
        release_str(&d->from);
        release_str(&d->domain);
        release_str(&d->code);
        release_str(&d->reply);
        release_cust(d->cust, d->num_headers);
        release_rcpts(d->rcpts, d->n_rcpts);
        break;
    }
    case MAGIC_BOUNCE: {
        bounce_rec_t *b = (bounce_rec_t *)rec;
        release_str(&b->from);
        release_str(&b->failure_code);
        release_str(&b->failure_reason);
        release_cust(b->cust, b->num_headers);
        release_rcpts(b->rcpts, b->n_rcpts);
        if (b->errors) {
            for (int k = 0; k < b->num_errors; k++)
                release_str(&b->errors[k]);
            free(b->errors);
        }
        break;
    }
    default:
        assert(!"impossible");
    }
    free(rec);
}

// Steps 5 and 6 shared by the decoding functions: the hook, then the release
// unless the hook kept the record.
static int hand_over(int type, void *rec) {
    if (g_out_of_memory) {
        free_record(type, rec);
        return 0;
    }
    int r = client_callout(type, rec);
    if (r == 0)
        free_record(type, rec);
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
    g_out_of_memory = false;
    start_rec_t *rec = (start_rec_t *)rec_alloc_raw(sizeof *rec);  // the template fills it
    if (!rec)
        return 0;
    *rec = start_record;
    rec->log_time = log_time;
    rec->log_time_ms = log_time_ms;
    rec->delivery_log_version = file_version;
    return hand_over(MAGIC_START, rec);
}

int _process_end_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node) {
    if (!node || node->type != STK_NONE || !version_known(file_version))
        return 0;
    g_out_of_memory = false;
    end_rec_t *rec = (end_rec_t *)rec_alloc_raw(sizeof *rec);  // the template fills it
    if (!rec)
        return 0;
    *rec = end_record;
    rec->log_time = log_time;
    rec->log_time_ms = log_time_ms;
    hand_over(MAGIC_END, rec);
    return 0;
}

int _process_delv_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node) {
    if (!node || node->type != STK_TUPLE || !version_known(file_version))
        return 0;
    g_out_of_memory = false;
    delv_rec_t *rec = (delv_rec_t *)rec_alloc_raw(sizeof *rec);  // the template fills it
    if (!rec)
        return 0;
    *rec = delv_record;
    rec->log_time = log_time;
    rec->log_time_ms = log_time_ms;
    rec_set_int(&rec->inj_time, 0, node);
    rec_set_int(&rec->inj_time_ms, 1, node);
    rec_set_int(&rec->mesg_bytes, 2, node);
    rec_set_int(&rec->mid, 3, node);
    rec_set_word(&rec->ip, 4, node);
    rec_set_string(&rec->from, 5, node);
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
    g_out_of_memory = false;
    bounce_rec_t *rec = (bounce_rec_t *)rec_alloc_raw(sizeof *rec);  // the template fills it
    if (!rec)
        return 0;
    *rec = bounce_record;
    rec->log_time = log_time;
    rec->log_time_ms = log_time_ms;
    rec_set_int(&rec->inj_time, 0, node);
    rec_set_int(&rec->inj_time_ms, 1, node);
    rec_set_int(&rec->mesg_bytes, 2, node);
    rec_set_int(&rec->mid, 3, node);
    rec_set_word(&rec->ip, 4, node);
    rec_set_string(&rec->from, 5, node);
    rec_set_string(&rec->failure_reason, at.failure_reason, node);
    rec_set_string(&rec->failure_code, at.failure_code, node);
    rec_load_errors(&rec->num_errors, &rec->errors, at.errors, node);
    rec_load_rcpt(&rec->n_rcpts, &rec->rcpts, at.rcpts, node);
    rec_load_cust(&rec->num_headers, &rec->cust, at.cust, node);
    rec_set_word(&rec->source_ip, at.source_ip, node);
    hand_over(MAGIC_BOUNCE, rec);
    return 0;
}

// The decoder's line callback: the line without its newline, terminated in
// place; with no newline left, the rest of the payload, unterminated and
// without moving on.
char *data_buffer_read_line(int *len) {
    int p = data_buffer_read_pos;
    int n = data_buffer_len;
    if (p < 0 || p > n) {  // only after bytes were served past the payload
        *len = 0;
        return nullptr;
    }
    char *start = data_buffer + p;
    char *nl = (char *)memchr(start, '\n', (size_t)(n - p));
    if (!nl) {
        *len = n - p;
        return start;
    }
    *nl = '\0';
    *len = (int)(nl - start);
    data_buffer_read_pos = (int)(nl - data_buffer) + 1;
    return start;
}

// The decoder's byte callback, bounded by the buffer, not by the payload.
char *data_buffer_read_bytes(int n, int *len) {
    int p = data_buffer_read_pos;
    if (n < 0 || p < 0 || p > DATA_BUFFER_SIZE || n > DATA_BUFFER_SIZE - p) {
        *len = 0;
        return nullptr;
    }
    *len = n;
    data_buffer_read_pos = p + n;
    return data_buffer + p;
}

static bool all_zero(const char *p, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        any |= w;
    }
    for (; i < n; i++)
        any |= (unsigned char)p[i];
    return any == 0;
}

int init_devu_library(void) {
    init_record_templates();
    stk_init_library();
    stk_set_buffers(data_buffer_read_line, data_buffer_read_bytes);
    // The buffer starts zero; clearing it anyway would bring in every page
    // of it, which a run may never need.
    if (!all_zero(data_buffer, sizeof data_buffer))
        memset(data_buffer, 0, sizeof data_buffer);
    data_buffer_len = 0;
    data_buffer_read_pos = 0;
    return 1;
}

int get_type(char first, char second) {
    if (first == '<' && second == '<')
        return FRAME_START;
    if (first == '>' && second == '>')
        return FRAME_END;
    if (first == 'H' && second == 'B')
        return FRAME_BOUNCE;
    if (first == 'M' && second == 'D')
        return FRAME_DELV;
    return FRAME_OTHER;
}

static uint32_t be_word(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static bool read_exactly(std::istream &in, char *to, size_t n) {
    in.read(to, (std::streamsize)n);
    return (size_t)in.gcount() == n;
}

int read_log_record(std::istream &in) {
    char type[2];
    unsigned char head[12];
    if (!read_exactly(in, type, sizeof type))
        return 0;
    if (!read_exactly(in, (char *)head, sizeof head))
        return 0;
    int kind = get_type(type[0], type[1]);
    uint32_t length = be_word(head);
    uint32_t log_time = be_word(head + 4);
    uint32_t log_time_ms = be_word(head + 8);
    if (length > PAYLOAD_LIMIT)
        return 0;
    if (length > 0 && !read_exactly(in, data_buffer, length))
        return 0;
    stk_init_library();
    data_buffer_len = (int)length;
    data_buffer_read_pos = 0;
    bool malformed = stk_parse_stream() != 0;
    if (kind == FRAME_OTHER) {
        print_stack();
    } else {
        // A payload that broke a decoder limit is dropped: the node on top
        // of its half-built stack would make up a record.
        _st_data *node = malformed ? nullptr : parsing_stack_pop();
        switch (kind) {
        case FRAME_START:
            _process_start_record(log_time, log_time_ms, node);
            break;
        case FRAME_END:
            _process_end_record(log_time, log_time_ms, node);
            break;
        case FRAME_BOUNCE:
            _process_bounce_record(log_time, log_time_ms, node);
            break;
        default:
            _process_delv_record(log_time, log_time_ms, node);
            break;
        }
    }
    stk_cleanup();
    return 1;
}
