// Scratch texts for the report writers: a ring of large static buffers, local
// time and dotted address rendering, and the octal escaper two writers share.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>  // environ

#include "devu_common.h"

static char print_buffer[PBUF_COUNT][PBUF_SIZE];
// Unsigned, so the ring keeps its turn however many buffers a run takes.
static unsigned pbuf_idx = 0;

const char *escaped_text = nullptr;
size_t escaped_len = 0;

char *next_pbuf(void) {
    escaped_text = nullptr;
    pbuf_idx++;
    char *buf = print_buffer[pbuf_idx % PBUF_COUNT];
    buf[0] = '\0';
    return buf;
}

// Local time is UTC shifted by the zone's offset, which changes only at the
// zone's transitions. An hour whose first and last second have the same
// offset, and convert exactly as UTC shifted by it, holds no transition: its
// seconds are then converted by arithmetic. Any other hour goes to the
// platform each time, and so does everything after a change of TZ until the
// hours are learnt again.
struct hour_offset_t {
    int64_t hour;  // secs / 3600, rounded down; INT64_MIN while unused
    bool plain;    // the whole hour has the offset below
    long gmtoff;
    int isdst;
    const char *zone;
};

enum { HOUR_CACHE = 4, SECS_PER_HOUR = 3600, SECS_PER_DAY = 86400 };
static hour_offset_t g_hours[HOUR_CACHE] = {
    {INT64_MIN, false, 0, 0, nullptr}, {INT64_MIN, false, 0, 0, nullptr},
    {INT64_MIN, false, 0, 0, nullptr}, {INT64_MIN, false, 0, 0, nullptr}};
// Cleared for good when a conversion does not match the arithmetic (a zone
// with leap seconds).
static bool g_shift_ok = true;

