// The records that the reader hands to a report writer, and the hooks
// through which it hands them.
//
// Ownership: the reader makes every record and lends it to the hook for the
// call only. A lent record owns nothing: its filled strings point into the
// frame's decoded tree, its empty ones to a static empty text, its unset
// fields are NULL_STR and its unset list entries have no bytes; the record
// and its lists stand in the reader's record arena. The tree is released
// when the hook returns, and the arena is reused by the next record. A hook
// that returns 0 leaves the record to the reader. A hook that returns
// anything else keeps it: after the call the reader gives the record heap
// copies of every string and list and the arena block that it stands in, and
// the hook releases it with free_record when done. A keeping hook therefore
// keeps the record pointer and reads the fields through it after its call; a
// pointer taken from a field during the call (such as rec->from.ptr) dangles
// once the hook returns.
#ifndef DEVU_RECORDS_H
#define DEVU_RECORDS_H

#include <cstdint>

enum {
    MAGIC_START = 1,
    MAGIC_END = 2,
    MAGIC_DELV = 3,
    MAGIC_BOUNCE = 4,
};

// A recipient, header or error list holds at most this many entries; a count
// above 0 always comes with that many entries, a count of 0 may come with no
// array.
enum { MAX_LIST_ENTRIES = 5000 };

// A counted string: len bytes at ptr and a NUL after them. An unset field of
// a record is NULL_STR (len 0, a static empty text that nobody releases); an
// unset list entry has len 0 and may have no bytes at all.
struct str_info_t {
    int len;
    char *ptr;
};

struct rcpt_info_t {
    int rid;
    int attempt_number;  // counts from 1
    str_info_t address;
};

struct cust_info_t {
    str_info_t name;
    str_info_t value;
};

// Times are seconds since 1970 with their sub-second part in microseconds
// (the _ms fields); addresses carry the first octet in the top byte.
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

// A hook keeps no pointer that it took from the record's fields; one that
// keeps the record (by returning non-zero) reads them through the record.
typedef int (*start_hook_t)(start_rec_t *rec);
typedef int (*end_hook_t)(end_rec_t *rec);
typedef int (*delv_hook_t)(delv_rec_t *rec);
typedef int (*bounce_hook_t)(bounce_rec_t *rec);

// The log format version in force: 0 until the first START record, then the
// latest START's, across file boundaries. Records are dropped while it is
// not between 0 and 4.
extern int file_version;
// The output version written into every START record; a writer may set it
// in start_report, before the templates are made.
extern int LIBRARY_RECORD_VERSION;
extern str_info_t NULL_STR;

// The record templates that every new record starts from.
extern start_rec_t start_record;
extern end_rec_t end_record;
extern delv_rec_t delv_record;
extern bounce_rec_t bounce_record;
void init_record_templates(void);

// The reader's hooks; an empty one drops its records.
extern start_hook_t cli_start_hook;
extern end_hook_t cli_end_hook;
extern delv_hook_t cli_delv_hook;
extern bounce_hook_t cli_bounce_hook;

// Hands a record of a magic to its hook; the hook's result, 0 without one.
int client_callout(int type, void *rec);
// Releases a record with everything it owns.
void free_record(int type, void *rec);

#endif
