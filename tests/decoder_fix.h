// Decoder test fixture: a payload held in memory, served through the decoder's
// two input callbacks, and a compact text form of the decoded nodes.
#ifndef DECODER_FIX_H
#define DECODER_FIX_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "un_pickle.h"

using namespace std::string_literals;

// The payload and one guard byte behind it that is not NUL, so a last line
// without its newline never passes for a terminated one.
inline std::vector<char> fix_buf;
inline int fix_len = 0;
inline int fix_pos = 0;
inline int fix_byte_calls = 0;
inline bool fix_line_fails = false;  // the line reader returns no bytes
inline std::string fix_dump;         // standard error of the last decode

// Next line without its newline, terminated in place; with no newline left,
// the rest of the payload, unterminated, and the position stays.
inline char *fix_read_line(int *len) {
    if (fix_line_fails) {
        *len = 0;
        return nullptr;
    }
    char *start = fix_buf.data() + fix_pos;
    char *nl = (char *)memchr(start, '\n', (size_t)(fix_len - fix_pos));
    if (!nl) {
        *len = fix_len - fix_pos;
        return start;
    }
    *nl = '\0';
    *len = (int)(nl - start);
    fix_pos = (int)(nl - fix_buf.data()) + 1;
    return start;
}

// The next n bytes, or none when fewer than n are left.
inline char *fix_read_bytes(int n, int *len) {
    fix_byte_calls++;
    if (n < 0 || n > fix_len - fix_pos) {
        *len = 0;
        return nullptr;
    }
    char *p = fix_buf.data() + fix_pos;
    fix_pos += n;
    *len = n;
    return p;
}

inline void fix_load(const std::string &payload) {
    fix_buf.assign(payload.begin(), payload.end());
    fix_buf.push_back('X');
    fix_len = (int)payload.size();
    fix_pos = 0;
    fix_byte_calls = 0;
}

// One whole parse as the frame reader runs it, after releasing the previous
// one; what the parse writes on standard error lands in fix_dump. broken:
// the payload breaks a limit, which the parse must report (-1: either way);
// the parse's own answer is returned.
inline int decode(const std::string &payload, int broken = 0) {
    stk_cleanup();
    stk_init_library();
    stk_set_buffers(fix_read_line, fix_read_bytes);
    fix_load(payload);
    testing::internal::CaptureStderr();
    int result = stk_parse_stream();
    if (broken >= 0) {
        EXPECT_EQ(result, broken);
    }
    fix_dump = testing::internal::GetCapturedStderr();
    return result;
}

struct dump_size {
    long bytes = 0;    // written on standard error
    long nodes = 0;    // node lines: each shows its address as "[@"
    std::string tail;  // the last 12 bytes
};

// Counts the dump as it streams by; holding or reading back one of 100 MiB
// would cost more than the parse.
inline ssize_t dump_count(void *cookie, const char *buf, size_t n) {
    dump_size &d = *(dump_size *)cookie;
    char prev = d.tail.empty() ? '\0' : d.tail.back();
    for (size_t i = 0; i < n; prev = buf[i++])
        if (prev == '[' && buf[i] == '@')
            d.nodes++;
    d.bytes += (long)n;
    d.tail.append(buf, n);
    if (d.tail.size() > 12)
        d.tail.erase(0, d.tail.size() - 12);
    return (ssize_t)n;
}

// As decode, for dumps too large to hold as text: standard error goes to a
// counting stream with a full buffer (glibc lets stderr be assigned), so
// millions of short writes cost no system call each.
inline dump_size decode_counted(const std::string &payload) {
    stk_cleanup();
    stk_init_library();
    stk_set_buffers(fix_read_line, fix_read_bytes);
    fix_load(payload);
    dump_size d;
    cookie_io_functions_t io = {nullptr, dump_count, nullptr, nullptr};
    FILE *sink = fopencookie(&d, "w", io);
    setvbuf(sink, nullptr, _IOFBF, 1 << 16);
    fflush(stderr);
    FILE *saved = stderr;
    stderr = sink;
    EXPECT_EQ(stk_parse_stream(), 0);
    stderr = saved;
    fclose(sink);
    return d;
}

inline std::string quoted(char kind, const _st_data *n) {
    std::string s(1, kind);
    s += '"';
    if (n->s_sz == 0) {
        EXPECT_EQ(n->str, nullptr);
    } else {
        EXPECT_EQ(n->str[n->s_sz], '\0') << "string bytes end in a NUL";
    }
    for (int i = 0; i < n->s_sz; i++) {
        unsigned char c = (unsigned char)n->str[i];
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        s += (c >= 32 && c < 127 && c != '"' && c != '\\') ? std::string(1, (char)c) : hex;
    }
    return s + '"';
}

// Compact text of a node: 5 and 5u (INT read signed or unsigned), F1.5,
// S"..", V"..", X"..", L".." (STR, UNI, UTF, LONG), [..] (..) {..}, None.
inline std::string show(const _st_data *n, int depth = 0) {
    if (!n)
        return "null";
    if (depth > 12)
        return "...";
    char num[64];
    switch (n->type) {
    case STK_MARK:
        return "MARK";
    case STK_NIL:
        return "NIL";
    case STK_NONE:
        return "None";
    case STK_INT:
        snprintf(num, sizeof num, n->is_signed ? "%d" : "%uu",
                 n->is_signed ? n->ival : (unsigned)n->ival);
        return num;
    case STK_FLOAT:
        snprintf(num, sizeof num, "F%g", n->fval);
        return num;
    case STK_STR:
        return quoted('S', n);
    case STK_UNI:
        return quoted('V', n);
    case STK_UTF:
        return quoted('X', n);
    case STK_LONG:
        return quoted('L', n);
    case STK_LIST:
    case STK_TUPLE:
    case STK_DICT: {
        const char *br = n->type == STK_LIST ? "[]" : n->type == STK_TUPLE ? "()" : "{}";
        std::string s(1, br[0]);
        EXPECT_LE(n->s_sz, n->l_sz);
        for (int i = 0; i < n->s_sz; i++)
            s += (i ? ", " : "") + show(n->items[i], depth + 1);
        return s + br[1];
    }
    default:
        return "kind " + std::to_string((int)n->type);
    }
}

// The whole parse stack, bottom first.
inline std::string stack_text(void) {
    std::string s;
    for (int i = 0; i < gs_insert_pos; i++)
        s += (i ? " | " : "") + show(gs_head[i]);
    return s;
}

inline _st_data *stack_top(void) { return gs_insert_pos ? gs_head[gs_insert_pos - 1] : nullptr; }

inline std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

// Case tables name their rows; the name is each case's test suffix and what
// gtest prints for it, so test names stay the same from build to build
// (printed as bytes, a row shows its pointers).
struct case_name {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case> &info) const {
        return info.param.name;
    }
};

// Every test releases its parse.
struct DecoderTest : testing::Test {
    void TearDown() override {
        stk_cleanup();
        fix_line_fails = false;
    }
};

#endif