static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Broken-down time of secs shifted by off, on the proleptic Gregorian
// calendar (days to civil date after H. Hinnant's algorithm).
static void shifted_time(int64_t secs, long off, struct tm *out) {
    static const int year_day[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t local = secs + off;
    int64_t days = floor_div(local, SECS_PER_DAY);
    int rem = (int)(local - days * SECS_PER_DAY);
    out->tm_hour = rem / 3600;
    out->tm_min = rem / 60 % 60;
    out->tm_sec = rem % 60;
    out->tm_wday = (int)(((days + 4) % 7 + 7) % 7);
    int64_t z = days + 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int mday = (int)(doy - (153 * mp + 2) / 5 + 1);
    int mon = (int)(mp < 10 ? mp + 3 : mp - 9);
    int64_t year = yoe + era * 400 + (mon <= 2 ? 1 : 0);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    out->tm_year = (int)(year - 1900);
    out->tm_mon = mon - 1;
    out->tm_mday = mday;
    out->tm_yday = year_day[mon - 1] + mday - 1 + (leap && mon > 2 ? 1 : 0);
}

static bool same_fields(const struct tm &a, const struct tm &b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
           a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday;
}

// localtime, not localtime_r: it reads TZ again on every call.
static bool platform_time(int64_t secs, struct tm *out) {
    time_t t = (time_t)secs;
    const struct tm *tm = localtime(&t);
    if (!tm)
        return false;
    *out = *tm;
    return true;
}

// The TZ text that the learnt hours belong to.
enum { ZONE_TEXT_MAX = 256 };
static char g_zone[ZONE_TEXT_MAX];
static bool g_zone_set = false;   // TZ was set when the hours were learnt
static bool g_zone_known = false; // the hours belong to g_zone / g_zone_set

// The last seconds converted: a record's dates recur on each of its lines,
// and records in a row share their seconds.
struct second_tm_t {
    int64_t secs;
    bool used;
    struct tm tm;
};

enum { SECOND_CACHE = 2 };
static second_tm_t g_seconds[SECOND_CACHE];
static int g_second_next = 0;

static void forget_hours(void) {
    for (hour_offset_t &h : g_hours)
        h.hour = INT64_MIN;
    for (second_tm_t &c : g_seconds)
        c.used = false;
    g_shift_ok = true;
}

// Where TZ stood in the environment when it was last read: the environment
// array, the index of the TZ entry (or of the terminating null when there was
// none) and that entry. While all three hold, TZ is the text read then, as
// long as that text did not change in place; anything else reads TZ again.
static char **g_env_seen = nullptr;
static size_t g_env_index = 0;
static const char *g_env_entry = nullptr;

static bool env_unchanged(void) {
    if (!g_zone_known || environ != g_env_seen || !environ || environ[g_env_index] != g_env_entry)
        return false;
    return !g_env_entry || strcmp(g_env_entry + 3, g_zone) == 0;
}

static void note_env(void) {
    g_env_seen = environ;
    g_env_index = 0;
    g_env_entry = nullptr;
    if (!environ)
        return;
    for (; environ[g_env_index]; g_env_index++) {
        if (strncmp(environ[g_env_index], "TZ=", 3) == 0) {
            g_env_entry = environ[g_env_index];
            return;
        }
    }
}

// A change of TZ, which the programs never make but a caller may, drops
// what was learnt; a TZ too long to keep is never learnt from.
static bool zone_unchanged(void) {
    if (env_unchanged())
        return true;
    const char *tz = getenv("TZ");
    note_env();
    if (g_env_entry != (tz ? tz - 3 : nullptr))
        g_env_seen = nullptr;  // not where getenv found it: read it every time
    if (g_zone_known && (tz ? g_zone_set && strcmp(tz, g_zone) == 0 : !g_zone_set))
        return true;
    forget_hours();
    g_zone_set = tz != nullptr;
    g_zone_known = !tz || strlen(tz) < sizeof g_zone;
    if (tz && g_zone_known)
        strcpy(g_zone, tz);
    return g_zone_known;
}

// True when the platform's conversion of secs is UTC shifted by its offset.
static bool probe_shift(int64_t secs, struct tm *got) {
    struct tm calc;
    if (!platform_time(secs, got))
        return false;
    shifted_time(secs, got->tm_gmtoff, &calc);
    if (same_fields(*got, calc))
        return true;
    g_shift_ok = false;
    return false;
}

static void learn_hour(hour_offset_t *h, int64_t hour) {
    struct tm first = {}, last = {};
    h->hour = hour;
    h->plain = g_shift_ok && probe_shift(hour * SECS_PER_HOUR, &first) &&
               probe_shift(hour * SECS_PER_HOUR + SECS_PER_HOUR - 1, &last) &&
               first.tm_gmtoff == last.tm_gmtoff && first.tm_isdst == last.tm_isdst &&
               first.tm_zone == last.tm_zone;
    h->gmtoff = first.tm_gmtoff;
    h->isdst = first.tm_isdst;
    h->zone = first.tm_zone;
}

// Beyond some 34,000 years the arithmetic could overflow; the platform
// handles (or rejects) such times itself.
static const int64_t SHIFT_RANGE = (int64_t)1 << 40;

bool local_time_of(int64_t secs, struct tm *out) {
    if (secs < -SHIFT_RANGE || secs > SHIFT_RANGE || !zone_unchanged())
        return platform_time(secs, out);
    for (const second_tm_t &c : g_seconds) {
        if (c.used && c.secs == secs) {
            *out = c.tm;
            return true;
        }
    }
    int64_t hour = floor_div(secs, SECS_PER_HOUR);
    hour_offset_t *h = &g_hours[hour & (HOUR_CACHE - 1)];
    if (h->hour != hour)
        learn_hour(h, hour);
    if (!h->plain || !g_shift_ok)
        return platform_time(secs, out);
    shifted_time(secs, h->gmtoff, out);
    out->tm_isdst = h->isdst;
    out->tm_gmtoff = h->gmtoff;
    out->tm_zone = h->zone;
    second_tm_t &c = g_seconds[g_second_next];
    g_second_next = (g_second_next + 1) % SECOND_CACHE;
    c.secs = secs;
    c.used = true;
    c.tm = *out;
    return true;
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

const char CSV_DATE_FORMAT[] = "%d-%b-%Y %H:%M:%S";

// strftime's text for the CSV writer's pattern, the one that every date of
// its report takes; 0 when strftime must do it.
static size_t quick_strftime(char *buf, const char *pattern, const struct tm &tm) {
    if ((pattern != CSV_DATE_FORMAT && strcmp(pattern, CSV_DATE_FORMAT) != 0) ||
        !four_digit_year(tm))
        return 0;
    char *out = put_2(buf, tm.tm_mday);
    *out++ = '-';
    out = put_text(out, MONTHS[tm.tm_mon], 3);
    *out++ = '-';
    out = put_year(out, tm.tm_year);
    *out++ = ' ';
    out = put_clock(out, tm);
    *out = '\0';
    note_escaped(buf, (size_t)(out - buf));
    return (size_t)(out - buf);
}

char *format_local_time(int64_t secs, const char *pattern) {
    char *buf = next_pbuf();
    struct tm tm;
    if (local_time_of(secs, &tm) &&
        (quick_strftime(buf, pattern, tm) > 0 || strftime(buf, REPORT_CUT_LIMIT, pattern, &tm) > 0))
        return buf;
    buf[0] = '\0';
    return buf;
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

char *render_time(int64_t secs, int usecs) {
    char *result = next_pbuf();
    char *pattern = next_pbuf();
    struct tm tm;
    if (!local_time_of(secs, &tm))
        return result;  // empty text: no calendar date for this time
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
        return result;
    }
    if (strftime(pattern, REPORT_CUT_LIMIT, "%a %b %d %H:%M:%S.%%03d %Y", &tm) == 0)
        return result;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(result, REPORT_CUT_LIMIT, pattern, usecs / 1000);
#pragma GCC diagnostic pop
    return result;
}

static char *put_octet(char *out, unsigned v) {
    if (v >= 100)
        *out++ = (char)('0' + v / 100);
    if (v >= 10)
        *out++ = (char)('0' + v / 10 % 10);
    *out++ = (char)('0' + v % 10);
    return out;
}

// "%u.%u.%u.%u", first octet first.
char *render_ip(uint32_t addr) {
    char *buf = next_pbuf();
    char *out = put_octet(buf, addr >> 24);
    *out++ = '.';
    out = put_octet(out, (addr >> 16) & 255);
    *out++ = '.';
    out = put_octet(out, (addr >> 8) & 255);
    *out++ = '.';
    out = put_octet(out, addr & 255);
    *out = '\0';
    note_escaped(buf, (size_t)(out - buf));
    return buf;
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
    return swar_all_between(x, 0x28, 0x7E) && !swar_has_byte(x, ',') &&
           !swar_has_byte(x, '\\');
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

char *octal_escape(int len, const char *bytes, const bool plain[256]) {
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
    if (!plain[0])  // else a NUL may stand inside and end the text early
        note_escaped(buf, (size_t)(out - buf));
    return buf;
}
