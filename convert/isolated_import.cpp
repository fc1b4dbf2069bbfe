#include "convert/isolated_import.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

#if defined(__SANITIZE_ADDRESS__)
const bool import_memory_limited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool import_memory_limited = false;
#else
const bool import_memory_limited = true;
#endif
#else
const bool import_memory_limited = true;
#endif

namespace {

// The child's status when an allocation fails: the importer catches std::bad_alloc and calls it a
// read error, so the child ends before it can.
const int out_of_memory_status = 86;

// ---- the child's side: the result as counts and bytes

bool put(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n, size -= static_cast<size_t>(n);
    }
    return true;
}

bool put_count(int fd, uint64_t n) { return put(fd, &n, sizeof n); }

bool put_text(int fd, const std::string &s) { return put_count(fd, s.size()) && put(fd, s.data(), s.size()); }

template <typename T> bool put_array(int fd, const std::vector<T> &v)
{
    return put_count(fd, v.size()) && put(fd, v.data(), v.size() * sizeof(T));
}

// The child is this program again, started afresh: after a fork in a process that has threads (the
// tool's signal watcher), only an exec is safe; an allocator lock another thread held at the fork would
// stay locked in the child for ever. The environment names the parent whose import's child the program
// is (so that no stray setting makes a run one), its arguments what to read; the mesh goes to
// descriptor 3.
const char *const child_marker = "SHIMMERPOOL_IMPORT_CHILD";
const int child_fd = 3;

[[noreturn]] void run_child(const std::string &path, long long max_faces)
{
    // The crash signals end the child as themselves, not through a sanitizer's handler.
    for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        signal(s, SIG_DFL);
    std::set_new_handler([] { _exit(out_of_memory_status); });
    const int fd = child_fd;
    imported_model model;
    std::string error;
    const bool ok = import_model(path, max_faces, model, error);
    bool sent = put_count(fd, ok);
    if (!ok) {
        sent = sent && put_text(fd, error);
    } else {
        const tri_mesh &m = model.mesh;
        sent = sent && put_count(fd, static_cast<uint64_t>(static_cast<int64_t>(model.up)));
        for (unsigned parts : model.parts)
            sent = sent && put_count(fd, parts);
        sent = sent && put_count(fd, model.warnings.size());
        for (const std::string &w : model.warnings)
            sent = sent && put_text(fd, w);
        sent = sent && put_array(fd, m.positions) && put_array(fd, m.normals) && put_array(fd, m.colours) && put_array(fd, m.faces);
    }
    _exit(sent ? 0 : 1);
}

// Runs before main: glibc hands a constructor the program's arguments.
__attribute__((constructor)) void enter_import_child(int argc, char **argv, char **)
{
    const char *marker = getenv(child_marker);
    if (marker && argc == 3 && std::to_string(getppid()) == marker)
        run_child(argv[1], atoll(argv[2]));
}

// ---- the parent's side: reads until the child's deadline

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum class got { all, ended, late };

struct reader {
    int fd;
    double deadline;
    got state = got::all;

    bool take(void *data, size_t size)
    {
        char *p = static_cast<char *>(data);
        while (size > 0 && state == got::all) {
            const double left = deadline - now();
            if (left <= 0) {
                state = got::late;
                break;
            }
            pollfd pfd{fd, POLLIN, 0};
            const int ready = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                continue;
            const ssize_t n = ready > 0 ? read(fd, p, size) : -1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                state = got::ended;
            else
                p += n, size -= static_cast<size_t>(n);
        }
        return state == got::all;
    }
    bool count(uint64_t &n, uint64_t most)
    {
        if (!take(&n, sizeof n))
            return false;
        if (n > most)
            state = got::ended;
        return state == got::all;
    }
    bool text(std::string &s)
    {
        uint64_t n = 0;
        if (!count(n, 1 << 20))
            return false;
        s.resize(n);
        return take(&s[0], n);
    }
    // No array can be larger than the child's memory held.
    template <typename T> bool array(std::vector<T> &v, uint64_t bytes)
    {
        uint64_t n = 0;
        if (!count(n, bytes / sizeof(T)))
            return false;
        v.resize(n);
        return take(v.data(), n * sizeof(T));
    }
};

