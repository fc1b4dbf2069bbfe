#include "convert/isolated_import.h"

#include "base/byte_sizes.h"
#include "base/tool_name.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <assimp/Importer.hpp>

extern char **environ;

namespace shimmerpool {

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

long long import_seconds_for(const std::string &path, const import_limits &limits)
{
    if (limits.seconds > 0)
        return limits.seconds;
    struct stat st{};
    // In proportion to the size, to the nearest second: a file of 73 bytes has the base, not a megabyte's more.
    const double mb = stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) / bytes_per_mb : 0;
    return std::min(import_base_seconds + std::llround(static_cast<double>(import_seconds_per_mb) * mb), 86400LL);
}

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

bool put_message(int fd, const model_message &m)
{
    return put_text(fd, m.before) && put_text(fd, m.said) && put_text(fd, m.after) && put_count(fd, static_cast<uint64_t>(m.hint));
}

// The child is this program again, started afresh: after a fork in a process that has threads (the
// tool's signal watcher), only an exec is safe; an allocator lock another thread held at the fork would
// stay locked in the child for ever. The environment names the parent whose import's child the program
// is (so that no stray setting makes a run one), its arguments what to read; the mesh goes to
// descriptor 3, the importer's own messages to the parent through standard error.
const char *const child_marker = "SHIMMERPOOL_IMPORT_CHILD";
const int child_fd = 3;
// The program, the file, the face limit, the detail's faces, the memory limit, whether a package's colours
// are read; then the allowed folders.
const int child_arguments = 6;

// The child's memory limit and file, for the out-of-memory handler.
long long child_memory_mb = 0;
const char *child_path = "";
std::string child_out_of_memory;
bool child_said_colours = false;  // the answer's first word, whether the package's colours give some  // "cannot read model PATH: the importer asked for more than "

// The address space in use, in MB, from the kernel; -1 when it can't say.
long long address_space_mb()
{
    char text[64] = "";
    const int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0)
        return -1;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    return mb_needed(static_cast<double>(atoll(text) * sysconf(_SC_PAGESIZE)));
}

// A failed allocation while three quarters of the limit are free asked for more than all of it at
// once (a vector that doubles fails with a third in use at least): a size
// read from a damaged file, not a model too large. Nothing here allocates.
void on_out_of_memory()
{
    const long long used = address_space_mb();
    if (used >= 0 && child_memory_mb > 0 && used < child_memory_mb / 4) {
        // The path's part of the message was made before the import, whatever its length; only the number
        // is formatted here.
        char number[48];
        const int n = snprintf(number, sizeof number, "%lld MB at once", child_memory_mb - used);
        // A refusal: its text in one piece, no importer's words, nothing after, no hint; after the word on
        // the package's colours, which the answer starts with.
        if (!child_said_colours)
            put_count(child_fd, 0);
        if (n > 0 && put_count(child_fd, 0) && put_count(child_fd, child_out_of_memory.size() + static_cast<uint64_t>(n)) &&
            put(child_fd, child_out_of_memory.data(), child_out_of_memory.size()) && put(child_fd, number, static_cast<size_t>(n)))
            put_count(child_fd, 0) && put_count(child_fd, 0) && put_count(child_fd, 0);
    }
    _exit(out_of_memory_status);
}

[[noreturn]] void run_child(const import_request &request)
{
    // The crash signals end the child as themselves, not through a sanitizer's handler.
    for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        signal(s, SIG_DFL);
    std::set_new_handler(on_out_of_memory);
    const int fd = child_fd;
    imported_model model;
    // Never destroyed: some importers' scenes crash in their destructor once the mesh is complete, and the
    // child ends as soon as the mesh is sent.
    Assimp::Importer *importer = new Assimp::Importer;
    // Said first, so that the parent knows of a crash after it whether the colours were worth reading.
    package_model *package = request.package_colours ? new package_model : nullptr;
    if (package)
        read_package_colours(request.path, *package);
    if (!put_count(fd, package && has_colours(*package)))
        _exit(1);
    child_said_colours = true;
    try {
        model = import_model(request, *importer, package);
    } catch (const model_failure &e) {
        const bool sent = put_count(fd, 0) && put_message(fd, e.message);
        _exit(sent ? 0 : 1);
    }
    const tri_mesh &m = model.mesh;
    bool sent = put_count(fd, 1) && put_count(fd, static_cast<uint64_t>(static_cast<int64_t>(model.up))) &&
                put_count(fd, static_cast<uint64_t>(static_cast<int64_t>(model.front)));
    for (unsigned parts : model.parts)
        sent = sent && put_count(fd, parts);
    sent = sent && put_count(fd, model.detail_faces);
    sent = sent && put_count(fd, model.warnings.size());
    for (const model_message &w : model.warnings)
        sent = sent && put_message(fd, w);
    sent = sent && put_array(fd, m.positions) && put_array(fd, m.normals) && put_array(fd, m.colours) && put_array(fd, m.faces);
    _exit(sent ? 0 : 1);
}

