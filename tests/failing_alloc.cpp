// Preloaded into a program by the tests, as on a machine whose memory has run
// out: allocations fail with ENOMEM. Either every allocation of
// $DEVU_FAIL_ALLOC bytes or more, except the first $DEVU_FAIL_ALLOC_SKIP of
// them; or only the Nth call of malloc, calloc or realloc, for
// $DEVU_FAIL_CALL=N. With $DEVU_COUNT_CALLS=FILE the number of calls is
// written to FILE at exit, for a test that fails each call of a run in turn.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" void *__libc_malloc(size_t n);
extern "C" void *__libc_calloc(size_t count, size_t n);
extern "C" void *__libc_realloc(void *p, size_t n);

static long calls = 0;

static bool refused(size_t n) {
    static long skipped = 0;
    calls++;
    const char *nth = getenv("DEVU_FAIL_CALL");
    if (nth && *nth) {
        if (calls != atol(nth))
            return false;
        errno = ENOMEM;
        return true;
    }
    const char *from = getenv("DEVU_FAIL_ALLOC");
    if (!from || !*from || n < (size_t)atol(from))
        return false;
    const char *skip = getenv("DEVU_FAIL_ALLOC_SKIP");
    if (skip && skipped < atol(skip)) {
        skipped++;
        return false;
    }
    errno = ENOMEM;
    return true;
}

extern "C" void *malloc(size_t n) { return refused(n) ? nullptr : __libc_malloc(n); }

extern "C" void *calloc(size_t count, size_t n) {
    size_t bytes = count * n;
    if (n != 0 && bytes / n != count)
        bytes = (size_t)-1;
    return refused(bytes) ? nullptr : __libc_calloc(count, n);
}

extern "C" void *realloc(void *p, size_t n) { return refused(n) ? nullptr : __libc_realloc(p, n); }

// Written without the heap: the count is taken after everything else ran.
__attribute__((destructor)) static void write_count(void) {
    const char *path = getenv("DEVU_COUNT_CALLS");
    if (!path || !*path)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    char text[32];
    int n = snprintf(text, sizeof text, "%ld\n", calls);
    if (n > 0 && write(fd, text, (size_t)n) != n)
        perror(path);  // a clean run must leave standard error empty: the test sees it
    close(fd);
}
