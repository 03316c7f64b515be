// CSV report writer of ruruzoz: one line per record (output version 1) or one
// line per recipient (output version 2), plain or with quoted columns.
#include <cassert>
#include <cstdarg>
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

static int col_pos = 0;
static int msoft_output = 0;

// Bytes that the plain escaper writes unchanged: no comma, quote, blank,
// backslash, control byte or byte above 127, so a column never needs quotes.
static constexpr plain_bytes_t make_plain_bytes(void) {
    plain_bytes_t t{};
    for (int c = 0; c < 256; c++)
        t.pass[c] =
            (c >= 0x28 && c <= 0x2B) || (c >= 0x2D && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
    return t;
}

static constexpr plain_bytes_t CSV_PLAIN = make_plain_bytes();

static text_t csv_print_1(int len, const char *bytes) {
    return octal_escape(len, bytes, CSV_PLAIN.pass);
}

// The quoted form: only the double quote needs doubling inside the quotes,
// and the column ends at the first NUL byte, as "%s" would print it.
static char *put_quoted(char *out, int n, const char *bytes) {
    if (n <= 0)
        return out;  // an unset entry may have no bytes at all
    const char *end = bytes + n;
    const char *nul = (const char *)memchr(bytes, '\0', (size_t)n);
    if (nul)
        end = nul;
    while (bytes < end) {
        const char *q = (const char *)memchr(bytes, '"', (size_t)(end - bytes));
        const char *stop = q ? q + 1 : end;
        memcpy(out, bytes, (size_t)(stop - bytes));
        out += stop - bytes;
        if (q)
            *out++ = '"';
        bytes = stop;
    }
    return out;
}

static text_t csv_print_2(int len, const char *bytes) {
    char *buf = next_pbuf();
    char *out = put_quoted(buf, report_cut(len), bytes);
    *out = '\0';
    return {buf, (size_t)(out - buf)};
}

text_t (*csv_print)(int len, const char *bytes) = csv_print_1;

// The formats that the columns use, printed without the formatted printer
// into the output buffer: "%s", "%d", "%03d" and plain text (no percent
// sign). Returns false for any other format, which vsnprintf then prints.
static bool print_quick(const char *format, va_list ap) {
    char buf[16];
    if (format[0] != '%') {
        if (strchr(format, '%'))
            return false;
        out_text(format);
    } else if (format[1] == 's' && format[2] == '\0') {
        out_text(va_arg(ap, const char *));
    } else if (format[1] == 'd' && format[2] == '\0') {
        out_bytes(buf, format_int(buf, va_arg(ap, int)));
    } else if (strcmp(format, "%03d") == 0) {
        int v = va_arg(ap, int);
        char digits[12];
        size_t n = format_uint(digits, v < 0 ? 0u - (unsigned)v : (unsigned)v);
        char *out = buf;
        if (v < 0)
            *out++ = '-';
        for (size_t w = n + (v < 0 ? 1 : 0); w < 3; w++)
            *out++ = '0';
        memcpy(out, digits, n);
        out_bytes(buf, (size_t)(out - buf) + n);
    } else {
        return false;
    }
    return true;
}

static void print_col(const char *format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    bool done = print_quick(format, copy);
    va_end(copy);
    if (!done) {
        char *text = next_pbuf();
        int n = vsnprintf(text, PBUF_SIZE, format, ap);
        if (n > 0)
            out_bytes(text, (size_t)n < PBUF_SIZE ? (size_t)n : PBUF_SIZE - 1);
    }
}

// The separator and opening quote of a column, and its closing quote, piece
// by piece, flushing as they go.
static void col_start(void) {
    if (col_pos++ > 0)
        out_char(',');
    if (msoft_output)
        out_char('"');
}

static void col_finish(void) {
    if (msoft_output)
        out_char('"');
}

__attribute__((format(printf, 1, 2))) static void add_col(const char *format, ...) {
    col_start();
    va_list ap;
    va_start(ap, format);
    print_col(format, ap);
    va_end(ap);
    col_finish();
}

// A column written in place: its separator and opening quote, then room for
// up to n bytes of text, which col_close ends. None when the buffer lacks the
// room; the caller then writes it piece by piece (put_col), flushing as it
// goes.
static char *col_open(size_t n) {
    if (out_len + n + 3 > OUT_BUFFER_SIZE)
        return nullptr;
    char *to = out_buffer + out_len;
    if (col_pos++ > 0)
        *to++ = ',';
    if (msoft_output)
        *to++ = '"';
    return to;
}

static void col_close(char *to) {
    if (msoft_output)
        *to++ = '"';
    out_end(to);
}

// A column that col_open opened but that is written another way after all.
static void col_unopen(void) { col_pos--; }

// The separators and quotes of a column around a text that is printed as
// it is: what add_col does with "%s", without the formatted printer.
static void put_col(const char *text, size_t n) {
    if (char *to = col_open(n)) {
        out_fresh(to, text, n);
        col_close(to + n);
        return;
    }
    col_start();
    out_bytes(text, n);
    col_finish();
}

// One half of a name=value column; called in pairs. Its only format was
// "%s", so it takes the text.
static void add_colX(text_t text) {
    static int colx_pos = 0;
    colx_pos = (colx_pos + 1) % 2;
    if (colx_pos == 1) {
        out_char(',');
        if (msoft_output)
            out_char('"');
    } else {
        out_char('=');
    }
    out_text(text);
    if (colx_pos == 0 && msoft_output)
        out_char('"');
}

static void add_text(text_t text) { put_col(text.ptr, text.len); }

static void add_text(const char *text) { put_col(text, strlen(text)); }

// add_col("%d", v)
static void add_number(int v) {
    if (char *to = col_open(INT_ROOM)) {
        col_close(put_int(to, v));
        return;
    }
    char buf[12];
    put_col(buf, format_int(buf, v));
}

static void add_string(const str_info_t *s) {
    int n = report_cut(s->len);
    if (char *to = col_open(4 * (size_t)n + 16)) {
        col_close(msoft_output ? put_quoted(to, n, s->ptr)
                               : put_octal_escape(to, n, s->ptr, CSV_PLAIN.pass));
        return;
    }
    add_text(csv_print(s->len, s->ptr));
}

static void add_ip(uint32_t addr) {
    if (char *to = col_open(IP_ROOM)) {
        col_close(put_ip(to, addr));
        return;
    }
    add_text(render_ip(addr));
}

// A date and its milliseconds, add_col("%03d"). The seconds come widened so
// that a frame time past 2^31 and a negative injection time keep their
// calendar dates.
static void add_time(int64_t secs, int32_t usecs) {
    char *to = col_open(DMY_ROOM);
    char *end = to ? put_dmy_time(to, secs) : nullptr;
    if (end) {
        col_close(end);
    } else {
        if (to)
            col_unopen();
        add_text(render_dmy_time(secs));
    }
    int ms = usecs / 1000;
    if (ms > 999 || ms < 0) {
        add_col("%03d", ms);
        return;
    }
    char buf[3] = {(char)('0' + ms / 100), (char)('0' + ms / 10 % 10), (char)('0' + ms % 10)};
    put_col(buf, 3);
}

static void end_line(void) {
    out_char('\n');
    col_pos = 0;
}

static void dump_rcpt(rcpt_info_t *rcpts, int n) {
    add_text("Rcpt");
    add_number(n);
    for (int i = 0; i < n; i++) {
        add_text("Id");
        add_number(rcpts[i].rid);
        add_text("Attempt");
        add_number(rcpts[i].attempt_number);
        add_text("Email");
        add_string(&rcpts[i].address);
    }
}

static void dump_rcpt_v2(rcpt_info_t *rcpts, int n, int i) {
    if (n == 0)
        return;
    add_text("Rcpt");
    add_number(n);
    add_number(i);
    add_number(rcpts[i].attempt_number);
    add_string(&rcpts[i].address);
}

static int cust_sort_func(const void *a, const void *b) {
    const cust_info_t *x = *(const cust_info_t *const *)a;
    const cust_info_t *y = *(const cust_info_t *const *)b;
    int k = x->name.len < y->name.len ? x->name.len : y->name.len;
    if (k <= 0)
        return 0;  // an empty name may have no bytes at all
    return strncmp(x->name.ptr, y->name.ptr, (size_t)k);
}

static void add_cust_pair(const cust_info_t *c) {
    add_colX(csv_print(c->name.len, c->name.ptr));
    add_colX(csv_print(c->value.len, c->value.ptr));
}

// qsort on pointers: the record keeps its log order, and qsort stays sound
// although names that are prefixes of each other compare equal. A record
// holds at most MAX_LIST_ENTRIES headers, so the order needs no heap.
static void dump_cust(cust_info_t *cust, int n) {
    static cust_info_t *order[MAX_LIST_ENTRIES];
    add_text("Cust");
    add_number(n);
    if (n <= 0)
        return;
    assert(n <= MAX_LIST_ENTRIES);
    for (int i = 0; i < n; i++)
        order[i] = &cust[i];
    // Two headers, the common case, in the order that the library's merge
    // sort gives them; more go to qsort.
    if (n == 2) {
        if (cust_sort_func(&order[0], &order[1]) > 0) {
            cust_info_t *first = order[1];
            order[1] = order[0];
            order[0] = first;
        }
    } else if (n > 2) {
        qsort(order, (size_t)n, sizeof *order, cust_sort_func);
    }
    for (int i = 0; i < n; i++)
        add_cust_pair(order[i]);
}

static void dump_errors(str_info_t *errors, int n) {
    add_text("Errors");
    add_number(n);
    for (int i = 0; i < n; i++)
        add_string(&errors[i]);
}

// Columns 2 to 8 of DELV and BOUNCE lines.
static void add_message_cols(uint32_t log_time, uint32_t log_time_ms, int inj_time, int inj_time_ms,
                             int mesg_bytes, int mid, uint32_t ip) {
    add_time(log_time, (int32_t)log_time_ms);
    add_time(inj_time, inj_time_ms);
    add_number(mesg_bytes);
    add_number(mid);
    add_ip(ip);
}

static void add_delv_head(const delv_rec_t *rec) {
    add_text("DELV");
    add_message_cols(rec->log_time, rec->log_time_ms, rec->inj_time, rec->inj_time_ms,
                     rec->mesg_bytes, rec->mid, rec->ip);
    add_string(&rec->from);
    add_string(&rec->domain);
}

static void add_bounce_head(const bounce_rec_t *rec) {
    add_text("BOUNCE");
    add_message_cols(rec->log_time, rec->log_time_ms, rec->inj_time, rec->inj_time_ms,
                     rec->mesg_bytes, rec->mid, rec->ip);
    add_string(&rec->from);
    add_string(&rec->failure_reason);
    add_string(&rec->failure_code);
}

static int dump_start_record_local(start_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_START);
    add_text("START");
    add_time(rec->log_time, (int32_t)rec->log_time_ms);
    add_col("%d", rec->output_version);
    add_col("%d", rec->delivery_log_version);
    end_line();
    return 0;
}