// ---- the parent's side: reads until the child's deadline

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum class got { all, ended, late };

// The importer's own messages, as the child wrote them; only the last lines are kept.
const size_t kept_message_bytes = 8192;

struct reader {
    int fd;
    int messages_fd;  // the child's standard error; -1 once it is closed
    double deadline;
    std::string messages;
    got state = got::all;

    void take_messages()
    {
        char block[4096];
        const ssize_t n = read(messages_fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            close(messages_fd);
            messages_fd = -1;
            return;
        }
        messages.append(block, static_cast<size_t>(n));
        if (messages.size() > 2 * kept_message_bytes)
            messages.erase(0, messages.size() - kept_message_bytes);
    }
    // Waits for the result's descriptor, reading the messages as they come; false when it is late.
    bool wait_for_result()
    {
        for (;;) {
            const double left = deadline - now();
            if (left <= 0)
                return false;
            pollfd pfd[2] = {{fd, POLLIN, 0}, {messages_fd, POLLIN, 0}};
            const int ready = poll(pfd, messages_fd >= 0 ? 2 : 1, static_cast<int>(left * 1000) + 1);
            if (ready <= 0)
                continue;
            if (messages_fd >= 0 && pfd[1].revents)
                take_messages();
            if (pfd[0].revents)
                return true;
        }
    }
    // The rest of the messages once the result is in or the child has ended; the child's end closes them.
    void drain_messages(double until)
    {
        while (messages_fd >= 0 && now() < until) {
            pollfd pfd{messages_fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>((until - now()) * 1000) + 1) > 0)
                take_messages();
        }
        if (messages_fd >= 0)
            close(messages_fd);
        messages_fd = -1;
    }

    bool take(void *data, size_t size)
    {
        char *p = static_cast<char *>(data);
        while (size > 0 && state == got::all) {
            if (!wait_for_result()) {
                state = got::late;
                break;
            }
            const ssize_t n = read(fd, p, size);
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
    bool message(model_message &m)
    {
        uint64_t hint = 0;
        if (!text(m.before) || !text(m.said) || !text(m.after) || !count(hint, static_cast<uint64_t>(model_hint::allow_folder)))
            return false;
        m.hint = static_cast<model_hint>(hint);
        return true;
    }
    bool axis(int &a)
    {
        uint64_t n = 0;
        if (!take(&n, sizeof n))
            return false;
        a = static_cast<int>(static_cast<int64_t>(n));
        if (a < -3 || a > 3)
            state = got::ended;
        return state == got::all;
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

// The child's refusal, as import_model threw it.
struct refusal {
    bool given = false;
    model_message message;
};

// True once the child's answer is whole: a mesh, or the reason it has none (in refused).
bool receive(reader &in, uint64_t bytes, imported_model &model, refusal &refused, uint64_t &coloured)
{
    uint64_t ok = 0;
    if (!in.count(coloured, 1) || !in.count(ok, 1))
        return false;
    if (!ok) {
        refused.given = in.message(refused.message);
        return refused.given;
    }
    if (!in.axis(model.up) || !in.axis(model.front))
        return false;
    for (unsigned &parts : model.parts) {
        uint64_t n = 0;
        if (!in.count(n, UINT32_MAX))
            return false;
        parts = static_cast<unsigned>(n);
    }
    uint64_t warnings = 0;
    if (!in.count(model.detail_faces, bytes) || !in.count(warnings, 1 << 16))
        return false;
    model.warnings.resize(warnings);
    for (model_message &w : model.warnings)
        if (!in.message(w))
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

// The last line the importer printed; "" when it printed none.
std::string last_message(const std::string &messages)
{
    const size_t end = messages.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return "";
    const size_t start = messages.find_last_of('\n', end);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return messages.substr(from, end + 1 - from);
}

} // namespace

void serve_import_child(int argc, char **argv)
{
    const char *marker = getenv(child_marker);
    if (!marker || argc < child_arguments || std::to_string(getppid()) != marker)
        return;
    import_request request;
    request.path = argv[1];
    request.max_faces = atoll(argv[2]);
    request.detail_faces = atoll(argv[3]);
    child_memory_mb = atoll(argv[4]);
    request.package_colours = std::string(argv[5]) == "1";
    request.allowed_folders.assign(argv + child_arguments, argv + argc);
    child_path = argv[1];
    child_out_of_memory = std::string("cannot read model ") + child_path + ": the importer asked for more than ";
    run_child(request);
}

namespace {

// The importer crashed (a signal, not the time bound); coloured: after the package's colours were read
// and found to give some.
struct import_crash : model_failure {
    bool coloured;
    import_crash(const model_message &m, bool package_coloured) : model_failure(m), coloured(package_coloured) {}
};

imported_model import_once(const import_request &request, const import_limits &limits)
{
    const std::string &path = request.path;
    const std::string failed = "cannot read model " + path + ": ";
    const long long seconds = import_seconds_for(path, limits);
    int fds[2], message_fds[2];
    auto refuse = [](const std::string &before, const std::string &said = "") {
        return said.empty() ? model_failure({before, "", ""}) : model_failure({before + ": ", said, ""});
    };
    if (pipe(fds) != 0)
        throw refuse(failed + std::strerror(errno));
    if (pipe(message_fds) != 0) {
        const int e = errno;
        close(fds[0]), close(fds[1]);
        throw refuse(failed + std::strerror(e));
    }
    // Everything the child needs is made before the fork: after it, the child only calls the system.
    const std::string faces = std::to_string(request.max_faces), detail = std::to_string(request.detail_faces),
                      memory = std::to_string(import_memory_limited ? limits.memory_mb : 0),
                      marker = std::string(child_marker) + "=" + std::to_string(getpid());
    std::vector<char *> argv = {const_cast<char *>(tool_name), const_cast<char *>(path.c_str()),
                                const_cast<char *>(faces.c_str()), const_cast<char *>(detail.c_str()), const_cast<char *>(memory.c_str()),
                                const_cast<char *>(request.package_colours ? "1" : "0")};
    for (const std::string &folder : request.allowed_folders)
        argv.push_back(const_cast<char *>(folder.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, marker.c_str(), strlen(child_marker) + 1) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char *>(marker.c_str()));
    env.push_back(nullptr);
    const rlim_t cpu_seconds = static_cast<rlim_t>(seconds), bytes = static_cast<rlim_t>(limits.memory_mb * bytes_per_mb);
    const rlimit cpu_limit{cpu_seconds, cpu_seconds + 1}, memory_limit{bytes, bytes};
    fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(fds[0]), close(fds[1]), close(message_fds[0]), close(message_fds[1]);
        throw refuse(failed + std::strerror(e));
    }
    if (child == 0) {
        // A tool that ends (a stop signal, a kill) takes its import with it; the stop signals stay blocked
        // here as the tool blocks them, so that they reach the tool's own taking back.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent || dup2(fds[1], child_fd) < 0 || dup2(message_fds[1], STDERR_FILENO) < 0)
            _exit(1);
        closefrom(child_fd + 1);
        // Some importers print as they read; the tool's output is its own.
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0)
            dup2(null_fd, STDOUT_FILENO), dup2(null_fd, STDIN_FILENO);
        setrlimit(RLIMIT_CPU, &cpu_limit);
        if (import_memory_limited)
            setrlimit(RLIMIT_AS, &memory_limit);
        execve("/proc/self/exe", argv.data(), env.data());
        _exit(127);
    }
    close(fds[1]), close(message_fds[1]);
    reader in{fds[0], message_fds[0], now() + static_cast<double>(seconds), "", got::all};
    imported_model model;
    refusal refused;
    uint64_t coloured = 0;
    const bool received = receive(in, static_cast<uint64_t>(limits.memory_mb * bytes_per_mb), model, refused, coloured);
    // A whole answer is taken as it is: what the child does after (a destructor that crashes) is no
    // concern of the tool's.
    const bool whole = received && (refused.given || consistent(model.mesh));
    if (in.state == got::late || whole)
        kill(child, SIGKILL);
    close(fds[0]);
    in.drain_messages(whole ? now() : now() + 1);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // A sanitizer's report on the importer's side is the build's own finding, not the importer's words.
    if (!import_memory_limited && (in.messages.find("runtime error:") != std::string::npos ||
                                   in.messages.find("ERROR: AddressSanitizer") != std::string::npos))
        fputs(in.messages.c_str(), stderr);
    const std::string said = last_message(in.messages);
    if (whole && !refused.given)
        return model;
    if (whole)
        throw model_failure(refused.message);
    if (in.state == got::late ||
        (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL && cpu >= static_cast<double>(seconds)))))
        throw refuse(failed + "the importer took longer than " + std::to_string(seconds) + " s");
    if (WIFSIGNALED(status))
        throw import_crash(refuse(failed + "the importer crashed (signal " + std::to_string(WTERMSIG(status)) + ")", said).message, coloured);
    if (WIFEXITED(status) && WEXITSTATUS(status) == out_of_memory_status)
        throw refuse(failed + "the importer ran out of memory (limit " + std::to_string(limits.memory_mb) + " MB)");
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw refuse(failed + "the importer ended without a result (status " + std::to_string(WEXITSTATUS(status)) + ")", said);
    throw refuse(failed + "the importer's result is damaged");
}

} // namespace

imported_model import_isolated(const import_request &request, const import_limits &limits)
{
    bool coloured = false;
    try {
        return import_once(request, limits);
    } catch (const import_crash &e) {
        // A package the importer still crashes on with the colours read is read again without them: the guard
        // from before read_scene took out the images the 3MF reader frees, kept for crashes not yet seen.
        if (!request.package_colours || !is_3mf(request.path))
            throw;
        coloured = e.coloured;
    }
    import_request plain = request;
    plain.package_colours = false;
    imported_model model = import_once(plain, limits);
    if (coloured)
        model.warnings.push_back({"model " + request.path + ": read without its package's colours, as the importer crashed with them", "", ""});
    return model;
}

} // namespace shimmerpool
