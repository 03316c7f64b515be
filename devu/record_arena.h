// Memory of the record being decoded: the record and its lists from one
// arena that the next record empties, instead of a heap block each.
//
// The record stands at the start of the arena's first block, itself one heap
// block: a record that a hook keeps takes that block along (give_away), and
// free_record can release it like any record. Its lists must then be copied
// out first (see own_record_copies), as the other blocks stay with the arena.
#ifndef RECORD_ARENA_H
#define RECORD_ARENA_H

#include <cstddef>

// Empties the arena and returns n uninitialised bytes at the start of its
// first block, for the record; none when memory ran out.
void *record_arena_start(size_t n);
// n zeroed bytes, 8-aligned, valid until the next record_arena_start; none
// when memory ran out.
void *record_arena_alloc(size_t n);
// The first block now belongs to the record at its start.
void record_arena_give_away(void);

#endif
