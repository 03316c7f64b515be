// The frame reader: one frame of a log at a time into the payload buffer,
// through the decoder, and on to the record decoding of its type.
//
// A frame is two type characters, three big-endian 32-bit words (payload
// length, seconds, microseconds) and the pickled payload. The payload buffer
// is static and shared by every frame of the run; the decoder pulls its
// bytes through the two callbacks below, which hand out pointers into it.
#ifndef DEVU_FRAMES_H
#define DEVU_FRAMES_H

#include <istream>

enum { DATA_BUFFER_SIZE = 3000000 };

extern char data_buffer[DATA_BUFFER_SIZE];
extern int data_buffer_len;       // the current payload's length
extern int data_buffer_read_pos;  // the next byte the decoder gets

// Once per run, after the writer's start_report: the record templates, the
// decoder and its callbacks, the buffer. Returns 1.
int init_devu_library(void);
// One frame: 1 when it was read whole and dispatched, 0 when no further
// frame can be read from this file (its end, a cut frame, a payload over
// the limit, a failed read, which leaves the stream bad(), or memory that ran
// out, which leaves g_out_of_memory set).
int read_log_record(std::istream &in);
// The frame kind of two type characters: 0 START, 1 END, 2 BOUNCE, 3 DELV,
// 4 none.
int get_type(char first, char second);

// The decoder's input callbacks over the payload buffer.
char *data_buffer_read_line(int *len);
char *data_buffer_read_bytes(int n, int *len);

#endif
