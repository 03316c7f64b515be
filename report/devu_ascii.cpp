// Text report of viruderud: one block of labelled lines per record, with
// indented recipient, header and error lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#undef NDEBUG
#include <cassert>

#include "devu_common.h"

const char *revision = "$Name: QUORVANE_1_4 $";

start_hook_t dump_start_record = nullptr;
end_hook_t dump_end_record = nullptr;
delv_hook_t dump_delv_record = nullptr;
bounce_hook_t dump_bounce_record = nullptr;

// The error block is the one part of the report that -B changes.
typedef void (*errors_hook_t)(str_info_t *errors, int count);
static errors_hook_t dump_errors = nullptr;

// Bytes that go into a recipient address unchanged: no control byte, blank,
// quote, shell character, backslash or byte above 126.
struct plain_bytes_t {
    bool pass[256];
};

static constexpr plain_bytes_t make_plain_bytes(void) {
    plain_bytes_t t{};
    for (int c = 0; c < 256; c++)
        t.pass[c] = (c >= 0x28 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
    return t;
}

static constexpr plain_bytes_t ASCII_PLAIN = make_plain_bytes();

// Recipient addresses only; every other string of the report goes out raw.
static char *ascii_print(int len, const char *bytes) {
    return octal_escape(len, bytes, ASCII_PLAIN.pass);
}

// A raw field gives its length as width and precision; an empty one may
// have no bytes at all, so it prints from an empty text instead.
static int raw_len(const str_info_t &s) {
    return s.len > 0 ? s.len : 0;
}

static const char *raw_text(const str_info_t &s) {
    return s.len > 0 && s.ptr ? s.ptr : "";
}

static void dump_rcpt(rcpt_info_t *rcpts, int count) {
    if (count <= 0 || !rcpts)
        return;
    fprintf(outfile, "\nRcpt Data: (%d elem)\n", count);
    for (int i = 0; i < count; i++) {
        fprintf(outfile, " .. Rcpt_Id %d\n", rcpts[i].rid);
        fprintf(outfile, " ..   Attempt_Number %d\n", rcpts[i].attempt_number);
        fprintf(outfile, " ..   Email %s\n",
                ascii_print(rcpts[i].address.len, rcpts[i].address.ptr));
    }
}

static void dump_cust(cust_info_t *cust, int count) {
    if (count <= 0 || !cust)
        return;
    fprintf(outfile, "\nCust Data: (%d elem)\n", count);
    for (int i = 0; i < count; i++) {
        const str_info_t &name = cust[i].name;
        const str_info_t &value = cust[i].value;
        fprintf(outfile, " .. %*.*s => %*.*s\n", raw_len(name), raw_len(name), raw_text(name),
                raw_len(value), raw_len(value), raw_text(value));
    }
}

static void dump_error_lines(str_info_t *errors, int count) {
    for (int i = 0; i < count; i++)
        fprintf(outfile, " .. %*.*s\n", raw_len(errors[i]), raw_len(errors[i]),
                raw_text(errors[i]));
}

static void dump_errors_normal(str_info_t *errors, int count) {
    if (count <= 0 || !errors)
        return;
    fprintf(outfile, "\nError Data: (%d elem)\n", count);
    dump_error_lines(errors, count);
}

static void dump_errors_bc(str_info_t *errors, int count) {
    if (count <= 0 || !errors)
        return;
    fprintf(outfile, "\nError Data (%d elem)\n", count);
    dump_error_lines(errors, count);
}

// The lines that a delivery and a bounce share after their first.
static void dump_message_fields(int inj_time, int inj_time_ms, int mesg_bytes, int mid,
                                uint32_t ip, const str_info_t &from) {
    fprintf(outfile, ". Time   %s\n", render_time(inj_time, inj_time_ms));
    fprintf(outfile, ". Bytes  %u\n", (unsigned)mesg_bytes);
    fprintf(outfile, ". Msg_Id %u\n", (unsigned)mid);
    fprintf(outfile, ". IP     %s\n", render_ip(ip));
    fprintf(outfile, ". From   %*.*s\n", raw_len(from), raw_len(from), raw_text(from));
}

static int dump_start_record_local(start_rec_t *rec) {
    puts("opening up");
    assert(rec && rec->magic == MAGIC_START);
    fprintf(outfile, "START %s\n", render_time(rec->log_time, (int)rec->log_time_ms));
    fprintf(outfile, ". Version %d\n", rec->output_version);
    fprintf(outfile, ". File Version %d\n", rec->delivery_log_version);
    fprintf(outfile, "\n");
    return 0;
}

static int dump_end_record_local(end_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_END);
    fprintf(outfile, "END %s\n", render_time(rec->log_time, (int)rec->log_time_ms));
    fprintf(outfile, "\n");
    return 0;
}

static int dump_delv_record_local(delv_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_DELV);
    fprintf(outfile, "DELIVERY %s\n", render_time(rec->log_time, (int)rec->log_time_ms));
    dump_message_fields(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip,
                        rec->from);
    fprintf(outfile, ". Domain %*.*s\n", raw_len(rec->domain), raw_len(rec->domain),
            raw_text(rec->domain));
    if (file_version > 3) {
        fprintf(outfile, ". Src_IP %s\n", render_ip(rec->source_ip));
        fprintf(outfile, ". Code   %*.*s\n", raw_len(rec->code), raw_len(rec->code),
                raw_text(rec->code));
        fprintf(outfile, ". Reply  %*.*s\n", raw_len(rec->reply), raw_len(rec->reply),
                raw_text(rec->reply));
    }
    dump_rcpt(rec->rcpts, rec->n_rcpts);
    dump_cust(rec->cust, rec->num_headers);
    fprintf(outfile, "\n");
    return 0;
}

static int dump_bounce_record_local(bounce_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_BOUNCE);
    fprintf(outfile, "BOUNCE %s\n", render_time(rec->log_time, (int)rec->log_time_ms));
    dump_message_fields(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip,
                        rec->from);
    fprintf(outfile, ". Reason %*.*s\n", raw_len(rec->failure_reason),
            raw_len(rec->failure_reason), raw_text(rec->failure_reason));
    fprintf(outfile, ". Code   %*.*s\n", raw_len(rec->failure_code), raw_len(rec->failure_code),
            raw_text(rec->failure_code));
    if (file_version > 3)
        fprintf(outfile, ". Src_IP %s\n", render_ip(rec->source_ip));
    dump_rcpt(rec->rcpts, rec->n_rcpts);
    dump_cust(rec->cust, rec->num_headers);
    dump_errors(rec->errors, rec->num_errors);
    fprintf(outfile, "\n");
    return 0;
}

void start_report(int *opts) {
    dump_start_record = dump_start_record_local;
    dump_end_record = dump_end_record_local;
    dump_delv_record = dump_delv_record_local;
    dump_bounce_record = dump_bounce_record_local;
    dump_errors = opts && opts[OPT_BACK_COMPAT] ? dump_errors_bc : dump_errors_normal;
}

void end_report(void) {}

void usage(const char *name) {
    fprintf(stderr, "Usage: %s [ options ] log0 log1 ...\n", name);
    fputs("     -o               output file\n"
          "     -H               don't display hard bounce messages\n"
          "     -D               don't display delivery messages\n"
          "     -version         version information\n"
          "     -B               backwards compatability\n"
          "     -h               this message\n",
          stderr);
    exit(1);
}
