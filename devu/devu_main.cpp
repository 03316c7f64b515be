// The entry point of the three programs: the command line, the loop over
// the logs, and the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devu_decode.h"
#include "devu_driver.h"
#include "devu_frames.h"
#include "devu_writer.h"
#include "local_time.h"
#include "un_pickle.h"

// Standard streams that the caller closed get a descriptor that fails every
// write, so that a failed report shows and no file opened later takes their
// place.
static void keep_standard_streams(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int spare = open("/dev/null", O_RDONLY);
            if (spare >= 0 && spare != fd) {
                dup2(spare, fd);
                close(spare);
            }
        }
    }
}

int main(int argc, char **argv) {
    keep_standard_streams();
    reset_local_time();
    outfile = stdout;
    if (argc > 1 && strncmp(argv[1], "-version", 8) == 0) {
        print_version(argv[0], revision);
        return close_output() ? 0 : 1;
    }
    int opts[OPT_COUNT];
    int first = open_options(argv, argc, opts, &outfile);
    if (first == argc)
        usage(basename(argv[0]));
    // The report comes in whole buffers already: one write each.
    setvbuf(outfile, nullptr, _IONBF, 0);

    start_report(opts);
    init_devu_library();
    connect_hooks(opts);

    // A log that vanished after the read check or that fails to read stops
    // the loop, and so does memory that runs out and a report that can no
    // longer be written; the report is still closed, and the status tells
    // the caller.
    int status = 0;
    for (int i = first; i < argc && !output_failed(); i++) {
        std::istream *in = open_next(i, argv);
        if (!in) {
            status = 1;
            break;
        }
        while (read_log_record(*in) && !output_failed())
            ;
        bool unreadable = in->bad();  // a failed read, not the end of the file
        delete in;
        if (unreadable) {
            fprintf(stderr, "Error reading %s\n", argv[i]);
            status = 1;
            break;
        }
        if (g_out_of_memory) {
            report_no_memory(argv[i]);
            status = 1;
            break;
        }
    }
    end_report();
    if (!close_output())
        status = 1;
    stk_cleanup();
    return status;
}