bool receive(reader &in, uint64_t bytes, imported_model &model, std::string &error)
{
    uint64_t ok = 0;
    if (!in.count(ok, 1))
        return false;
    if (!ok) {
        if (in.text(error))
            return true;
        return false;
    }
    uint64_t up = 0;
    if (!in.take(&up, sizeof up))
        return false;
    model.up = static_cast<int>(static_cast<int64_t>(up));
    for (unsigned &parts : model.parts) {
        uint64_t n = 0;
        if (!in.count(n, UINT32_MAX))
            return false;
        parts = static_cast<unsigned>(n);
    }
    uint64_t warnings = 0;
    if (!in.count(warnings, 1 << 16))
        return false;
    model.warnings.resize(warnings);
    for (std::string &w : model.warnings)
        if (!in.text(w))
            return false;
    tri_mesh &m = model.mesh;
    return in.array(m.positions, bytes) && in.array(m.normals, bytes) && in.array(m.colours, bytes) && in.array(m.faces, bytes);
}

// The child's mesh as the tool uses it: every array a whole number of vertices, every index inside.
bool consistent(const tri_mesh &m)
{
    const size_t n = m.positions.size();
    if (n % 3 || m.normals.size() != n || m.colours.size() != n || m.faces.size() % 3)
        return false;
    for (int v : m.faces)
        if (v < 0 || static_cast<size_t>(v) >= n / 3)
            return false;
    return true;
}

} // namespace

bool import_isolated(const std::string &path, long long max_faces, const import_limits &limits, imported_model &model,
                     std::string &error)
{
    const std::string failed = "cannot read model " + path + ": ";
    int fds[2];
    if (pipe(fds) != 0) {
        error = failed + std::strerror(errno);
        return false;
    }
    // Everything the child needs is made before the fork: after it, the child only calls the system.
    const std::string faces = std::to_string(max_faces), marker = std::string(child_marker) + "=" + std::to_string(getpid());
    char *const argv[] = {const_cast<char *>("shimmerpool-assets"), const_cast<char *>(path.c_str()), const_cast<char *>(faces.c_str()),
                          nullptr};
    std::vector<char *> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, marker.c_str(), strlen(child_marker) + 1) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char *>(marker.c_str()));
    env.push_back(nullptr);
    const rlim_t cpu_seconds = static_cast<rlim_t>(limits.seconds), bytes = static_cast<rlim_t>(limits.memory_mb) << 20;
    const rlimit cpu_limit{cpu_seconds, cpu_seconds + 1}, memory_limit{bytes, bytes};
    fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        error = failed + std::strerror(errno);
        close(fds[0]), close(fds[1]);
        return false;
    }
    if (child == 0) {
        // A tool that ends (a stop signal, a kill) takes its import with it; the stop signals stay blocked
        // here as the tool blocks them, so that they reach the tool's own taking back.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent || dup2(fds[1], child_fd) < 0)
            _exit(1);
        closefrom(child_fd + 1);
        // Some importers print as they read; the tool's output is its own.
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0)
            dup2(null_fd, STDOUT_FILENO);
        setrlimit(RLIMIT_CPU, &cpu_limit);
        if (import_memory_limited)
            setrlimit(RLIMIT_AS, &memory_limit);
        execve("/proc/self/exe", argv, env.data());
        _exit(127);
    }
    close(fds[1]);
    reader in{fds[0], now() + static_cast<double>(limits.seconds)};
    std::string child_error;
    const bool received = receive(in, static_cast<uint64_t>(limits.memory_mb) << 20, model, child_error);
    if (in.state == got::late)
        kill(child, SIGKILL);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    const std::string seconds = std::to_string(limits.seconds);
    if (in.state == got::late || (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL &&
                                                                                          cpu >= static_cast<double>(limits.seconds))))) {
        error = failed + "the importer took longer than " + seconds + " s";
    } else if (WIFSIGNALED(status)) {
        error = failed + "the importer crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == out_of_memory_status) {
        error = failed + "the importer ran out of memory (limit " + std::to_string(limits.memory_mb) + " MB)";
    } else if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = failed + "the importer ended without a result (status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else if (!child_error.empty()) {
        error = child_error;
    } else if (!consistent(model.mesh)) {
        error = failed + "the importer's result is damaged";
    } else {
        return true;
    }
    model = imported_model{};
    return false;
}
