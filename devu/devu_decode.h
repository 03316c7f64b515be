// Decoded payloads into records, by the log format version in force; each
// record goes to its hook at once (see devu_records.h for who owns it).
//
// Each function takes the frame's time words and the decoded node (none for
// a payload that decoded to nothing or broke a decoder limit); a node of the
// wrong kind, or a version out of range, drops the record silently. The
// record borrows the tree's strings: the tree is released after them, once
// the hook has returned (and a kept record has its copies).
#ifndef DEVU_DECODE_H
#define DEVU_DECODE_H

#include <cstdint>

#include "devu_records.h"
#include "un_pickle.h"

int _process_start_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);
int _process_end_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);
int _process_delv_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);
int _process_bounce_record(uint32_t log_time, uint32_t log_time_ms, _st_data *node);

// Set when memory ran out while the current frame was read (in the decoder,
// in its record, or in the copies of a record that its hook keeps); the
// reading of the log stops.
extern bool g_out_of_memory;

// Turns a record that a hook keeps, built in the record arena over the
// tree's strings, into one that owns every string and list in heap blocks of
// its own and the arena block it stands in, as free_record expects. A copy
// that finds no memory leaves its field empty and sets g_out_of_memory.
void own_record_copies(int type, void *rec);

#endif
