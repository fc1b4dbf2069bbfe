// Preloaded into shimmerpool-assets by the staged-set tests, to watch and cut short its writes:
//   SHIMMERPOOL_SHIM_FSYNC_LOG=FILE      appends the path of every file or folder flushed, one a line;
//   SHIMMERPOOL_SHIM_RENAME_DELAY_MS=N   waits N ms before each rename;
//   SHIMMERPOOL_SHIM_KILL_AT_RENAME=N    ends the process by SIGKILL just before its N-th rename;
//   SHIMMERPOOL_SHIM_FAIL_AT_RENAME=N    makes its N-th rename fail with ENOSPC, as on a full disk;
//   SHIMMERPOOL_SHIM_FAIL_LINKS=1        makes every linkat fail with EPERM, as on a file system without links;
//   SHIMMERPOOL_SHIM_OPEN_LOG=FILE       appends "NAME INODE" for every file opened by open or fopen;
//   SHIMMERPOOL_SHIM_FLOCK_DELAY_MS=N    waits N ms before each flock;
//   SHIMMERPOOL_SHIM_SLOW_WRITES_TO=P    with SHIMMERPOOL_SHIM_WRITE_DELAY_MS=N, waits N ms before each write to a
//                                        file whose name begins with P;
//   SHIMMERPOOL_SHIM_HOLD_AT_RENAME=N    waits before its N-th rename, and
//   SHIMMERPOOL_SHIM_HOLD_AFTER_LOCK=1   after its first exclusive flock, until SHIMMERPOOL_SHIM_RELEASE=FILE exists.
// The holds let a test put another run or a signal at a point of this one's, whatever the machine's speed.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F> F next(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

long setting(const char *name)
{
    const char *v = getenv(name);
    return v ? strtol(v, nullptr, 10) : 0;
}

int renames = 0;

void pause_ms(long ms)
{
    const timespec wait{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&wait, nullptr);
}

// Waits until the test makes the release file (for a minute at most, so that a test gone wrong cannot
// leave the tool held for ever).
void hold()
{
    const int saved = errno;
    const char *release = getenv("SHIMMERPOOL_SHIM_RELEASE");
    struct stat st;
    for (int k = 0; release && k < 60000 && stat(release, &st) != 0; k++)
        pause_ms(1);
    errno = saved;
}

} // namespace

extern "C" int rename(const char *from, const char *to) noexcept
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    if (const long ms = setting("SHIMMERPOOL_SHIM_RENAME_DELAY_MS"))
        pause_ms(ms);
    if (++renames == setting("SHIMMERPOOL_SHIM_HOLD_AT_RENAME"))
        hold();
    if (renames == setting("SHIMMERPOOL_SHIM_KILL_AT_RENAME"))
        kill(getpid(), SIGKILL);
    if (renames == setting("SHIMMERPOOL_SHIM_FAIL_AT_RENAME")) {
        errno = ENOSPC;
        return -1;
    }
    return real(from, to);
}

extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) noexcept
{
    static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (setting("SHIMMERPOOL_SHIM_FAIL_LINKS")) {
        errno = EPERM;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int saved = errno;
    if (const char *log = getenv("SHIMMERPOOL_SHIM_FSYNC_LOG")) {
        // readlink cuts a long path short without a word: grown until the whole path fits.
        std::string path(256, '\0');
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n;
        while ((n = readlink(link.c_str(), &path[0], path.size())) >= static_cast<ssize_t>(path.size()))
            path.resize(path.size() * 2);
        const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (n > 0 && out >= 0) {
            path.resize(static_cast<size_t>(n));
            path += '\n';
            if (write(out, path.data(), path.size()) < 0) {
            }
        }
        if (out >= 0)
            close(out);
    }
    errno = saved;
    return real(fd);
}

namespace {

void log_open(const char *path, int fd)
{
    const char *log = getenv("SHIMMERPOOL_SHIM_OPEN_LOG");
    struct stat st;
    if (!log || fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const int saved = errno;
    const char *slash = strrchr(path, '/');
    const std::string line = std::string(slash ? slash + 1 : path) + " " + std::to_string(st.st_ino) + "\n";
    static const auto real_open = next<int (*)(const char *, int, ...)>("open");
    const int out = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out >= 0) {
        if (write(out, line.data(), line.size()) < 0) {
        }
        close(out);
    }
    errno = saved;
}

} // namespace

extern "C" int open(const char *path, int flags, ...)
{
    static const auto real = next<int (*)(const char *, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    const int fd = real(path, flags, mode);
    log_open(path, fd);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...)
{
    static const auto real = next<int (*)(const char *, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    va_end(args);
    const int fd = real(path, flags, mode);
    log_open(path, fd);
    return fd;
}

extern "C" FILE *fopen(const char *path, const char *mode)
{
    static const auto real = next<FILE *(*)(const char *, const char *)>("fopen");
    FILE *f = real(path, mode);
    if (f)
        log_open(path, fileno(f));
    return f;
}

extern "C" FILE *fopen64(const char *path, const char *mode)
{
    static const auto real = next<FILE *(*)(const char *, const char *)>("fopen64");
    FILE *f = real(path, mode);
    if (f)
        log_open(path, fileno(f));
    return f;
}

extern "C" int flock(int fd, int operation) noexcept
{
    static const auto real = next<int (*)(int, int)>("flock");
    if (const long ms = setting("SHIMMERPOOL_SHIM_FLOCK_DELAY_MS"))
        pause_ms(ms);
    const int status = real(fd, operation);
    static bool locked = false;
    if (status == 0 && (operation & LOCK_EX) && !locked && setting("SHIMMERPOOL_SHIM_HOLD_AFTER_LOCK")) {
        locked = true;
        hold();
    }
    return status;
}

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    const char *prefix = getenv("SHIMMERPOOL_SHIM_SLOW_WRITES_TO");
    if (prefix && *prefix) {
        const int saved = errno;
        char path[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            const char *slash = strrchr(path, '/');
            if (strncmp(slash ? slash + 1 : path, prefix, strlen(prefix)) == 0)
                pause_ms(setting("SHIMMERPOOL_SHIM_WRITE_DELAY_MS"));
        }
        errno = saved;
    }
    return real(fd, data, size);
}
