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

// A heap copy of a string the record borrowed; NULL_STR and an entry without
// bytes stay as they are, and so does a string whose copy finds no memory,
// which becomes empty.
static void own_str(str_info_t *s) {
    if (!s->ptr || s->ptr == NULL_STR.ptr)
        return;
    char *copy = (char *)malloc((size_t)s->len + 1);
    if (!copy) {
        *s = NULL_STR;
        return;
    }
    memcpy(copy, s->ptr, (size_t)s->len);
    copy[s->len] = '\0';
    s->ptr = copy;
}

// A heap copy of a list from the arena, or none (the list then empty).
template <typename T> static void own_list(T **list, int *count) {
    if (!*list)
        return;
    size_t n = (size_t)*count * sizeof(T);
    T *copy = (T *)malloc(n > 0 ? n : 1);
    if (copy)
        memcpy(copy, *list, n);
    else
        *count = 0;
    *list = copy;
}

static void own_rcpts(rcpt_info_t **rcpts, int *n) {
    own_list(rcpts, n);
    for (int k = 0; *rcpts && k < *n; k++)
        own_str(&(*rcpts)[k].address);
}

static void own_cust(cust_info_t **cust, int *n) {
    own_list(cust, n);
    for (int k = 0; *cust && k < *n; k++) {
        own_str(&(*cust)[k].name);
        own_str(&(*cust)[k].value);
    }
}

void own_record_copies(int type, void *rec) {
    switch (type) {
    case MAGIC_DELV: {
        delv_rec_t *d = (delv_rec_t *)rec;
        own_str(&d->from);
        own_str(&d->domain);
        own_str(&d->code);
        own_str(&d->reply);
        own_cust(&d->cust, &d->num_headers);
        own_rcpts(&d->rcpts, &d->n_rcpts);
        break;
    }
    case MAGIC_BOUNCE: {
        bounce_rec_t *b = (bounce_rec_t *)rec;
        own_str(&b->from);
        own_str(&b->failure_code);
        own_str(&b->failure_reason);
        own_cust(&b->cust, &b->num_headers);
        own_rcpts(&b->rcpts, &b->n_rcpts);
        own_list(&b->errors, &b->num_errors);
        for (int k = 0; b->errors && k < b->num_errors; k++)
            own_str(&b->errors[k]);
        break;
    }
    default:
        break;
    }
    record_arena_give_away();
}
