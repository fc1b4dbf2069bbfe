/*
 * Gives the tests one folder of their own and the small file and shell helpers they share. The
 * first call of scratch_dir makes the folder, scratch_path builds names below it, and it goes when
 * the process that made it exits. Test inputs come from a compiled-in data path or from an export
 * folder that is looked up once. Commands run through the shell, so paths enter them by way of
 * quoted.
 */
#include "tests/test_files.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Removed when the process that made it ends; a death test's child, which ends through exit() as a
// fork of that process, leaves it to its parent.
struct scratch_folder {
    std::string path;
    pid_t owner = getpid();
    scratch_folder()
    {
        char name[] = "/tmp/shimmerpool-test-XXXXXX";
        const char *made = mkdtemp(name);
        // mkdtemp returns null on failure; the empty path then keeps the destructor from removing
        // anything and makes scratch_dir fall back to /tmp.
        path = made ? made : "";
    }
    ~scratch_folder()
    {
        std::error_code ec;
        if (!path.empty() && getpid() == owner)
            std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string &scratch_dir()
{
    static const scratch_folder folder;
    static const std::string dir = folder.path.empty() ? "/tmp" : folder.path;
    return dir;
}

std::string scratch_path(const std::string &name) { return scratch_dir() + "/" + name; }

void write_bytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string &word)
{
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string read_text(const std::string &path)
{
    const std::vector<unsigned char> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

int run_command(const std::string &command)
{
    const int status = system(command.c_str());
    // A shell ended by a signal, or a child process that could not be made, gives -1, which no
    // exit status equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string test_data(const std::string &name) { return std::string(SHIMMERPOOL_TEST_DATA) + "/" + name; }

const std::string &real_exports()
{
    static const std::string dir = [] {
        const char *named = getenv("SHIMMERPOOL_TESTDATA");
        const std::string d = named && *named ? named : SHIMMERPOOL_DEFAULT_TESTDATA;
        std::error_code ec;
        return std::filesystem::is_directory(d, ec) ? std::filesystem::absolute(d, ec).string() : std::string();
    }();
    return dir;
}

std::string real_export(const std::string &name) { return real_exports() + "/" + name; }

bool poll_until(const std::function<bool()> &done, int bound_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    // done is asked before the clock is read, so it is tried at least once even with a bound of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}
