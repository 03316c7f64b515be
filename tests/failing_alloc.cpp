// Preloaded into a program by the tests: every allocation of $DEVU_FAIL_ALLOC
// bytes or more fails with ENOMEM, as on a machine whose memory has run out,
// except the first $DEVU_FAIL_ALLOC_SKIP of them.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void *__libc_malloc(size_t n);
extern "C" void *__libc_calloc(size_t count, size_t n);
extern "C" void *__libc_realloc(void *p, size_t n);

static bool refused(size_t n) {
    static long skipped = 0;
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
