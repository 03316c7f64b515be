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
static size_t put_dmy_time(char *buf, const struct tm &tm) {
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

text_t render_dmy_time(int64_t secs) {
    char *buf = next_pbuf();
    struct tm tm;
    if (!local_time_of(secs, &tm))
        return {buf, 0};
    if (four_digit_year(tm))
        return {buf, put_dmy_time(buf, tm)};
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

text_t render_time(int64_t secs, int usecs) {
    char *result = next_pbuf();
    char *pattern = next_pbuf();
    struct tm tm;
    if (!local_time_of(secs, &tm))
        return {result, 0};  // no calendar date for this time
    if (four_digit_year(tm)) {
        // What strftime and snprintf below would write, without their
        // parsing: "%a %b %d %H:%M:%S.", the milliseconds, " %Y".
        char *out = put_text(result, WEEKDAYS[tm.tm_wday], 3);
        *out++ = ' ';
        out = put_text(out, MONTHS[tm.tm_mon], 3);
        *out++ = ' ';
        out = put_2(out, tm.tm_mday);
        *out++ = ' ';
        out = put_clock(out, tm);
        *out++ = '.';
        size_t head = (size_t)(out - result);
        out = put_int_03(out, usecs / 1000);
        *out++ = ' ';
        out = put_year(out, tm.tm_year);
        *out = '\0';
        // The pattern buffer holds the intermediate text, as it would.
        char *p = put_text(pattern, result, head);
        p = put_text(p, "%03d ", 5);
        p = put_text(p, out - 4, 4);
        *p = '\0';
        return {result, (size_t)(out - result)};
    }
    if (strftime(pattern, REPORT_CUT_LIMIT, "%a %b %d %H:%M:%S.%%03d %Y", &tm) == 0)
        return {result, 0};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(result, REPORT_CUT_LIMIT, pattern, usecs / 1000);
#pragma GCC diagnostic pop
    return {result, strlen(result)};
}

static char *put_octet(char *out, unsigned v) {
    if (v >= 100)
        *out++ = (char)('0' + v / 100);
    if (v >= 10)
        *out++ = (char)('0' + v / 10 % 10);
    *out++ = (char)('0' + v % 10);
    return out;
}

text_t render_ip(uint32_t addr) {
    char *buf = next_pbuf();
    char *out = put_octet(buf, addr >> 24);
    *out++ = '.';
    out = put_octet(out, (addr >> 16) & 255);
    *out++ = '.';
    out = put_octet(out, (addr >> 8) & 255);
    *out++ = '.';
    out = put_octet(out, addr & 255);
    *out = '\0';
    return {buf, (size_t)(out - buf)};
}

int report_cut(int len) {
    if (len < 0)
        return 0;
    return len <= REPORT_CUT_LIMIT ? len : REPORT_CUT_LENGTH;
}

// Bytes 0x28 to 0x7E other than the comma and the backslash are plain for
// both escaping writers; eight of them at a time are copied at once when the
// table agrees.
__attribute__((always_inline)) static inline bool all_common_plain(uint64_t x) {
    return swar_all_between(x, 0x28, 0x7E) && !swar_has_byte(x, ',') && !swar_has_byte(x, '\\');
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

text_t octal_escape(int len, const char *bytes, const bool plain[256]) {
    static const char digits[] = "01234567";
    char *buf = next_pbuf();
    char *out = buf;
    int n = report_cut(len);
    int i = 0;
    bool common = table_takes_common(plain);
    while (i < n) {
        int end = n;
        if (common && i + 8 <= n) {
            uint64_t x;
            memcpy(&x, bytes + i, 8);
            if (all_common_plain(x)) {
                memcpy(out, &x, 8);
                out += 8;
                i += 8;
                // A tail shorter than eight: the last eight bytes, over
                // some that were just copied as they are.
                if (i < n && n - i < 8) {
                    memcpy(&x, bytes + n - 8, 8);
                    if (all_common_plain(x)) {
                        memcpy(out - (8 - (n - i)), &x, 8);
                        out += n - i;
                        i = n;
                    }
                }
                continue;
            }
            end = i + 8;
        }
        for (; i < end; i++) {
            unsigned char c = (unsigned char)bytes[i];
            if (plain[c]) {
                *out++ = (char)c;
            } else {
                *out++ = '\\';
                *out++ = digits[c >> 6];
                *out++ = digits[(c >> 3) & 7];
                *out++ = digits[c & 7];
            }
        }
    }
    *out = '\0';
    size_t n_out = (size_t)(out - buf);
    if (plain[0])  // a NUL may stand inside and end the text early
        n_out = strnlen(buf, n_out);
    return {buf, n_out};
}
