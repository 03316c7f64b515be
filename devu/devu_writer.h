// What passes between the driver and a report writer. Each program links the
// driver with one writer, which defines the names at the end of this header.
//
// The calling order: the driver sets outfile, then calls start_report once
// with the options; the writer fills its four hooks there (and may set
// LIBRARY_RECORD_VERSION). Records then arrive through the hooks, each lent
// for the call only (see devu_records.h), and end_report comes once, after
// the last record. usage comes only before start_report, and does not
// return. A writer writes only through devu_out.h.
#ifndef DEVU_WRITER_H
#define DEVU_WRITER_H

#include "devu_options.h"
#include "devu_out.h"
#include "devu_records.h"
#include "devu_text.h"

// Defined by every report writer.
extern const char *revision;
extern start_hook_t dump_start_record;
extern end_hook_t dump_end_record;
extern delv_hook_t dump_delv_record;
extern bounce_hook_t dump_bounce_record;
void start_report(int *opts);
void end_report(void);
// The usage text for a program name on standard error; exits with status 1.
[[noreturn]] void usage(const char *name);

#endif
