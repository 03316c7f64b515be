// XML report writer of vudizoz: one ISO-8859-1 document, a comment per START
// and END record, a success element per delivery and a bounce element per
// hard bounce; every record text is written as xml_encode writes it.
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

static const char *base64_table =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Longest text that fits a scratch buffer with its NUL.
static const int XML_TEXT_MAX = PBUF_SIZE - 1;
// Most bytes whose encoded word ("=?ascii?B?", 4 per 3 bytes, "?=", NUL)
// still fits a scratch buffer; a whole number of three-byte groups.
static const int B64_INPUT_MAX = (PBUF_SIZE - 13) / 4 * 3;

// One RFC 2047 encoded word for the whole value. A value too long for the
// buffer is cut at a whole group of three bytes, so the word stays valid.
static text_t b64_encode(int len, const char *bytes) {
    char *buf = next_pbuf();
    char *out = buf;
    const unsigned char *in = (const unsigned char *)bytes;
    if (len < 0)
        len = 0;
    if (len > B64_INPUT_MAX)
        len = B64_INPUT_MAX;
    memcpy(out, "=?ascii?B?", 10);
    out += 10;
    int i = 0;
    for (; i + 2 < len; i += 3) {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        *out++ = base64_table[v >> 18];
        *out++ = base64_table[(v >> 12) & 63];
        *out++ = base64_table[(v >> 6) & 63];
        *out++ = base64_table[v & 63];
    }
    if (len - i == 1) {
        uint32_t v = (uint32_t)in[i] << 16;
        *out++ = base64_table[v >> 18];
        *out++ = base64_table[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (len - i == 2) {
        uint32_t v = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8;
        *out++ = base64_table[v >> 18];
        *out++ = base64_table[(v >> 12) & 63];
        *out++ = base64_table[(v >> 6) & 63];
        *out++ = '=';
    }
    memcpy(out, "?=", 3);
    return {buf, (size_t)(out + 2 - buf)};
}

// Byte classes of attribute text: as it is, one of the four entities, or a
// byte that makes the whole value an encoded word.
enum { XML_AS_IS, XML_AMP, XML_LT, XML_GT, XML_QUOT, XML_WORD };

struct xml_classes_t {
    unsigned char of[256];
};

static constexpr xml_classes_t make_xml_classes(void) {
    xml_classes_t t{};
    for (int c = 0; c < 256; c++)
        t.of[c] =
            c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7e) ? XML_AS_IS : XML_WORD;
    t.of[(unsigned char)'&'] = XML_AMP;
    t.of[(unsigned char)'<'] = XML_LT;
    t.of[(unsigned char)'>'] = XML_GT;
    t.of[(unsigned char)'"'] = XML_QUOT;
    return t;
}

static constexpr xml_classes_t XML_CLASSES = make_xml_classes();

// What each class of byte becomes, but the encoded word; a byte as it is
// takes one.
struct xml_piece_t {
    const char *text;
    int len;
};

static const xml_piece_t XML_PIECES[XML_WORD] = {
    {nullptr, 1}, {"&amp;", 5}, {"&lt;", 4}, {"&gt;", 4}, {"&quot;", 6}};

// Attribute text of a value in a scratch buffer: entity references for the
// four special characters, or one encoded word as soon as any byte is not
// printable. The way for a value that the output buffer has no room for
// (out_xml), so byte by byte.
static text_t xml_encode(int len, const char *bytes) {
    char *buf = next_pbuf();
    int out = 0;
    for (int i = 0; i < len && out < XML_TEXT_MAX; i++) {
        int k = XML_CLASSES.of[(unsigned char)bytes[i]];
        if (k == XML_WORD)
            return b64_encode(len, bytes);
        const char *piece = k == XML_AS_IS ? &bytes[i] : XML_PIECES[k].text;
        int n = XML_PIECES[k].len;
        if (out + n > XML_TEXT_MAX)
            break;  // never half an entity
        memcpy(buf + out, piece, n);
        out += n;
    }
    buf[out] = '\0';
    return {buf, (size_t)out};
}

// Sixteen printable bytes, none of them special: '<' and '>' differ in one
// bit, and so do '"' and '&'.
__attribute__((always_inline)) static inline bool all_plain_text(bytes16_t x) {
    return all_lanes((x > 0x1F) & (x < 0x7F) & ((x | 2) != 0x3E) & ((x | 4) != 0x26));
}

// Byte by byte; nullptr at the first byte that needs the encoded word.
static char *xml_bytes(char *out, const char *bytes, int n) {
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)bytes[i];
        int k = XML_CLASSES.of[c];
        if (k == XML_AS_IS) {
            *out++ = (char)c;
        } else if (k == XML_WORD) {
            return nullptr;
        } else {
            memcpy(out, XML_PIECES[k].text, (size_t)XML_PIECES[k].len);
            out += XML_PIECES[k].len;
        }
    }
    return out;
}

