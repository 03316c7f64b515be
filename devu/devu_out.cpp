// The writers' output buffer and their number formatting.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devu_out.h"

// The report stream; here rather than with main, so a writer links without the driver.
FILE *outfile = nullptr;
const char *outfile_path = nullptr;

char out_buffer[OUT_BUFFER_SIZE];
size_t out_len = 0;
unsigned long out_flushes = 0;

// The first write that failed; everything after it is dropped, as the
// report is lost anyway.
static bool g_output_failed = false;

bool output_failed(void) { return g_output_failed; }

static const char *stream_name(FILE *f) {
    return f == outfile && f != stdout && outfile_path ? outfile_path : "standard output";
}

static void note_failure(FILE *f, int err) {
    if (g_output_failed)
        return;
    g_output_failed = true;
    fprintf(stderr, "Error writing %s: %s\n", stream_name(f), strerror(err ? err : EIO));
}

// A write to f; false (and the failure noted) unless all n bytes went.
static bool write_all(FILE *f, const char *p, size_t n) {
    if (g_output_failed)
        return false;
    errno = 0;
    if (fwrite(p, 1, n, f) == n && !ferror(f))
        return true;
    note_failure(f, errno);
    return false;
}

void out_flush(void) {
    out_flushes++;
    if (out_len > 0)
        write_all(outfile, out_buffer, out_len);
    out_len = 0;
}

// What does not fit: the buffer goes out first, and a text longer than the
// whole buffer goes straight after it.
void out_large(const char *p, size_t n) {
    out_flush();
    if (n > OUT_BUFFER_SIZE) {
        write_all(outfile, p, n);
        return;
    }
    memcpy(out_buffer, p, n);
    out_len = n;
}

// A text that is not a literal. Short ones were mostly written a moment ago
// eight bytes at a time from their start: loads of the same eight bytes take
// the data straight from those stores, which the wider loads of memcpy
// could not. The last eight of them move at once, over some already moved.
void out_fresh(char *to, const char *p, size_t n) {
    if (n > 64) {
        memcpy(to, p, n);
        return;
    }
    if (n < 8) {
        copy_short(to, p, n);
        return;
    }
    size_t i = 0;
    for (; i + 8 < n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        memcpy(to + i, &w, 8);
        __asm__ volatile("");  // keeps the loop from becoming a memcpy call
    }
    uint64_t w;
    memcpy(&w, p + n - 8, 8);
    memcpy(to + n - 8, &w, 8);
}

// A line for standard output in its place: in the report when the report
// goes there, else straight out, flushed so that a failure shows at once.
void out_stdout_line(const char *text) {
    if (outfile == stdout) {
        out_text(text);
        out_char('\n');
        return;
    }
    if (g_output_failed)
        return;
    errno = 0;
    if (fputs(text, stdout) < 0 || putchar('\n') < 0 || fflush(stdout) != 0)
        note_failure(stdout, errno);
}

// The end of all output: the buffer, the report file and standard output,
// each checked; false when any write of the run failed.
bool close_output(void) {
    out_flush();
    if (outfile && outfile != stdout) {
        errno = 0;
        if (fclose(outfile) != 0)
            note_failure(outfile, errno);
        outfile = nullptr;
    }
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
        note_failure(stdout, errno);
    return !g_output_failed;
}

static const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of v: from its bit length, one less when it
// lies below the power of ten that the bit length suggests.
static int decimal_digits(unsigned v) {
    static const unsigned POWERS[10] = {1,      10,      100,      1000,      10000,
                                        100000, 1000000, 10000000, 100000000, 1000000000};
    int bits = 32 - __builtin_clz(v | 1);
    int t = (bits * 1233) >> 12;
    return t + 1 - ((v | 1) < POWERS[t] ? 1 : 0);
}

// The digits from the last, two at a time, at their places.
char *put_uint(char *out, unsigned v) {
    char *end = out + decimal_digits(v);
    char *p = end;
    while (v >= 100) {
        unsigned r = v % 100;
        v /= 100;
        p -= 2;
        memcpy(p, DIGIT_PAIRS + 2 * r, 2);
    }
    if (v >= 10)
        memcpy(p - 2, DIGIT_PAIRS + 2 * v, 2);
    else
        p[-1] = (char)('0' + v);
    return end;
}

char *put_int(char *out, int v) {
    if (v >= 0)
        return put_uint(out, (unsigned)v);
    *out = '-';
    return put_uint(out + 1, 0u - (unsigned)v);
}

size_t format_uint(char *buf, unsigned v) { return (size_t)(put_uint(buf, v) - buf); }

size_t format_int(char *buf, int v) { return (size_t)(put_int(buf, v) - buf); }

void out_time(int64_t secs, int usecs) {
    if (char *to = out_room(TIME_ROOM)) {
        if (char *end = put_time(to, secs, usecs)) {
            out_end(end);
            return;
        }
    }
    out_text(render_time(secs, usecs));
}

void out_ip(uint32_t addr) {
    if (char *to = out_room(IP_ROOM))
        out_end(put_ip(to, addr));
    else
        out_text(render_ip(addr));
}

void out_octal_escape(int len, const char *bytes, const bool plain[256]) {
    int n = report_cut(len);
    char *to = plain[0] ? nullptr : out_room(4 * (size_t)n + 16);
    if (to)
        out_end(put_octal_escape(to, n, bytes, plain));
    else
        out_text(octal_escape(len, bytes, plain));
}
