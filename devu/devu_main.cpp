// The driver shared by the three programs: command line, read checks, the
// file loop, and the calls into the program's report writer.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "devu_common.h"


enum { NAME_BUFFER_SIZE = 300, REVISION_BUFFER_SIZE = 100 };

// Unlike the POSIX function: only the text after the last '/' or '\\', cut
// to the buffer; valid until the next call.
char *basename(char *path) noexcept {
    static char *name = nullptr;
    static char no_name[1] = "";
    if (!name)
        name = (char *)malloc(NAME_BUFFER_SIZE);
    if (!name)
        return no_name;
    const char *start = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            start = p + 1;
    size_t n = strlen(start);
    if (n > NAME_BUFFER_SIZE - 1)
        n = NAME_BUFFER_SIZE - 1;
    memcpy(name, start, n);
    name[n] = '\0';
    return name;
}

void print_version(const char *path, const char *rev) {
    char copy[REVISION_BUFFER_SIZE];
    strncpy(copy, rev, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char *name = basename(const_cast<char *>(path));
    char *text = copy;
    for (char *p = copy; *p; p++) {
        if (*p == '$')
            *p = ' ';
        else if (*p == ':')
            text = p + 1;
    }
    printf("\n\t%s version %s\t\n\n", name, text);
}

int open_options(char **argv, int argc, int *opts, FILE **out) {
    static const int defaults[OPT_COUNT] = {1, 1, 0, 2, 0, 0};
    *out = stdout;
    memcpy(opts, defaults, sizeof defaults);
    int c;
    // The leading '+' keeps glibc to POSIX: options end at the first
    // non-option, and nothing is reordered.
    while ((c = getopt(argc, argv, "+vo:1mV:DHhB")) != -1) {
        switch (c) {
        case 'H':
            opts[OPT_SHOW_BOUNCE] = 0;
            break;
        case 'D':
            opts[OPT_SHOW_DELV] = 0;
            break;
        case 'v':
            opts[OPT_VERBOSE] = 1;
            break;
        case '1':
            opts[OPT_OUTPUT_VERSION] = 1;
            break;
        case 'V':
            opts[OPT_OUTPUT_VERSION] = atoi(optarg);
            break;
        case 'm':
            opts[OPT_MSOFT] = 1;
            break;
        case 'B':
            opts[OPT_BACK_COMPAT] = 1;
            break;
        case 'o': {
            FILE *f = fopen(optarg, "w");
            if (!f) {
                perror(optarg);
                exit(1);
            }
            *out = f;
            break;
        }
        default:  // -h, and getopt's own complaints
            usage(basename(argv[0]));
        }
    }
    for (int i = optind; i < argc; i++) {
        if (access(argv[i], R_OK) != 0) {
            perror(argv[i]);
            usage(basename(argv[0]));
        }
    }
    return optind;
}

// Log files are read in large blocks; the stream's default buffer costs a
// system call every few frames. One stream is open at a time.
enum { LOG_READ_BUFFER = 1 << 18 };
static char log_read_buffer[LOG_READ_BUFFER];

std::istream *open_next(int i, char **argv) {
    std::ifstream *in = new std::ifstream();
    in->rdbuf()->pubsetbuf(log_read_buffer, sizeof log_read_buffer);
    in->open(argv[i], std::ios::in | std::ios::binary);
    if (in->is_open())
        return in;
    fprintf(stderr, "Error reading %s\n", argv[i]);
    delete in;
    return nullptr;
}

void close_devu_library(void) { stk_cleanup(); }

int main(int argc, char **argv) {
    outfile = stdout;
    if (argc > 1 && strncmp(argv[1], "-version", 8) == 0) {
        print_version(argv[0], revision);
        return 0;
    }
    int opts[OPT_COUNT];
    int first = open_options(argv, argc, opts, &outfile);
    if (first == argc)
        usage(basename(argv[0]));

    start_report(opts);
    init_devu_library();
    cli_start_hook = dump_start_record;
    cli_end_hook = dump_end_record;
    cli_bounce_hook = opts[OPT_SHOW_BOUNCE] ? dump_bounce_record : nullptr;
    cli_delv_hook = opts[OPT_SHOW_DELV] ? dump_delv_record : nullptr;

    // A log that vanished after the read check stops the loop; the report is
    // still closed, and the status tells the caller that logs went unread.
    int status = 0;
    for (int i = first; i < argc; i++) {
        std::istream *in = open_next(i, argv);
        if (!in) {
            status = 1;
            break;
        }
        while (read_log_record(*in))
            ;
        delete in;
    }
    end_report();
    out_flush();  // a writer's buffered report, should its end_report not
    stk_cleanup();
    return status;
}
