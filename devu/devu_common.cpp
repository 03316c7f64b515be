// Records: their templates, the reader's hooks, the hand-over to a hook and
// the release of everything a record owns.
#include <cassert>
#include <cstdlib>

#include "devu_records.h"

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
