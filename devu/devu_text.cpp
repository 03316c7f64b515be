// Scratch texts for the report writers: a ring of large static buffers, local
// time and dotted address rendering, and the octal escaper two writers share.
#include <cstdio>
#include <ctime>

#include "devu_common.h"

static char print_buffer[PBUF_COUNT][PBUF_SIZE];
// Unsigned, so the ring keeps its turn however many buffers a run takes.
static unsigned pbuf_idx = 0;

char *next_pbuf(void) {
    pbuf_idx++;
    char *buf = print_buffer[pbuf_idx % PBUF_COUNT];
    buf[0] = '\0';
    return buf;
}

bool local_time_of(int64_t secs, struct tm *out) {
    time_t t = (time_t)secs;
    return localtime_r(&t, out) != nullptr;
}

char *format_local_time(int64_t secs, const char *pattern) {
    char *buf = next_pbuf();
    struct tm tm;
    if (local_time_of(secs, &tm) && strftime(buf, REPORT_CUT_LIMIT, pattern, &tm) > 0)
        return buf;
    buf[0] = '\0';
    return buf;
}

char *render_time(int64_t secs, int usecs) {
    char *result = next_pbuf();
    char *pattern = next_pbuf();
    struct tm tm;
    if (!local_time_of(secs, &tm) ||
        strftime(pattern, REPORT_CUT_LIMIT, "%a %b %d %H:%M:%S.%%03d %Y", &tm) == 0)
        return result;  // empty text: no calendar date for this time
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(result, REPORT_CUT_LIMIT, pattern, usecs / 1000);
#pragma GCC diagnostic pop
    return result;
}

char *render_ip(uint32_t addr) {
    char *buf = next_pbuf();
    snprintf(buf, 16, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255,
             addr & 255);
    return buf;
}

int report_cut(int len) {
    if (len < 0)
        return 0;
    return len <= REPORT_CUT_LIMIT ? len : REPORT_CUT_LENGTH;
}

char *octal_escape(int len, const char *bytes, const bool plain[256]) {
    static const char digits[] = "01234567";
    char *buf = next_pbuf();
    char *out = buf;
    int n = report_cut(len);
    for (int i = 0; i < n; i++) {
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
    *out = '\0';
    return buf;
}
