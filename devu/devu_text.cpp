// Scratch texts for the report writers: a ring of large static buffers, local
// time and dotted address rendering, and the octal escaper two writers share.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "devu_text.h"
#include "local_time.h"

static char print_buffer[PBUF_COUNT][PBUF_SIZE];
// Unsigned, so the ring keeps its turn however many buffers a run takes.
static unsigned pbuf_idx = 0;

char *next_pbuf(void) {
    pbuf_idx++;
    char *buf = print_buffer[pbuf_idx % PBUF_COUNT];
    buf[0] = '\0';
    return buf;
}

static const char WEEKDAYS[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char MONTHS[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static char *put_2(char *out, int v) {
    out[0] = (char)('0' + v / 10);
    out[1] = (char)('0' + v % 10);
    return out + 2;
}

static char *put_text(char *out, const char *text, size_t n) {
    memcpy(out, text, n);
    return out + n;
}

// "%H:%M:%S"
static char *put_clock(char *out, const struct tm &tm) {
    out = put_2(out, tm.tm_hour);
    *out++ = ':';
    out = put_2(out, tm.tm_min);
    *out++ = ':';
    return put_2(out, tm.tm_sec);
}

// The four-digit years; strftime handles the others.
static bool four_digit_year(const struct tm &tm) {
    return tm.tm_year >= 1000 - 1900 && tm.tm_year <= 9999 - 1900 && tm.tm_mon >= 0 &&
           tm.tm_mon < 12 && tm.tm_wday >= 0 && tm.tm_wday < 7 && tm.tm_mday >= 1 &&
           tm.tm_mday <= 31 && tm.tm_hour >= 0 && tm.tm_hour < 24 && tm.tm_min >= 0 &&
           tm.tm_min < 60 && tm.tm_sec >= 0 && tm.tm_sec <= 60;
}

static char *put_year(char *out, int tm_year) {
    int y = tm_year + 1900;
    out = put_2(out, y / 100);
    return put_2(out, y % 100);
}

// "%d-%b-%Y %H:%M:%S" without strftime's parsing, for the four-digit years.
static size_t dmy_of_tm(char *buf, const struct tm &tm) {
    char *out = put_2(buf, tm.tm_mday);
    *out++ = '-';
    out = put_text(out, MONTHS[tm.tm_mon], 3);
    *out++ = '-';
    out = put_year(out, tm.tm_year);
    *out++ = ' ';
    out = put_clock(out, tm);
    *out = '\0';
    return (size_t)(out - buf);
}

// The dates of the last seconds rendered, by their low bits: a record's
// dates recur on its lines, and records in a row share their seconds.
// "%a %b %d %H:%M:%S." and "%Y" of a time; "%d-%b-%Y %H:%M:%S" of another.
enum { TEXT_CACHE = 8, TIME_HEAD = 20, DMY_LEN = 20 };
struct time_text_t {
    int64_t secs;
    bool used;
    char head[TIME_HEAD];
    char year[4];
};
struct dmy_text_t {
    int64_t secs;
    bool used;
    char text[DMY_LEN];
};
static time_text_t g_time_texts[TEXT_CACHE];
static dmy_text_t g_dmy_texts[TEXT_CACHE];

void forget_time_texts(void) {
    for (time_text_t &t : g_time_texts)
        t.used = false;
    for (dmy_text_t &t : g_dmy_texts)
        t.used = false;
}

char *put_dmy_time(char *out, int64_t secs) {
    dmy_text_t &c = g_dmy_texts[secs & (TEXT_CACHE - 1)];
    if (!c.used || c.secs != secs) {
        struct tm tm;
        if (!local_time_of(secs, &tm) || !four_digit_year(tm))
            return nullptr;
        char text[DMY_LEN + 1];
        dmy_of_tm(text, tm);
        memcpy(c.text, text, DMY_LEN);
        c.secs = secs;
        c.used = true;
    }
    return put_text(out, c.text, DMY_LEN);
}

text_t render_dmy_time(int64_t secs) {
    char *buf = next_pbuf();
    char *end = put_dmy_time(buf, secs);
    if (end) {
        *end = '\0';
        return {buf, (size_t)(end - buf)};
    }
    struct tm tm;
    if (!local_time_of(secs, &tm))
        return {buf, 0};
    size_t n = strftime(buf, REPORT_CUT_LIMIT, "%d-%b-%Y %H:%M:%S", &tm);
    buf[n] = '\0';
    return {buf, n};
}

// printf's "%03d".
static char *put_int_03(char *out, int v) {
    char digits[12];
    unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    int n = 0;
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u > 0);
    int width = v < 0 ? 2 : 3;
    if (v < 0)
        *out++ = '-';
    for (int i = n; i < width; i++)
        *out++ = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// What strftime and snprintf in render_time would write, without their
// parsing: "%a %b %d %H:%M:%S.", the milliseconds, " %Y".
char *put_time(char *out, int64_t secs, int usecs) {
    time_text_t &c = g_time_texts[secs & (TEXT_CACHE - 1)];
    if (!c.used || c.secs != secs) {
        struct tm tm;
        if (!local_time_of(secs, &tm) || !four_digit_year(tm))
            return nullptr;
        char *h = put_text(c.head, WEEKDAYS[tm.tm_wday], 3);
        *h++ = ' ';
        h = put_text(h, MONTHS[tm.tm_mon], 3);
        *h++ = ' ';
        h = put_2(h, tm.tm_mday);
        *h++ = ' ';
        h = put_clock(h, tm);
        *h = '.';
        put_year(c.year, tm.tm_year);
        c.secs = secs;
        c.used = true;
    }
    out = put_text(out, c.head, TIME_HEAD);
    int ms = usecs / 1000;
    if (ms >= 0 && ms <= 999) {
        out[0] = (char)('0' + ms / 100);
        out[1] = (char)('0' + ms / 10 % 10);
        out[2] = (char)('0' + ms % 10);
        out += 3;
    } else {
        out = put_int_03(out, ms);
    }
    *out = ' ';
    return put_text(out + 1, c.year, 4);
}

text_t render_time(int64_t secs, int usecs) {
    char *result = next_pbuf();
    char *pattern = next_pbuf();
    char *out = put_time(result, secs, usecs);
    if (out) {
        *out = '\0';
        // The pattern buffer holds the intermediate text, as it would.
        char *p = put_text(pattern, result, TIME_HEAD);
        p = put_text(p, "%03d ", 5);
        p = put_text(p, out - 4, 4);
        *p = '\0';
        return {result, (size_t)(out - result)};
    }
    struct tm tm;
    if (!local_time_of(secs, &tm))
        return {result, 0};  // no calendar date for this time
    if (strftime(pattern, REPORT_CUT_LIMIT, "%a %b %d %H:%M:%S.%%03d %Y", &tm) == 0)
        return {result, 0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(result, REPORT_CUT_LIMIT, pattern, usecs / 1000);
#pragma GCC diagnostic pop
    return {result, strlen(result)};
}

// Every octet's digits and a dot, four bytes in one store; the length of
// the digits in the last byte.
struct octets_t {
    char text[256][4];
    unsigned char len[256];
};

static constexpr octets_t make_octets(void) {
    octets_t t{};
    for (int v = 0; v < 256; v++) {
        int n = 0;
        if (v >= 100)
            t.text[v][n++] = (char)('0' + v / 100);
        if (v >= 10)
            t.text[v][n++] = (char)('0' + v / 10 % 10);
        t.text[v][n++] = (char)('0' + v % 10);
        t.text[v][n] = '.';
        t.len[v] = (unsigned char)n;
    }
    return t;
}

static constexpr octets_t OCTETS = make_octets();

// Each octet writes four bytes: the last may write one past its digits.
__attribute__((always_inline)) static inline char *put_octet(char *out, unsigned v) {
    memcpy(out, OCTETS.text[v], 4);
    return out + OCTETS.len[v];
}

char *put_ip(char *out, uint32_t addr) {
    out = put_octet(out, addr >> 24) + 1;
    out = put_octet(out, (addr >> 16) & 255) + 1;
    out = put_octet(out, (addr >> 8) & 255) + 1;
    return put_octet(out, addr & 255);
}

text_t render_ip(uint32_t addr) {
    char *buf = next_pbuf();
    char *out = put_ip(buf, addr);
    *out = '\0';
    return {buf, (size_t)(out - buf)};
}

int report_cut(int len) {
    if (len < 0)
        return 0;
    return len <= REPORT_CUT_LIMIT ? len : REPORT_CUT_LENGTH;
}

// Bytes 0x28 to 0x7E other than the comma and the backslash are plain for
// both escaping writers; sixteen of them at a time are copied at once when
// the table agrees.
__attribute__((always_inline)) static inline bytes16_t common_plain(bytes16_t x) {
    return (x > 0x27) & (x < 0x7F) & (x != ',') & (x != '\\');
}

__attribute__((always_inline)) static inline bool all_common_plain(bytes16_t x) {
    return all_lanes(common_plain(x));
}

static bool table_takes_common(const bool plain[256]) {
    static const bool *known = nullptr;
    static bool takes = false;
    if (plain != known) {
        takes = true;
        for (int c = 0x28; c <= 0x7E; c++)
            if (c != ',' && c != '\\' && !plain[c])
                takes = false;
        known = plain;
    }
    return takes;
}

// A backslash and three octal digits for every byte.
struct octal_codes_t {
    char code[256][4];
};

static constexpr octal_codes_t make_octal_codes(void) {
    octal_codes_t t{};
    for (int c = 0; c < 256; c++) {
        t.code[c][0] = '\\';
        t.code[c][1] = (char)('0' + (c >> 6));
        t.code[c][2] = (char)('0' + ((c >> 3) & 7));
        t.code[c][3] = (char)('0' + (c & 7));
    }
    return t;
}

static constexpr octal_codes_t OCTAL_CODES = make_octal_codes();

static char *octal_bytes(char *out, const char *bytes, int n, const bool plain[256]) {
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (plain[c]) {
            *out++ = (char)c;
        } else {
            memcpy(out, OCTAL_CODES.code[c], 4);
            out += 4;
        }
    }
    return out;
}

// Sixteen bytes x, of which the first `from` were written already: the
// plain runs between the others move sixteen bytes at a time from a copy,
// each over the output that follows it, so the output needs 16 bytes of
// slack.
__attribute__((always_inline)) static inline char *octal_group(char *out, bytes16_t x, int from,
                                                               const bool plain[256]) {
    unsigned odd = ~lane_bits(common_plain(x)) & 0xFFFFu;
    if (!odd) {  // the bytes written already were plain too: they stand for themselves
        store16(out - from, x);
        return out + 16 - from;
    }
    odd &= 0xFFFFu << from;
    char copy[32] = {};
    store16(copy, x);
    int pos = from;
    while (odd) {
        int at = __builtin_ctz(odd);
        memcpy(out, copy + pos, 16);
        out += at - pos;
        unsigned char c = (unsigned char)copy[at];
        if (plain[c]) {
            *out++ = (char)c;
        } else {
            memcpy(out, OCTAL_CODES.code[c], 4);
            out += 4;
        }
        pos = at + 1;
        odd &= odd - 1;
    }
    memcpy(out, copy + pos, 16);
    return out + 16 - pos;
}

char *put_octal_escape(char *out, int n, const char *bytes, const bool plain[256]) {
    if (!table_takes_common(plain))
        return octal_bytes(out, bytes, n, plain);
    if (n <= 16)
        return escape_chunks(
            out, bytes, n, [](bytes16_t x) { return all_common_plain(x); },
            [plain](char *o, const char *b, int k) { return octal_bytes(o, b, k, plain); });
    int i = 0;
    for (; i + 16 <= n; i += 16)
        out = octal_group(out, load16(bytes + i), 0, plain);
    if (i < n)
        out = octal_group(out, load16(bytes + n - 16), 16 - (n - i), plain);
    return out;
}

text_t octal_escape(int len, const char *bytes, const bool plain[256]) {
    char *buf = next_pbuf();
    char *out = put_octal_escape(buf, report_cut(len), bytes, plain);
    *out = '\0';
    size_t n_out = (size_t)(out - buf);
    if (plain[0])  // a NUL may stand inside and end the text early
        n_out = strnlen(buf, n_out);
    return {buf, n_out};
}
