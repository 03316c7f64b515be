// Scratch texts for the report writers: a ring of large static buffers, the
// renderings of times and addresses, and the octal escaper two writers share.
//
// A scratch buffer from next_pbuf stays valid until the ring has handed out
// PBUF_COUNT further buffers: a writer may hold up to fifteen texts at once
// while it builds one line. render_time takes two buffers, every other
// helper one. The helpers return the text with its length (text_t), so that
// printing it need not measure it again.
#ifndef DEVU_TEXT_H
#define DEVU_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum { PBUF_SIZE = 3000000, PBUF_COUNT = 16 };

// A text and its length; ptr is NUL-terminated after len bytes.
struct text_t {
    const char *ptr;
    size_t len;
};

// The next buffer of the ring, its first byte cleared.
char *next_pbuf(void);

// Local time as "%a %b %d %H:%M:%S.mmm %Y", the milliseconds truncated from
// usecs; the empty text when the time has no calendar date. Times take 64
// bits so that a frame time past 2^31 (an unsigned word) and a negative
// injection time both show their true dates.
text_t render_time(int64_t secs, int usecs);
// Local time as "%d-%b-%Y %H:%M:%S".
text_t render_dmy_time(int64_t secs);
// "%u.%u.%u.%u", first octet first.
text_t render_ip(uint32_t addr);

// The same texts written at out, for a writer that writes straight into its
// output; each returns the end of the text. put_time and put_dmy_time return
// nullptr for the rare dates that only render_time and render_dmy_time
// write (no calendar date, a year of other than four digits), and may have
// scribbled on their room then.
enum { TIME_ROOM = 40, DMY_ROOM = 24, IP_ROOM = 16 };
char *put_time(char *out, int64_t secs, int usecs);
char *put_dmy_time(char *out, int64_t secs);
char *put_ip(char *out, uint32_t addr);
// The rendered dates are kept for the seconds that recur; a new zone makes
// them wrong, so local time forgets them when it reads the zone again.
void forget_time_texts(void);

// The report strings longer than 1280 bytes show only their first 1279.
enum { REPORT_CUT_LIMIT = 1280, REPORT_CUT_LENGTH = 1279 };
int report_cut(int len);

// The byte values an escaping writer passes unchanged, as a table it builds
// at compile time.
struct plain_bytes_t {
    bool pass[256];
};

// The first report_cut(len) bytes, every byte whose entry in plain is false
// written as a backslash and three octal digits. When the table passes the
// NUL byte, the text ends at the first NUL (as printf's "%s" would print it).
text_t octal_escape(int len, const char *bytes, const bool plain[256]);
// The escaped text of the first n bytes (n already cut) at out, which has
// room for 4 * n + 16 bytes (it may write past its end, within that room);
// no NUL, and no end at a NUL byte. The end of it.
char *put_octal_escape(char *out, int n, const char *bytes, const bool plain[256]);

// Sixteen bytes at a time, as lanes that compare to all ones or zero.
typedef signed char bytes16_t __attribute__((vector_size(16)));

__attribute__((always_inline)) inline bytes16_t load16(const char *p) {
    bytes16_t v;
    memcpy(&v, p, 16);
    return v;
}

// Bytes 0..7 from p and 8..15 from q, for texts of 8 to 16 bytes.
__attribute__((always_inline)) inline bytes16_t load8_8(const char *p, const char *q) {
    uint64_t w[2];
    memcpy(&w[0], p, 8);
    memcpy(&w[1], q, 8);
    bytes16_t v;
    memcpy(&v, w, 16);
    return v;
}

__attribute__((always_inline)) inline void store16(char *p, bytes16_t v) { memcpy(p, &v, 16); }

__attribute__((always_inline)) inline bool all_lanes(bytes16_t m) {
#if defined(__SSE2__)
    return _mm_movemask_epi8((__m128i)m) == 0xFFFF;
#else
    uint64_t w[2];
    memcpy(w, &m, 16);
    return (w[0] & w[1]) == ~(uint64_t)0;
#endif
}

// Bit i for lane i that is set.
__attribute__((always_inline)) inline unsigned lane_bits(bytes16_t m) {
#if defined(__SSE2__)
    return (unsigned)_mm_movemask_epi8((__m128i)m);
#else
    unsigned bits = 0;
    for (int i = 0; i < 16; i++)
        bits |= (m[i] ? 1u : 0u) << i;
    return bits;
#endif
}

__attribute__((always_inline)) inline bool any_lane(bytes16_t m) {
#if defined(__SSE2__)
    return _mm_movemask_epi8((__m128i)m) != 0;
#else
    uint64_t w[2];
    memcpy(w, &m, 16);
    return (w[0] | w[1]) != 0;
#endif
}

// The escapers' frame over n bytes: sixteen at a time (8 and 8 below
// sixteen), each group that plain(group) accepts copied at once, the others
// through slow(out, bytes, count), which may return nullptr to give up (then
// so does this). A plain byte stands for itself, so the last group may
// overlap bytes already written and store over them.
template <class Plain, class Slow>
__attribute__((always_inline)) inline char *escape_chunks(char *out, const char *bytes, int n,
                                                          Plain plain, Slow slow) {
    if (n < 8)
        return slow(out, bytes, n);
    if (n <= 16) {
        if (!plain(load8_8(bytes, bytes + n - 8)))
            return slow(out, bytes, n);
        memcpy(out, bytes, 8);
        memcpy(out + n - 8, bytes + n - 8, 8);
        return out + n;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        bytes16_t x = load16(bytes + i);
        if (plain(x)) {
            store16(out, x);
            out += 16;
        } else if (!(out = slow(out, bytes + i, 16))) {
            return nullptr;
        }
    }
    if (i < n) {
        bytes16_t x = load16(bytes + n - 16);
        if (!plain(x))
            return slow(out, bytes + i, n - i);
        store16(out - (16 - (n - i)), x);
        out += n - i;
    }
    return out;
}

#endif
