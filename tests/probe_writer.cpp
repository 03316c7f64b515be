// A recording writer for the reader's tests: every call the driver makes and
// every record it hands over, one JSON object per line on the report stream.
// Strings show their state: "null-str" (the shared empty text, "null-str-hurt"
// once someone wrote into it), "none" (an empty list entry), their bytes in
// hex, or "unterminated" when no NUL follows them.
#include <cstdlib>

#include "devu_writer.h"

const char *revision = "$Name: QUORVANE_1_4 $";
start_hook_t dump_start_record = nullptr;
end_hook_t dump_end_record = nullptr;
delv_hook_t dump_delv_record = nullptr;
bounce_hook_t dump_bounce_record = nullptr;

static void put_str(const char *key, const str_info_t &s) {
    fprintf(outfile, ",\"%s\":", key);
    if (s.ptr == NULL_STR.ptr) {
        bool hurt = s.len != 0 || NULL_STR.len != 0 || NULL_STR.ptr[0] != '\0';
        fprintf(outfile, hurt ? "\"null-str-hurt\"" : "\"null-str\"");
        return;
    }
    if (!s.ptr) {
        fprintf(outfile, "\"none\"");
        return;
    }
    if (s.ptr[s.len] != '\0') {
        fprintf(outfile, "\"unterminated\"");
        return;
    }
    fprintf(outfile, "\"%d:", s.len);
    for (int i = 0; i < s.len; i++)
        fprintf(outfile, "%02x", (unsigned char)s.ptr[i]);
    fprintf(outfile, "\"");
}

static void put_rcpts(const rcpt_info_t *r, int n) {
    fprintf(outfile, ",\"n_rcpts\":%d,\"rcpts\":[", n);
    for (int i = 0; i < n; i++) {
        fprintf(outfile, "%s{\"rid\":%d,\"attempt_number\":%d", i ? "," : "", r[i].rid,
                r[i].attempt_number);
        put_str("address", r[i].address);
        fprintf(outfile, "}");
    }
    fprintf(outfile, "]");
}

static void put_cust(const cust_info_t *c, int n) {
    fprintf(outfile, ",\"num_headers\":%d,\"cust\":[", n);
    for (int i = 0; i < n; i++) {
        fprintf(outfile, "%s{\"x\":0", i ? "," : "");
        put_str("name", c[i].name);
        put_str("value", c[i].value);
        fprintf(outfile, "}");
    }
    fprintf(outfile, "]");
}

static void put_head(const char *kind, int magic, uint32_t t, uint32_t us) {
    fprintf(outfile, "{\"kind\":\"%s\",\"magic\":%d,\"log_time\":%u,\"log_time_ms\":%u", kind,
            magic, t, us);
}

static int probe_start(start_rec_t *rec) {
    put_head("START", rec->magic, rec->log_time, rec->log_time_ms);
    fprintf(outfile, ",\"output_version\":%d,\"delivery_log_version\":%d,\"file_version\":%d}\n",
            rec->output_version, rec->delivery_log_version, file_version);
    return 0;
}

static int probe_end(end_rec_t *rec) {
    put_head("END", rec->magic, rec->log_time, rec->log_time_ms);
    fprintf(outfile, "}\n");
    return 0;
}

static void put_message(int inj_time, int inj_time_ms, int mesg_bytes, int mid, uint32_t ip,
                        const str_info_t &from) {
    fprintf(outfile, ",\"inj_time\":%d,\"inj_time_ms\":%d,\"mesg_bytes\":%d,\"mid\":%d,\"ip\":%u",
            inj_time, inj_time_ms, mesg_bytes, mid, ip);
    put_str("from", from);
}

// With PROBE_KEEP the DELV hook keeps each record until the next one comes,
// and the last until end_report, as a writer that holds records would.
static bool g_keep = false;
static delv_rec_t *g_kept = nullptr;

static int probe_delv(delv_rec_t *rec) {
    put_head("DELV", rec->magic, rec->log_time, rec->log_time_ms);
    put_message(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip, rec->from);
    put_str("domain", rec->domain);
    fprintf(outfile, ",\"source_ip\":%u", rec->source_ip);
    put_str("code", rec->code);
    put_str("reply", rec->reply);
    put_rcpts(rec->rcpts, rec->n_rcpts);
    put_cust(rec->cust, rec->num_headers);
    fprintf(outfile, ",\"has_rcpts\":%d,\"has_cust\":%d}\n", rec->rcpts != nullptr,
            rec->cust != nullptr);
    if (!g_keep)
        return 0;
    free_record(MAGIC_DELV, g_kept);
    g_kept = rec;
    return 1;
}

static int probe_bounce(bounce_rec_t *rec) {
    put_head("BOUNCE", rec->magic, rec->log_time, rec->log_time_ms);
    put_message(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip, rec->from);
    put_str("failure_code", rec->failure_code);
    put_str("failure_reason", rec->failure_reason);
    fprintf(outfile, ",\"source_ip\":%u,\"num_errors\":%d,\"errors\":[", rec->source_ip,
            rec->num_errors);
    for (int i = 0; i < rec->num_errors; i++) {
        fprintf(outfile, "%s{\"x\":0", i ? "," : "");
        put_str("text", rec->errors[i]);
        fprintf(outfile, "}");
    }
    fprintf(outfile, "]");
    put_rcpts(rec->rcpts, rec->n_rcpts);
    put_cust(rec->cust, rec->num_headers);
    fprintf(outfile, ",\"has_errors\":%d}\n", rec->errors != nullptr);
    return 0;
}

// PROBE_RECORD_VERSION sets LIBRARY_RECORD_VERSION the way a writer may;
// PROBE_SKIP names the hooks left empty (S, E, D, B).
void start_report(int *opts) {
    const char *v = getenv("PROBE_RECORD_VERSION");
    if (v)
        LIBRARY_RECORD_VERSION = atoi(v);
    const char *skip = getenv("PROBE_SKIP");
    if (!skip)
        skip = "";
    fprintf(outfile, "{\"kind\":\"start_report\",\"opts\":[%d,%d,%d,%d,%d,%d]}\n", opts[0], opts[1],
            opts[2], opts[3], opts[4], opts[5]);
    g_keep = getenv("PROBE_KEEP") != nullptr;
    dump_start_record = strchr(skip, 'S') ? nullptr : probe_start;
    dump_end_record = strchr(skip, 'E') ? nullptr : probe_end;
    dump_delv_record = strchr(skip, 'D') ? nullptr : probe_delv;
    dump_bounce_record = strchr(skip, 'B') ? nullptr : probe_bounce;
}

void end_report(void) {
    free_record(MAGIC_DELV, g_kept);
    g_kept = nullptr;
    fprintf(outfile, "{\"kind\":\"end_report\"}\n");
}

void usage(const char *name) {
    fprintf(stderr, "probe usage: %s\n", name);
    exit(1);
}