// What xml_encode writes, straight into the output when six bytes for each
// of the value's fit there (the longest entity); its cut at a scratch
// buffer's size is then far away.
static void out_xml(int len, const char *bytes) {
    if (len <= 0)
        return;
    if (char *to = out_room(6 * (size_t)len)) {
        char *end = escape_chunks(
            to, bytes, len, [](bytes16_t x) { return all_plain_text(x); },
            [](char *o, const char *b, int k) { return xml_bytes(o, b, k); });
        if (end)
            out_end(end);
        else
            out_text(b64_encode(len, bytes));
        return;
    }
    out_text(xml_encode(len, bytes));
}

static void out_xml(const str_info_t &s) { out_xml(s.len, s.ptr); }

// Address and, when there is one, "@domain", in a scratch buffer; the
// encoder reads no further than one buffer anyway, so the join stops there.
static const char *xml_join_address(const str_info_t *addr, int dom_len, const char *dom,
                                    int *len) {
    char *buf = next_pbuf();
    int n = addr->len < XML_TEXT_MAX ? addr->len : XML_TEXT_MAX;
    if (n > 0)
        memcpy(buf, addr->ptr, n);
    if (n < XML_TEXT_MAX)
        buf[n++] = '@';
    int d = dom_len < XML_TEXT_MAX - n ? dom_len : XML_TEXT_MAX - n;
    memcpy(buf + n, dom, d);
    n += d;
    buf[n] = '\0';
    *len = n;
    return buf;
}

static void xml_dump_rcpt(rcpt_info_t *rcpts, int count, int dom_len, const char *dom) {
    if (count <= 0)
        return;
    out_char('\n');
    for (int i = 0; i < count; i++) {
        const rcpt_info_t *r = &rcpts[i];
        int len = r->address.len;
        const char *to = r->address.ptr;
        if (dom_len > 0)
            to = xml_join_address(&r->address, dom_len, dom, &len);
        out_text("     <rcpt rid=\"");
        out_int(r->rid);
        out_text("\" to=\"");
        out_xml(len, to);
        out_text("\" attempts=\"");
        out_int(r->attempt_number);
        out_text("\" />\n");
    }
}

static void xml_dump_errors(str_info_t *errors, int count) {
    if (count <= 0)
        return;
    if (count > 1)
        out_char('[');
    for (int i = 0; i < count; i++) {
        if (i > 0)
            out_text(", ");
        out_xml(errors[i]);
    }
    if (count > 1)
        out_char(']');
}

static void xml_dump_cust(cust_info_t *cust, int count) {
    if (count <= 0)
        return;
    out_text("     <customer_data>\n");
    for (int i = 0; i < count; i++) {
        out_text("        <header name=\"");
        out_xml(cust[i].name);
        out_text("\" value=\"");
        out_xml(cust[i].value);
        out_text("\"/>\n");
    }
    out_text("     </customer_data>\n");
}

// The del_time and inj_time attributes, the second without its line end;
// the backwards-compatible report shows each time under the other's name.
static void xml_dump_times(uint32_t log_time, uint32_t log_us, int inj_time, int inj_us,
                           bool back_compat) {
    int64_t del_secs = back_compat ? (int64_t)inj_time : (int64_t)log_time;
    int del_us = back_compat ? inj_us : (int)log_us;
    int64_t inj_secs = back_compat ? (int64_t)log_time : (int64_t)inj_time;
    int inj_usecs = back_compat ? (int)log_us : inj_us;
    out_text("      del_time=\"");
    out_time(del_secs, del_us);
    out_text("\"\n      inj_time=\"");
    out_time(inj_secs, inj_usecs);
    out_char('"');
}