static int dump_end_record_local(end_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_END);
    add_text("END");
    add_time(rec->log_time, (int32_t)rec->log_time_ms);
    end_line();
    return 0;
}

static int dump_delv_record_v1(delv_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_DELV);
    add_delv_head(rec);
    dump_rcpt(rec->rcpts, rec->n_rcpts);
    dump_cust(rec->cust, rec->num_headers);
    end_line();
    return 0;
}

// The columns of a recipient line before and after the recipient's own.
static void add_delv_head_v2(const void *r) {
    const delv_rec_t *rec = (const delv_rec_t *)r;
    add_delv_head(rec);
    if (file_version > 3) {
        add_ip(rec->source_ip);
        add_string(&rec->code);
        add_string(&rec->reply);
    }
}

static void add_delv_tail_v2(const void *r) {
    const delv_rec_t *rec = (const delv_rec_t *)r;
    dump_cust(rec->cust, rec->num_headers);
}

static void add_bounce_head_v2(const void *r) {
    const bounce_rec_t *rec = (const bounce_rec_t *)r;
    add_bounce_head(rec);
    if (file_version > 3)
        add_ip(rec->source_ip);
}

static void add_bounce_tail_v2(const void *r) {
    const bounce_rec_t *rec = (const bounce_rec_t *)r;
    dump_cust(rec->cust, rec->num_headers);
    dump_errors(rec->errors, rec->num_errors);
}

