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

// A raw field gives its length as width and precision; an empty one may
// have no bytes at all, so it prints from an empty text instead.
static int raw_len(const str_info_t &s) { return s.len > 0 ? s.len : 0; }

static const char *raw_text(const str_info_t &s) { return s.len > 0 && s.ptr ? s.ptr : ""; }

// printf's "%*.*s" with the field's length as width and precision: the
// bytes up to the length or to a NUL, right-aligned in the length.
static void out_raw_padded(const str_info_t &s) {
    size_t len = (size_t)raw_len(s);
    const char *text = raw_text(s);
    size_t n = strnlen(text, len);
    for (size_t i = n; i < len; i++)
        out_char(' ');
    out_bytes(text, n);
}

// A field without a NUL in its length is its bytes as they are; they move
// sixteen at a time, checked for a NUL on the way. The end, or nullptr when
// the field needs its padding.
static char *put_raw(char *out, const str_info_t &s) {
    int n = s.len;
    if (n <= 0)
        return out;
    if (!s.ptr)
        return nullptr;
    const char *p = s.ptr;
    const bytes16_t zero = {};
    if (n < 8) {
        for (int i = 0; i < n; i++)
            if (!(out[i] = p[i]))
                return nullptr;
        return out + n;
    }
    if (n <= 16) {
        if (any_lane(load8_8(p, p + n - 8) == zero))
            return nullptr;
        copy_short(out, p, (size_t)n);
        return out + n;
    }
    int i = 0;
    for (; i + 16 < n; i += 16) {
        bytes16_t x = load16(p + i);
        if (any_lane(x == zero))
            return nullptr;
        store16(out + i, x);
    }
    bytes16_t x = load16(p + n - 16);
    if (any_lane(x == zero))
        return nullptr;
    store16(out + n - 16, x);
    return out + n;
}

// The pieces of a line go straight into the output when the whole line
// fits there, else one by one, as they would.
template <size_t N> static char *put_label(char *out, const char (&label)[N]) {
    memcpy(out, label, N - 1);
    return out + N - 1;
}

static void out_raw(const str_info_t &s) {
    if (char *to = out_room((size_t)raw_len(s))) {
        if (char *end = put_raw(to, s)) {
            out_end(end);
            return;
        }
    }
    out_raw_padded(s);
}

template <size_t N> static void out_raw_line(const char (&label)[N], const str_info_t &s) {
    if (char *to = out_room(N + (size_t)raw_len(s))) {
        if (char *end = put_raw(put_label(to, label), s)) {
            *end++ = '\n';
            out_end(end);
            return;
        }
    }
    out_bytes(label, N - 1);
    out_raw_padded(s);
    out_char('\n');
}

template <size_t N> static void out_number_line(const char (&label)[N], int v) {
    if (char *to = out_room(N + INT_ROOM)) {
        char *end = put_int(put_label(to, label), v);
        *end++ = '\n';
        out_end(end);
        return;
    }
    out_bytes(label, N - 1);
    out_int(v);
    out_char('\n');
}

template <size_t N> static void out_time_line(const char (&label)[N], int64_t secs, int usecs) {
    if (char *to = out_room(N + TIME_ROOM)) {
        if (char *end = put_time(put_label(to, label), secs, usecs)) {
            *end++ = '\n';
            out_end(end);
            return;
        }
    }
    out_bytes(label, N - 1);
    out_text(render_time(secs, usecs));
    out_char('\n');
}

template <size_t N> static void out_ip_line(const char (&label)[N], uint32_t addr) {
    if (char *to = out_room(N + IP_ROOM)) {
        char *end = put_ip(put_label(to, label), addr);
        *end++ = '\n';
        out_end(end);
        return;
    }
    out_bytes(label, N - 1);
    out_ip(addr);
    out_char('\n');
}

// Recipient addresses only; every other string of the report goes out raw.
template <size_t N> static void out_address_line(const char (&label)[N], const str_info_t &s) {
    int n = report_cut(s.len);
    if (char *to = out_room(N + 4 * (size_t)n + 16)) {
        char *end = put_octal_escape(put_label(to, label), n, s.ptr, ASCII_PLAIN.pass);
        *end++ = '\n';
        out_end(end);
        return;
    }
    out_bytes(label, N - 1);
    out_octal_escape(s.len, s.ptr, ASCII_PLAIN.pass);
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
        out_address_line(" ..   Email ", rcpts[i].address);
    }
}

static void dump_cust(cust_info_t *cust, int count) {
    if (count <= 0 || !cust)
        return;
    out_text("\nCust Data: (");
    out_int(count);
    out_text(" elem)\n");
    for (int i = 0; i < count; i++) {
        const str_info_t &name = cust[i].name;
        const str_info_t &value = cust[i].value;
        if (char *to = out_room(4 + (size_t)raw_len(name) + 4 + (size_t)raw_len(value) + 1)) {
            char *end = put_raw(put_label(to, " .. "), name);
            if (end)
                end = put_raw(put_label(end, " => "), value);
            if (end) {
                *end++ = '\n';
                out_end(end);
                continue;
            }
        }
        out_text(" .. ");
        out_raw(name);
        out_text(" => ");
        out_raw(value);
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
    out_time_line(". Time   ", inj_time, inj_time_ms);
    if (char *to = out_room(9 + INT_ROOM + 10 + INT_ROOM + 1)) {
        char *end = put_uint(put_label(to, ". Bytes  "), (unsigned)mesg_bytes);
        end = put_uint(put_label(end, "\n. Msg_Id "), (unsigned)mid);
        *end++ = '\n';
        out_end(end);
    } else {
        out_text(". Bytes  ");
        out_uint((unsigned)mesg_bytes);
        out_text("\n. Msg_Id ");
        out_uint((unsigned)mid);
        out_char('\n');
    }
    out_ip_line(". IP     ", ip);
    out_raw_line(". From   ", from);
}

static int dump_start_record_local(start_rec_t *rec) {
    out_stdout_line("opening up");
    assert(rec && rec->magic == MAGIC_START);
    out_time_line("START ", rec->log_time, (int)rec->log_time_ms);
    out_number_line(". Version ", rec->output_version);
    out_number_line(". File Version ", rec->delivery_log_version);
    out_char('\n');
    return 0;
}

static int dump_end_record_local(end_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_END);
    out_time_line("END ", rec->log_time, (int)rec->log_time_ms);
    out_char('\n');
    return 0;
}

static int dump_delv_record_local(delv_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_DELV);
    out_time_line("DELIVERY ", rec->log_time, (int)rec->log_time_ms);
    dump_message_fields(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip,
                        rec->from);
    out_raw_line(". Domain ", rec->domain);
    if (file_version > 3) {
        out_ip_line(". Src_IP ", rec->source_ip);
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
    out_time_line("BOUNCE ", rec->log_time, (int)rec->log_time_ms);
    dump_message_fields(rec->inj_time, rec->inj_time_ms, rec->mesg_bytes, rec->mid, rec->ip,
                        rec->from);
    out_raw_line(". Reason ", rec->failure_reason);
    out_raw_line(". Code   ", rec->failure_code);
    if (file_version > 3)
        out_ip_line(". Src_IP ", rec->source_ip);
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
