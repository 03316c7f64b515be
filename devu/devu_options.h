// The options array that the driver fills from the command line and hands
// to the writer's start_report.
#ifndef DEVU_OPTIONS_H
#define DEVU_OPTIONS_H

// Slots, with their defaults: 1, 1, 0, 2, 0, 0.
enum {
    OPT_SHOW_BOUNCE = 0,     // -H sets 0
    OPT_SHOW_DELV = 1,       // -D sets 0
    OPT_VERBOSE = 2,         // -v sets 1
    OPT_OUTPUT_VERSION = 3,  // -1 sets 1, -V n sets n
    OPT_MSOFT = 4,           // -m sets 1
    OPT_BACK_COMPAT = 5,     // -B sets 1
    OPT_COUNT = 6,
};

#endif