typedef void (*record_cols_t)(const void *rec);

// One line per recipient (one without any). The columns around the
// recipient's are the same on every line: the first line's bytes of them are
// copied to the others, unless they left the buffer on the way (a flush came
// between), when every line is formatted in full.
static void dump_rcpt_lines(const void *rec, record_cols_t head, record_cols_t tail,
                            rcpt_info_t *rcpts, int n) {
    static char kept[OUT_BUFFER_SIZE];
    unsigned long flushes = out_flushes;
    size_t head_start = out_len;
    head(rec);
    size_t head_len = out_len - head_start;
    int head_cols = col_pos;
    dump_rcpt_v2(rcpts, n, 0);
    size_t tail_start = out_len;
    tail(rec);
    size_t tail_len = out_len - tail_start;
    end_line();
    bool copy = out_flushes == flushes;
    if (copy && n > 1) {
        memcpy(kept, out_buffer + head_start, head_len);
        memcpy(kept + head_len, out_buffer + tail_start, tail_len);
    }
    for (int i = 1; i < n; i++) {
        if (copy) {
            out_bytes(kept, head_len);
            col_pos = head_cols;
        } else {
            head(rec);
        }
        dump_rcpt_v2(rcpts, n, i);
        if (copy)
            out_bytes(kept + head_len, tail_len);
        else
            tail(rec);
        end_line();
    }
}

