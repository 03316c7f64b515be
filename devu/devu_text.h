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

// Eight bytes at a time (the escapers' quick path): whether x holds the byte
// c, and whether all of its bytes lie between lo and hi (hi below 0x7F).
__attribute__((always_inline)) inline bool swar_has_byte(uint64_t x, unsigned char c) {
    const uint64_t ones = 0x0101010101010101ull;
    uint64_t v = x ^ (ones * c);
    return ((v - ones) & ~v & (ones * 0x80)) != 0;
}

__attribute__((always_inline)) inline bool swar_all_between(uint64_t x, unsigned char lo,
                                                            unsigned char hi) {
    const uint64_t ones = 0x0101010101010101ull;
    uint64_t below = (x - ones * lo) & ~x;
    uint64_t above = (x + ones * (0x7F - hi)) | x;
    return ((x | below | above) & (ones * 0x80)) == 0;
}

#endif
