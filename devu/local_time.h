// Local time of the report dates, in the zone that TZ names when the run
// starts; the programs never change TZ while they run.
#ifndef LOCAL_TIME_H
#define LOCAL_TIME_H

#include <cstdint>
#include <ctime>

// Reads the zone again (tzset) and forgets what was learnt of the old one.
// The driver calls it once at start; a test that switches zones calls it
// after each switch.
void reset_local_time(void);

// Broken-down local time of secs; false when the conversion has none.
bool local_time_of(int64_t secs, struct tm *out);

#endif
