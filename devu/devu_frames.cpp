// The frame reader: frames into the payload buffer, payloads through the
// decoder, decoded objects to the record decoding of their type; and the
// decoder's two input callbacks over the buffer.
#include <cstring>

#include "devu_decode.h"
#include "devu_frames.h"

char data_buffer[DATA_BUFFER_SIZE];
int data_buffer_len = 0;
int data_buffer_read_pos = 0;

enum { FRAME_START = 0, FRAME_END = 1, FRAME_BOUNCE = 2, FRAME_DELV = 3, FRAME_OTHER = 4 };
enum { PAYLOAD_LIMIT = DATA_BUFFER_SIZE - 1 };

// The decoder's line callback: the line without its newline, terminated in
// place; with no newline left, the rest of the payload, unterminated and
// without moving on.
char *data_buffer_read_line(int *len) {
    int p = data_buffer_read_pos;
    int n = data_buffer_len;
    if (p < 0 || p > n) {  // only after bytes were served past the payload
        *len = 0;
        return nullptr;
    }
    char *start = data_buffer + p;
    char *nl = (char *)memchr(start, '\n', (size_t)(n - p));
    if (!nl) {
        *len = n - p;
        return start;
    }
    *nl = '\0';
    *len = (int)(nl - start);
    data_buffer_read_pos = (int)(nl - data_buffer) + 1;
    return start;
}

// The decoder's byte callback, bounded by the buffer, not by the payload.
char *data_buffer_read_bytes(int n, int *len) {
    // Unsigned, a negative count or position is out of range too.
    unsigned p = (unsigned)data_buffer_read_pos;
    if (p > DATA_BUFFER_SIZE || (unsigned)n > DATA_BUFFER_SIZE - p) {
        *len = 0;
        return nullptr;
    }
    *len = n;
    data_buffer_read_pos = (int)(p + (unsigned)n);
    return data_buffer + p;
}

int init_devu_library(void) {
    init_record_templates();
    stk_init_library();
    stk_set_buffers(data_buffer_read_line, data_buffer_read_bytes);
    // Static storage starts zero: only a second start (tests, the fuzzers)
    // finds earlier payloads to clear. Touching the buffer at the first
    // would bring in every page of it, which a run may never need.
    static bool started = false;
    if (started)
        memset(data_buffer, 0, sizeof data_buffer);
    started = true;
    data_buffer_len = 0;
    data_buffer_read_pos = 0;
    return 1;
}

int get_type(char first, char second) {
    if (first == '<' && second == '<')
        return FRAME_START;
    if (first == '>' && second == '>')
        return FRAME_END;
    if (first == 'H' && second == 'B')
        return FRAME_BOUNCE;
    if (first == 'M' && second == 'D')
        return FRAME_DELV;
    return FRAME_OTHER;
}

static uint32_t be_word(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static bool read_exactly(std::istream &in, char *to, size_t n) {
    in.read(to, (std::streamsize)n);
    return (size_t)in.gcount() == n;
}

int read_log_record(std::istream &in) {
    g_out_of_memory = false;
    char type[2];
    unsigned char head[12];
    if (!read_exactly(in, type, sizeof type))
        return 0;
    if (!read_exactly(in, (char *)head, sizeof head))
        return 0;
    int kind = get_type(type[0], type[1]);
    uint32_t length = be_word(head);
    uint32_t log_time = be_word(head + 4);
    uint32_t log_time_ms = be_word(head + 8);
    if (length > PAYLOAD_LIMIT)
        return 0;
    if (length > 0 && !read_exactly(in, data_buffer, length))
        return 0;
    stk_init_library();
    data_buffer_len = (int)length;
    data_buffer_read_pos = 0;
    int parsed = stk_parse_stream();
    if (parsed == PARSE_OUT_OF_MEMORY) {
        g_out_of_memory = true;
        stk_cleanup();
        return 0;
    }
    bool malformed = parsed != PARSE_OK;
    if (kind == FRAME_OTHER) {
        print_stack();
    } else {
        // A payload that broke a decoder limit is dropped: the node on top
        // of its half-built stack would make up a record.
        _st_data *node = malformed ? nullptr : parsing_stack_pop();
        switch (kind) {
        case FRAME_START:
            _process_start_record(log_time, log_time_ms, node);
            break;
        case FRAME_END:
            _process_end_record(log_time, log_time_ms, node);
            break;
        case FRAME_BOUNCE:
            _process_bounce_record(log_time, log_time_ms, node);
            break;
        default:
            _process_delv_record(log_time, log_time_ms, node);
            break;
        }
    }
    stk_cleanup();
    return g_out_of_memory ? 0 : 1;
}
