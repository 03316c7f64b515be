// The driver shared by the three programs: command line, read checks, the
// opening of each log, and the hooks that connect the reader to the writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "devu_driver.h"
#include "devu_writer.h"
#include "un_pickle.h"

enum { NAME_BUFFER_SIZE = 300, REVISION_BUFFER_SIZE = 100 };

// Unlike the POSIX function: only the text after the last '/' or '\\', cut
// to the buffer; valid until the next call.
char *basename(char *path) noexcept {
    static char name[NAME_BUFFER_SIZE];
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

// Report files named with -o: opened when met, but emptied only once the logs
// are known, so that a report file that is also one of the logs (through any
// path or link) is refused before its bytes are gone.
struct report_file_t {
    FILE *f;
    const char *path;
};
static report_file_t *g_report_files = nullptr;
static int g_report_file_count = 0;

// False when memory has run out; nothing changed then.
static bool add_report_file(FILE *f, const char *path) {
    size_t bytes = (size_t)(g_report_file_count + 1) * sizeof *g_report_files;
    report_file_t *grown = (report_file_t *)realloc(g_report_files, bytes);
    if (!grown)
        return false;
    grown[g_report_file_count++] = {f, path};
    g_report_files = grown;
    return true;
}

static FILE *open_report_file(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    if (!add_report_file(f, path)) {
        fclose(f);
        errno = ENOMEM;  // what fclose sets would hide the reason
        return nullptr;
    }
    return f;
}

// The log among argv[from..argc) that is the regular file at, or none.
static const char *log_named(const struct stat &at, char **argv, int from, int argc) {
    if (!S_ISREG(at.st_mode))
        return nullptr;  // a device or pipe loses nothing by being written
    for (int i = from; i < argc; i++) {
        struct stat log;
        if (stat(argv[i], &log) == 0 && log.st_dev == at.st_dev && log.st_ino == at.st_ino)
            return argv[i];
    }
    return nullptr;
}

// Empties every report file that is no log of argv[from..argc); with refuse,
// one that is a log ends the program instead, the log untouched, and so does
// a standard output that is a log (opened with >> or 1<> by the shell; with
// > the shell has emptied it already, and the refusal says why).
static void settle_report_files(char **argv, int from, int argc, bool refuse) {
    struct stat out;
    if (refuse && fstat(STDOUT_FILENO, &out) == 0) {
        if (const char *log = log_named(out, argv, from, argc)) {
            fprintf(stderr, "Standard output is the log file %s\n", log);
            exit(1);
        }
    }
    for (int i = 0; i < g_report_file_count; i++) {
        const report_file_t &r = g_report_files[i];
        struct stat at;
        if (fstat(fileno(r.f), &at) != 0)
            continue;
        const char *log = log_named(at, argv, from, argc);
        if (log && refuse) {
            fprintf(stderr, "Report file %s is the log file %s\n", r.path, log);
            exit(1);
        }
        if (!log && S_ISREG(at.st_mode) && ftruncate(fileno(r.f), 0) != 0) {
            perror(r.path);
            exit(1);
        }
    }
    free(g_report_files);
    g_report_files = nullptr;
    g_report_file_count = 0;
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
            FILE *f = open_report_file(optarg);
            if (!f) {
                int err = errno;
                settle_report_files(argv, optind, argc, false);
                errno = err;
                perror(optarg);
                exit(1);
            }
            *out = f;
            outfile_path = optarg;
            break;
        }
        default:  // -h, and getopt's own complaints
            settle_report_files(argv, optind, argc, false);
            usage(basename(argv[0]));
        }
    }
    settle_report_files(argv, optind, argc, true);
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

void report_no_memory(const char *log) {
    fprintf(stderr, "Error reading %s: %s\n", log, strerror(ENOMEM));
}

std::istream *open_next(int i, char **argv) {
    std::ifstream *in = new (std::nothrow) std::ifstream();
    if (!in) {
        report_no_memory(argv[i]);
        return nullptr;
    }
    in->rdbuf()->pubsetbuf(log_read_buffer, sizeof log_read_buffer);
    errno = 0;
    in->open(argv[i], std::ios::in | std::ios::binary);
    if (in->is_open())
        return in;
    // Opening takes memory too; a user must tell that from a lost file.
    if (errno == ENOMEM)
        report_no_memory(argv[i]);
    else
        fprintf(stderr, "Error reading %s\n", argv[i]);
    delete in;
    return nullptr;
}

void close_devu_library(void) { stk_cleanup(); }

void connect_hooks(const int *opts) {
    cli_start_hook = dump_start_record;
    cli_end_hook = dump_end_record;
    cli_bounce_hook = opts[OPT_SHOW_BOUNCE] ? dump_bounce_record : nullptr;
    cli_delv_hook = opts[OPT_SHOW_DELV] ? dump_delv_record : nullptr;
}