static int dump_delv_record_v2(delv_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_DELV);
    dump_rcpt_lines(rec, add_delv_head_v2, add_delv_tail_v2, rec->rcpts, rec->n_rcpts);
    return 0;
}

static int dump_bounce_record_v1(bounce_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_BOUNCE);
    add_bounce_head(rec);
    dump_rcpt(rec->rcpts, rec->n_rcpts);
    dump_cust(rec->cust, rec->num_headers);
    dump_errors(rec->errors, rec->num_errors);
    end_line();
    return 0;
}

static int dump_bounce_record_v2(bounce_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_BOUNCE);
    dump_rcpt_lines(rec, add_bounce_head_v2, add_bounce_tail_v2, rec->rcpts, rec->n_rcpts);
    return 0;
}

static const char *const NOTE_LINES[][2] = {
    {"Start Record Format", "'START' log_time log_time_ms output_version delivery_log_version"},
    {"Delivery Record Format",
     "'DELV' log_time log_time_ms inj_time inj_time_ms mesg_bytes mid ip from domain 'Rcpt' "
     "n_rcpts rid_id attempt_number address *HEADERS"},
    {"Bounce Record Format",
     "'BOUNCE' log_time log_time_ms inj_time inj_time_ms mesg_bytes mid ip from domain "
     "failure_reason failure_code 'Rcpt' n_rcpts rid_id attempt_number address *HEADERS "
     "*ERRORS"},
    {"End Record Format", "'END' TIME MILLI_SECS"},
    {"*HEADERS Format", "'Cust' num_headers hdr1=val1 hdr2=val2 . . . hdrn=valn"},
    {"*ERRORS Format", "'Errors' num_errors err_1 err_2 . . . err_n"},
};

void start_report(int *opts) {
    msoft_output = opts[OPT_MSOFT];
    csv_print = msoft_output ? csv_print_2 : csv_print_1;
    dump_start_record = dump_start_record_local;
    dump_end_record = dump_end_record_local;
    if (opts[OPT_OUTPUT_VERSION] == 1) {
        LIBRARY_RECORD_VERSION = 1;
        dump_delv_record = dump_delv_record_v1;
        dump_bounce_record = dump_bounce_record_v1;
        return;
    }
    LIBRARY_RECORD_VERSION = 2;
    dump_delv_record = dump_delv_record_v2;
    dump_bounce_record = dump_bounce_record_v2;
    if (!opts[OPT_VERBOSE])
        return;
    for (const auto &note : NOTE_LINES) {
        add_text("NOTE");
        add_text(note[0]);
        add_text(note[1]);
        end_line();
    }
}

// Nothing follows the last record; the driver flushes the report.
void end_report(void) {}

void usage(const char *name) {
    fprintf(stderr, "Usage: %s [ options ] log0 log1 ...\n", name);
    fputs("     -o               output file\n"
          "     -H               don't display hard bounce messages\n"
          "     -D               don't display delivery messages\n"
          "     -V n             use output version n\n"
          "     -1               use output version 1\n"
          "     -m               output microsoft styled csv\n"
          "     -v               more verbose output\n"
          "     -version         version information\n"
          "     -B               backwards compatability\n"
          "     -h               this message\n",
          stderr);
    exit(1);
}
