// The page runs the caustic maker in one worker, on one thread: the processors the maker may use are the
// one it runs on. Emscripten's C library declares these two but does not define them.
#include <sched.h>

#include <cstring>

extern "C" int sched_getaffinity(pid_t, size_t size, cpu_set_t *set)
{
    std::memset(set, 0, size);
    reinterpret_cast<unsigned char *>(set)[0] = 1;
    return 0;
}

extern "C" int __sched_cpucount(size_t size, const cpu_set_t *set)
{
    int count = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(set);
    for (size_t k = 0; k < size; k++)
        for (unsigned b = bytes[k]; b; b &= b - 1)
            count++;
    return count;
}
