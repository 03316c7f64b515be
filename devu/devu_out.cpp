// The writers' output buffer and their number formatting.
#include <cstdio>
#include <cstring>

#include "devu_common.h"

char out_buffer[OUT_BUFFER_SIZE];
size_t out_len = 0;

void out_flush(void) {
    if (out_len > 0)
        fwrite(out_buffer, 1, out_len, outfile);
    out_len = 0;
}

// What does not fit: the buffer goes out first, and a text longer than the
// whole buffer goes straight after it.
void out_large(const char *p, size_t n) {
    out_flush();
    if (n > OUT_BUFFER_SIZE) {
        fwrite(p, 1, n, outfile);
        return;
    }
    memcpy(out_buffer, p, n);
    out_len = n;
}

size_t format_uint(char *buf, unsigned v) {
    char digits[12];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (size_t i = 0; i < n; i++)
        buf[i] = digits[n - 1 - i];
    return n;
}

size_t format_int(char *buf, int v) {
    if (v >= 0)
        return format_uint(buf, (unsigned)v);
    buf[0] = '-';
    return 1 + format_uint(buf + 1, 0u - (unsigned)v);
}

void out_int(int v) {
    char buf[12];
    out_bytes(buf, format_int(buf, v));
}

void out_uint(unsigned v) {
    char buf[12];
    out_bytes(buf, format_uint(buf, v));
}
