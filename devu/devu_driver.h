// The driver that the three programs share: the command line, the read
// checks, and the loop over the logs.
#ifndef DEVU_DRIVER_H
#define DEVU_DRIVER_H

#include <cstdio>
#include <cstring>  // before our basename, which takes over the libc name
#include <istream>

// Parses the options into opts and opens the -o file as *out; checks that
// every log can be read. Returns the index of the first log; on any refusal
// the process has ended.
int open_options(char **argv, int argc, int *opts, FILE **out);
// "\n\t%s version %s\t\n\n" on standard output.
void print_version(const char *path, const char *rev);
// The text after the last '/' or '\\', in one buffer that every call reuses.
char *basename(char *path) noexcept;
// "Error reading LOG: Cannot allocate memory" on standard error.
void report_no_memory(const char *log);
// Log argv[i] open for binary reading, or none (with "Error reading").
std::istream *open_next(int i, char **argv);
void close_devu_library(void);
// The reader's hooks from the writer's, as the options choose: START and END
// always, BOUNCE unless -H, DELV unless -D.
void connect_hooks(const int *opts);

#endif
