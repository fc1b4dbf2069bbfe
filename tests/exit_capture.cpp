#include "tests/exit_capture.h"

#include "tests/test_files.h"

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

std::string stdout_of_exit(const std::function<void()> &run, int status, const testing::Matcher<const std::string &> &err)
{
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

void limit_address_space(unsigned long long bytes)
{
#ifdef __SANITIZE_ADDRESS__
    (void)bytes;
#else
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
#endif
}
