/*
 * Runs code that ends the process inside a gtest death-test child and hands its standard output
 * back through a scratch file. The child alone redirects stdout; the parent reads the file once
 * EXPECT_EXIT has checked status and error text. The address limit belongs inside such a child,
 * since nothing here lifts it again.
 */
#include "tests/exit_capture.h"

#include "tests/test_files.h"

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

std::string stdout_of_exit(const std::function<void()> &run, int status, const testing::Matcher<const std::string &> &err)
{
    // Numbers the files, so that a later call in the same process does not overwrite an earlier
    // one's output.
    static int count = 0;
    const std::string out = scratch_path("stdout-" + std::to_string(count++) + ".txt");
    EXPECT_EXIT(
        {
            if (!freopen(out.c_str(), "w", stdout))
                _exit(3);
            run();
            fflush(stdout);
            _exit(0);
        },
        testing::ExitedWithCode(status), err);
    const std::vector<unsigned char> text = read_bytes(out);
    return std::string(text.begin(), text.end());
}

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer maps terabytes of its own, so the limit would stop it rather than the allocation;
// its allocator calls this hook on every allocation instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
namespace {
unsigned long long largest_allowed;
void on_allocation(const volatile void *, size_t size)
{
    if (size > largest_allowed) {
        // Built on the stack and sent with write, since allocating here would enter this hook
        // again.
        char line[96];
        const int n = snprintf(line, sizeof line, "allocation of %zu bytes past the %llu-byte limit\n", size, largest_allowed);
        if (write(2, line, static_cast<size_t>(n)) < 0)
            _exit(98);
        _exit(99);
    }
}
void on_release(const volatile void *) {}
} // namespace
#endif

void limit_address_space(unsigned long long bytes)
{
#ifdef __SANITIZE_ADDRESS__
    // Set before the hooks go in: with the limit still 0, the first allocation of any size would
    // end the process.
    largest_allowed = bytes;
    __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release);
#else
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
}
