// Delivery log reader and driver: records, hooks, options and the helpers
// shared by the three report writers.
#ifndef DEVU_COMMON_H
#define DEVU_COMMON_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstring>  // before our basename, which takes over the libc name
#include <istream>

#include "un_pickle.h"

enum {
    MAGIC_START = 1,
    MAGIC_END = 2,
    MAGIC_DELV = 3,
    MAGIC_BOUNCE = 4,
};

// Slots of the options array.
enum {
    OPT_SHOW_BOUNCE = 0,
    OPT_SHOW_DELV = 1,
    OPT_VERBOSE = 2,
    OPT_OUTPUT_VERSION = 3,
    OPT_MSOFT = 4,
    OPT_BACK_COMPAT = 5,
    OPT_COUNT = 6,
};

enum { DATA_BUFFER_SIZE = 3000000, PBUF_SIZE = 3000000, PBUF_COUNT = 16 };
enum { MAX_LIST_ENTRIES = 5000 };

struct str_info_t {
    int len;
    char *ptr;
};

struct rcpt_info_t {
    int rid;
    int attempt_number;
    str_info_t address;
};

struct cust_info_t {
    str_info_t name;
    str_info_t value;
};

struct start_rec_t {
    int magic;
    uint32_t log_time;
    uint32_t log_time_ms;
    int output_version;
    int delivery_log_version;
};

struct end_rec_t {
    int magic;
    uint32_t log_time;
    uint32_t log_time_ms;
};

struct delv_rec_t {
    int magic;
    uint32_t log_time;
    uint32_t log_time_ms;
    int inj_time;
    int inj_time_ms;
    int mesg_bytes;
    int mid;
    uint32_t ip;
    str_info_t from;
    str_info_t domain;
    uint32_t source_ip;
    str_info_t code;
    str_info_t reply;
    int num_headers;
    int n_rcpts;
    cust_info_t *cust;
    rcpt_info_t *rcpts;
};

struct bounce_rec_t {
    int magic;
    uint32_t log_time;
    uint32_t log_time_ms;
    int inj_time;
    int inj_time_ms;
    int mesg_bytes;
    int mid;
    uint32_t ip;
    str_info_t from;
    str_info_t failure_code;
    str_info_t failure_reason;
    uint32_t source_ip;
    int num_errors;
    int num_headers;
    int n_rcpts;
    str_info_t *errors;
    cust_info_t *cust;
    rcpt_info_t *rcpts;
};

typedef int (*start_hook_t)(start_rec_t *rec);
typedef int (*end_hook_t)(end_rec_t *rec);
typedef int (*delv_hook_t)(delv_rec_t *rec);
typedef int (*bounce_hook_t)(bounce_rec_t *rec);

// Records and hooks.
extern int file_version;
extern int LIBRARY_RECORD_VERSION;
extern str_info_t NULL_STR;
extern start_rec_t start_record;
extern end_rec_t end_record;
extern delv_rec_t delv_record;
extern bounce_rec_t bounce_record;
extern start_hook_t cli_start_hook;
extern end_hook_t cli_end_hook;
extern delv_hook_t cli_delv_hook;
extern bounce_hook_t cli_bounce_hook;

int client_callout(int type, void *rec);
void free_record(int type, void *rec);
int _process_start_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);
int _process_end_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);
int _process_delv_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);
int _process_bounce_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);
void init_record_templates(void);

// Frame reader and payload buffer.
extern char data_buffer[DATA_BUFFER_SIZE];
extern int data_buffer_len;
extern int data_buffer_read_pos;
int init_devu_library(void);
int read_log_record(std::istream &in);
int get_type(char first, char second);
char *data_buffer_read_line(int *len);
char *data_buffer_read_bytes(int n, int *len);

// Driver.
extern FILE *outfile;
int open_options(char **argv, int argc, int *opts, FILE **out);
void print_version(const char *path, const char *rev);
char *basename(char *path) noexcept;
std::istream *open_next(int i, char **argv);
void close_devu_library(void);

// Text helpers: a ring of scratch buffers.
char *next_pbuf(void);
// Times take 64 bits so that a frame time past 2^31 (an unsigned word) and a
// negative injection time both show their true calendar dates.
char *render_time(int64_t secs, int usecs);
char *render_ip(uint32_t addr);
// Broken-down local time of secs; false when the conversion has none.
bool local_time_of(int64_t secs, struct tm *out);
// secs as local time through strftime, into one scratch buffer (at most 1280
// bytes); the empty text when the conversion has none.
char *format_local_time(int64_t secs, const char *pattern);
// The CSV report's date pattern, which format_local_time writes without
// strftime.
extern const char CSV_DATE_FORMAT[];

// The report strings longer than 1280 bytes show only their first 1279.
enum { REPORT_CUT_LIMIT = 1280, REPORT_CUT_LENGTH = 1279 };
int report_cut(int len);
// The first report_cut(len) bytes into a scratch buffer, every byte whose
// entry in plain is false written as a backslash and three octal digits.
char *octal_escape(int len, const char *bytes, const bool plain[256]);
// The byte values an escaping writer passes unchanged, as a table it builds
// at compile time.
struct plain_bytes_t {
    bool pass[256];
};

// Report output gathered in one buffer and handed to outfile in large
// writes: out_flush hands it on. A writer flushes before anything that it
// prints to outfile or standard output directly, and in end_report.
// Every write is checked: the first failure is reported on standard error
// once, later output is dropped, and output_failed tells the driver to stop.
enum { OUT_BUFFER_SIZE = 65536 };
extern const char *outfile_path;  // the -o file, for messages
bool output_failed(void);
// A line for standard output, in its place in the report when the report
// goes there too.
void out_stdout_line(const char *text);
// Flushes and closes the report and flushes standard output; false when any
// write of the run failed.
bool close_output(void);
extern char out_buffer[OUT_BUFFER_SIZE];
extern size_t out_len;
void out_flush(void);
void out_large(const char *p, size_t n);

void out_fresh(char *to, const char *p, size_t n);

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

// The text that an escaper (or render_ip) made last and its length, so that
// printing it need not measure it again (reading text just written is slow);
// next_pbuf forgets it, as the buffer may then be handed out anew.
extern const char *escaped_text;
extern size_t escaped_len;

inline void note_escaped(const char *text, size_t n) {
    escaped_text = text;
    escaped_len = n;
}

inline size_t text_length(const char *s) {
    return s == escaped_text ? escaped_len : strlen(s);
}

inline void out_text(const char *s) {
    out_bytes(s, text_length(s));
}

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

// printf's "%d" and "%u" into buf (at least 12 bytes), no NUL; the length.
size_t format_int(char *buf, int v);
size_t format_uint(char *buf, unsigned v);
void out_int(int v);
void out_uint(unsigned v);

// Defined by every report writer.
extern const char *revision;
extern start_hook_t dump_start_record;
extern end_hook_t dump_end_record;
extern delv_hook_t dump_delv_record;
extern bounce_hook_t dump_bounce_record;
void start_report(int *opts);
void end_report(void);
[[noreturn]] void usage(const char *name);

#endif
