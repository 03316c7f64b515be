// The report stream and the buffer in front of it.
//
// Everything a writer writes goes through these functions, and reaches
// outfile in the order in which it was written; nothing writes to outfile
// past the buffer. Lines for standard output go through out_stdout_line,
// which keeps their place in the report when the report goes there too. The
// driver flushes and closes at the end of the run (close_output).
//
// Every write is checked: the first failure is reported on standard error
// once, naming the stream and the system's reason; later output is dropped,
// and output_failed tells the driver to stop reading.
#ifndef DEVU_OUT_H
#define DEVU_OUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devu_text.h"

// The report stream: standard output, or the file named with -o.
extern FILE *outfile;
extern const char *outfile_path;  // the -o file, for messages

enum { OUT_BUFFER_SIZE = 65536 };
extern char out_buffer[OUT_BUFFER_SIZE];
extern size_t out_len;
// Flushes so far: while the count stays, the bytes written since out_len
// stood at some place still stand in out_buffer from that place on.
extern unsigned long out_flushes;

void out_flush(void);
void out_large(const char *p, size_t n);
void out_fresh(char *to, const char *p, size_t n);
bool output_failed(void);
void out_stdout_line(const char *text);
// Flushes and closes the report and flushes standard output; false when any
// write of the run failed.
bool close_output(void);

// Where n more bytes go without a flush, else nullptr. A writer that writes
// there itself ends with out_end; when there is no room it writes piece by
// piece as before, so that the report is flushed at the same places.
inline char *out_room(size_t n) {
    return n <= OUT_BUFFER_SIZE - out_len ? out_buffer + out_len : nullptr;
}

inline void out_end(char *end) { out_len = (size_t)(end - out_buffer); }

// n bytes from p to a place with room, without a call for the short ones:
// two overlapping moves of the widest size that fits.
inline void copy_short(char *to, const char *p, size_t n) {
    if (n >= 16) {
        size_t i = 0;
        for (; i + 16 < n; i += 16)
            memcpy(to + i, p + i, 16);
        memcpy(to + n - 16, p + n - 16, 16);
    } else if (n >= 8) {
        uint64_t a, b;
        memcpy(&a, p, 8);
        memcpy(&b, p + n - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        memcpy(&a, p, 4);
        memcpy(&b, p + n - 4, 4);
        memcpy(to, &a, 4);
        memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        char a = p[0], b = p[n / 2], c = p[n - 1];
        to[0] = a;
        to[n / 2] = b;
        to[n - 1] = c;
    }
}

inline void out_bytes(const char *p, size_t n) {
    if (n > OUT_BUFFER_SIZE - out_len) {
        out_large(p, n);
        return;
    }
    char *to = out_buffer + out_len;
    out_len += n;
    if (__builtin_constant_p(n))  // a literal
        memcpy(to, p, n);
    else
        out_fresh(to, p, n);
}

inline void out_char(char c) {
    if (out_len == OUT_BUFFER_SIZE)
        out_flush();
    out_buffer[out_len++] = c;
}

inline void out_text(const char *s) { out_bytes(s, strlen(s)); }

inline void out_text(text_t t) { out_bytes(t.ptr, t.len); }

// printf's "%d" and "%u" into buf (at least 12 bytes), no NUL; the length.
size_t format_int(char *buf, int v);
size_t format_uint(char *buf, unsigned v);
// The same at out, which has room for INT_ROOM bytes; the end of the digits.
enum { INT_ROOM = 11 };
char *put_uint(char *out, unsigned v);
char *put_int(char *out, int v);

inline void out_int(int v) {
    char buf[12];
    if (char *to = out_room(INT_ROOM))
        out_end(put_int(to, v));
    else
        out_bytes(buf, format_int(buf, v));
}

inline void out_uint(unsigned v) {
    char buf[12];
    if (char *to = out_room(INT_ROOM))
        out_end(put_uint(to, v));
    else
        out_bytes(buf, format_uint(buf, v));
}

// render_time, render_ip and octal_escape straight into the buffer when
// their longest text fits there, through the scratch ring when it does not.
void out_time(int64_t secs, int usecs);
void out_ip(uint32_t addr);
void out_octal_escape(int len, const char *bytes, const bool plain[256]);

#endif
