// Preloaded into a program by the tests: read() from the file whose path ends
// in $DEVU_FAIL_READ fails with EIO once $DEVU_FAIL_AFTER bytes of it have
// been read, as a disk that goes bad in the middle of a log would.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

typedef ssize_t (*read_fn)(int, void *, size_t);

static bool is_watched(int fd, const char *suffix) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return false;
    path[n] = '\0';
    size_t k = strlen(suffix);
    return (size_t)n >= k && strcmp(path + n - k, suffix) == 0;
}

extern "C" ssize_t read(int fd, void *buf, size_t n) {
    static read_fn real = (read_fn)dlsym(RTLD_NEXT, "read");
    static long done = 0;
    const char *suffix = getenv("DEVU_FAIL_READ");
    if (!suffix || !*suffix || !is_watched(fd, suffix))
        return real(fd, buf, n);
    const char *after = getenv("DEVU_FAIL_AFTER");
    long limit = after ? atol(after) : 0;
    if (done >= limit) {
        errno = EIO;
        return -1;
    }
    if (n > (size_t)(limit - done))
        n = (size_t)(limit - done);
    ssize_t r = real(fd, buf, n);
    if (r > 0)
        done += r;
    return r;
}
