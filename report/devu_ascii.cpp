// Text report of viruderud: one block of labelled lines per record, with
// indented recipient, header and error lists.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devu_writer.h"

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
static constexpr plain_bytes_t make_plain_bytes(void) {
    plain_bytes_t t{};
    for (int c = 0; c < 256; c++)
        t.pass[c] = (c >= 0x28 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
    return t;
}

static constexpr plain_bytes_t ASCII_PLAIN = make_plain_bytes();

// Recipient addresses only; every other string of the report goes out raw.
static text_t ascii_print(int len, const char *bytes) {
    return octal_escape(len, bytes, ASCII_PLAIN.pass);
}

// A raw field gives its length as width and precision; an empty one may
// have no bytes at all, so it prints from an empty text instead.
static int raw_len(const str_info_t &s) { return s.len > 0 ? s.len : 0; }

static const char *raw_text(const str_info_t &s) { return s.len > 0 && s.ptr ? s.ptr : ""; }

// printf's "%*.*s" with the field's length as width and precision: the
// bytes up to the length or to a NUL, right-aligned in the length.
static void out_raw(const str_info_t &s) {
    size_t len = (size_t)raw_len(s);
    const char *text = raw_text(s);
    size_t n = strnlen(text, len);
    for (size_t i = n; i < len; i++)
        out_char(' ');
    out_bytes(text, n);
}

// A labelled line: the label, the text and a line end.
static void out_line(const char *label, text_t text) {
    out_text(label);
    out_text(text);
    out_char('\n');
}

static void out_raw_line(const char *label, const str_info_t &s) {
    out_text(label);
    out_raw(s);
    out_char('\n');
}

static void out_number_line(const char *label, int v) {
    out_text(label);
    out_int(v);
    out_char('\n');
}

static void dump_rcpt(rcpt_info_t *rcpts, int count) {
    if (count <= 0 || !rcpts)
        return;
    out_text("\nRcpt Data: (");
    out_int(count);
    out_text(" elem)\n");
    for (int i = 0; i < count; i++) {
        out_number_line(" .. Rcpt_Id ", rcpts[i].rid);
        out_number_line(" ..   Attempt_Number ", rcpts[i].attempt_number);
        out_line(" ..   Email ", ascii_print(rcpts[i].address.len, rcpts[i].address.ptr));
    }
}

static void dump_cust(cust_info_t *cust, int count) {
    if (count <= 0 || !cust)
        return;
    out_text("\nCust Data: (");
    out_int(count);
    out_text(" elem)\n");
    for (int i = 0; i < count; i++) {
        out_text(" .. ");
        out_raw(cust[i].name);
        out_text(" => ");
        out_raw(cust[i].value);
        out_char('\n');
    }
}

static void dump_error_lines(str_info_t *errors, int count) {
    for (int i = 0; i < count; i++)
        out_raw_line(" .. ", errors[i]);
}

static void dump_errors_normal(str_info_t *errors, int count) {
    if (count <= 0 || !errors)
        return;
    out_text("\nError Data: (");
    out_int(count);
    out_text(" elem)\n");
    dump_error_lines(errors, count);
}

static void dump_errors_bc(str_info_t *errors, int count) {
    if (count <= 0 || !errors)
        return;
    out_text("\nError Data (");
    out_int(count);
    out_text(" elem)\n");
    dump_error_lines(errors, count);
}

// The lines that a delivery and a bounce share after their first.
static void dump_message_fields(int inj_time, int inj_time_ms, int mesg_bytes, int mid, uint32_t ip,
                                const str_info_t &from) {
    out_line(". Time   ", render_time(inj_time, inj_time_ms));
    out_text(". Bytes  ");
    out_uint((unsigned)mesg_bytes);
    out_text("\n. Msg_Id ");
    out_uint((unsigned)mid);
    out_char('\n');
    out_line(". IP     ", render_ip(ip));
    out_raw_line(". From   ", from);
}

static int dump_start_record_local(start_rec_t *rec) {
    out_stdout_line("opening up");
    assert(rec && rec->magic == MAGIC_START);
    out_line("START ", render_time(rec->log_time, (int)rec->log_time_ms));
    out_number_line(". Version ", rec->output_version);
    out_number_line(". File Version ", rec->delivery_log_version);
    out_char('\n');
    return 0;
}

static int dump_end_record_local(end_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_END);
    out_line("END ", render_time(rec->log_time, (int)rec->log_time_ms));
    out_char('\n');
    return 0;
}

static int dump_delv_record_local(delv_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_DELV);
    out_line("DELIVERY ", render_time(rec->log_time, (int)rec->log_time_ms));
    dump_message_fields(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip,
                        rec->from);
    out_raw_line(". Domain ", rec->domain);
    if (file_version > 3) {
        out_line(". Src_IP ", render_ip(rec->source_ip));
        out_raw_line(". Code   ", rec->code);
        out_raw_line(". Reply  ", rec->reply);
    }
    dump_rcpt(rec->rcpts, rec->n_rcpts);
    dump_cust(rec->cust, rec->num_headers);
    out_char('\n');
    return 0;
}

static int dump_bounce_record_local(bounce_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_BOUNCE);
    out_line("BOUNCE ", render_time(rec->log_time, (int)rec->log_time_ms));
    dump_message_fields(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip,
                        rec->from);
    out_raw_line(". Reason ", rec->failure_reason);
    out_raw_line(". Code   ", rec->failure_code);
    if (file_version > 3)
        out_line(". Src_IP ", render_ip(rec->source_ip));
    dump_rcpt(rec->rcpts, rec->n_rcpts);
    dump_cust(rec->cust, rec->num_headers);
    dump_errors(rec->errors, rec->num_errors);
    out_char('\n');
    return 0;
}

void start_report(int *opts) {
    dump_start_record = dump_start_record_local;
    dump_end_record = dump_end_record_local;
    dump_delv_record = dump_delv_record_local;
    dump_bounce_record = dump_bounce_record_local;
    dump_errors = opts && opts[OPT_BACK_COMPAT] ? dump_errors_bc : dump_errors_normal;
}

// Nothing follows the last record; the driver flushes the report.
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
