// Records: their templates, the reader's hooks, the hand-over to a hook and
// the release of everything a record owns.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "devu_decode.h"
#include "record_arena.h"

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

// Every string and list that a record owns, in one walk for the two actions
// on them: a list goes to v.list before its entries and to v.done after.
template <typename V> static void visit_cust(cust_info_t **cust, int *n, V &v) {
    v.list(cust, n);
    for (int k = 0; *cust && k < *n; k++) {
        v.str(&(*cust)[k].name);
        v.str(&(*cust)[k].value);
    }
    v.done(*cust);
}

template <typename V> static void visit_rcpts(rcpt_info_t **rcpts, int *n, V &v) {
    v.list(rcpts, n);
    for (int k = 0; *rcpts && k < *n; k++)
        v.str(&(*rcpts)[k].address);
    v.done(*rcpts);
}

template <typename V> static void visit_errors(str_info_t **errors, int *n, V &v) {
    v.list(errors, n);
    for (int k = 0; *errors && k < *n; k++)
        v.str(&(*errors)[k]);
    v.done(*errors);
}

template <typename V> static void visit_record(int type, void *rec, V &v) {
    if (type == MAGIC_DELV) {
        delv_rec_t *d = (delv_rec_t *)rec;
        v.str(&d->from);
        v.str(&d->domain);
        v.str(&d->code);
        v.str(&d->reply);
        visit_cust(&d->cust, &d->num_headers, v);
        visit_rcpts(&d->rcpts, &d->n_rcpts, v);
    } else if (type == MAGIC_BOUNCE) {
        bounce_rec_t *b = (bounce_rec_t *)rec;
        v.str(&b->from);
        v.str(&b->failure_code);
        v.str(&b->failure_reason);
        visit_cust(&b->cust, &b->num_headers, v);
        visit_rcpts(&b->rcpts, &b->n_rcpts, v);
        visit_errors(&b->errors, &b->num_errors, v);
    }
}

// The release: only bytes allocated for the record; NULL_STR's text belongs
// to nobody.
struct release_parts_t {
    void str(str_info_t *s) {
        if (s->ptr && s->ptr != NULL_STR.ptr)
            free(s->ptr);
    }
    template <typename T> void list(T **, int *) {}
    void done(void *list) { free(list); }
};

void free_record(int type, void *rec) {
    if (!rec)
        return;
    if (type != MAGIC_START && type != MAGIC_END && type != MAGIC_DELV && type != MAGIC_BOUNCE)
        assert(!"impossible");
    release_parts_t release;
    visit_record(type, rec, release);
    free(rec);
}

// The copies of a kept record: a heap copy of each string it borrowed
// (NULL_STR and an entry without bytes stay as they are), and of each list
// from the arena. Without memory for a copy the field is left empty, so that
// nothing in the record dangles, and the reading stops.
struct own_parts_t {
    void str(str_info_t *s) {
        if (!s->ptr || s->ptr == NULL_STR.ptr)
            return;
        char *copy = (char *)malloc((size_t)s->len + 1);
        if (!copy) {
            *s = NULL_STR;
            g_out_of_memory = true;
            return;
        }
        memcpy(copy, s->ptr, (size_t)s->len);
        copy[s->len] = '\0';
        s->ptr = copy;
    }
    template <typename T> void list(T **list, int *count) {
        if (!*list)
            return;
        size_t n = (size_t)*count * sizeof(T);
        T *copy = (T *)malloc(n > 0 ? n : 1);
        if (copy) {
            memcpy(copy, *list, n);
        } else {
            *count = 0;
            g_out_of_memory = true;
        }
        *list = copy;
    }
    void done(void *) {}
};

void own_record_copies(int type, void *rec) {
    own_parts_t own;
    visit_record(type, rec, own);
    record_arena_give_away();
}