static int dump_start_record_local(start_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_START);
    out_text("<!-- start record ");
    out_time((int64_t)rec->log_time, (int)rec->log_time_ms);
    out_text(" ver ");
    out_int(rec->output_version);
    out_text(" f_ver ");
    out_int(rec->delivery_log_version);
    out_text(" -->\n");
    return 0;
}

static int dump_end_record_local(end_rec_t *rec) {
    out_text("<!-- end record ");
    out_time((int64_t)rec->log_time, (int)rec->log_time_ms);
    out_text(" -->\n");
    return 0;
}

static int xml_dump_success(delv_rec_t *rec, bool back_compat) {
    out_text("  <success mid=\"");
    out_int(rec->mid);
    out_text("\" bytes=\"");
    out_int(rec->mesg_bytes);
    out_text("\" ip=\"");
    out_ip(rec->ip);
    out_text("\"\n      from=\"");
    out_xml(rec->from);
    out_text("\"\n");
    xml_dump_times(rec->log_time, rec->log_time_ms, rec->inj_time, rec->inj_time_ms, back_compat);
    if (file_version > 3) {
        out_text("\n      source_ip=\"");
        out_ip(rec->source_ip);
        out_text("\"\n      code=\"");
        out_xml(rec->code);
        out_text("\"\n      reply=\"");
        out_xml(rec->reply);
        out_text("\">\n");
    } else {
        out_text(">\n");
    }
    // Older logs keep the recipients' domain apart.
    if (file_version > 2)
        xml_dump_rcpt(rec->rcpts, rec->n_rcpts, 0, nullptr);
    else
        xml_dump_rcpt(rec->rcpts, rec->n_rcpts, rec->domain.len, rec->domain.ptr);
    xml_dump_cust(rec->cust, rec->num_headers);
    out_text("  </success>\n");
    return 0;
}

static int dump_delv_record_normal(delv_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_DELV);
    return xml_dump_success(rec, false);
}

static int dump_delv_record_bc(delv_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_DELV);
    return xml_dump_success(rec, true);
}

static int xml_dump_bounce(bounce_rec_t *rec, bool back_compat) {
    out_text("  <bounce mid=\"");
    out_int(rec->mid);
    out_text("\" bytes=\"");
    out_int(rec->mesg_bytes);
    out_text("\" ip=\"");
    out_ip(rec->ip);
    out_text("\" code=\"");
    out_xml(rec->failure_code);
    out_text("\"\n      from=\"");
    out_xml(rec->from);
    out_text("\"\n");
    xml_dump_times(rec->log_time, rec->log_time_ms, rec->inj_time, rec->inj_time_ms, back_compat);
    out_char('\n');
    if (file_version > 3) {
        out_text("      source_ip=\"");
        out_ip(rec->source_ip);
        out_text("\"\n");
    }
    out_text("      error=\"");
    xml_dump_errors(rec->errors, rec->num_errors);
    out_text("\" reason=\"");
    out_xml(rec->failure_reason);
    out_text("\">\n");
    xml_dump_rcpt(rec->rcpts, rec->n_rcpts, 0, nullptr);
    xml_dump_cust(rec->cust, rec->num_headers);
    out_text("  </bounce>\n");
    return 0;
}

static int dump_bounce_record_normal(bounce_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_BOUNCE);
    return xml_dump_bounce(rec, false);
}

static int dump_bounce_record_bc(bounce_rec_t *rec) {
    assert(rec && rec->magic == MAGIC_BOUNCE);
    return xml_dump_bounce(rec, true);
}

void start_report(int *opts) {
    bool back_compat = opts[OPT_BACK_COMPAT] != 0;
    dump_start_record = dump_start_record_local;
    dump_end_record = dump_end_record_local;
    dump_delv_record = back_compat ? dump_delv_record_bc : dump_delv_record_normal;
    dump_bounce_record = back_compat ? dump_bounce_record_bc : dump_bounce_record_normal;
    out_text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<delivery-report version=\"");
    out_int(opts[OPT_OUTPUT_VERSION]);
    out_text("\">\n\n");
}

void end_report(void) { out_text("</delivery-report>\n"); }

void usage(const char *name) {
    fprintf(stderr, "Usage: %s [ options ] log0 log1 ...\n", name);
    fputs("     -o               output file\n"
          "     -H               don't display hard bounce messages\n"
          "     -D               don't display delivery messages\n"
          "     -B               backwards compatability\n"
          "     -version         version information\n"
          "     -h               this message\n",
          stderr);
    exit(1);
}
