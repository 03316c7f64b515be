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
void out_int(int v);
void out_uint(unsigned v);

#endif
