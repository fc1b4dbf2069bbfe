// Work over many frames on several threads, for the frames and their files alike.
#pragma once
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace shimmerpool {

// The parallel-frames helper: each(frame, work) once for every frame, on `threads` threads (the caller's
// among them), each with its own work from make_work(). A thread that fails (out of memory, or its frame
// cannot be made) stops the others; its exception goes on from the caller's thread.
template <typename Make, typename Each> void parallel_frames(int frames, unsigned threads, Make make_work, Each each)
{
    if (frames <= 0)
        return;
    threads = std::min(threads, static_cast<unsigned>(frames));
    std::atomic<int> next(0);
    std::atomic<bool> stop(false);
    std::exception_ptr first;
    std::mutex first_lock;
    auto run = [&] {
        try {
            auto work = make_work();
            for (int f = next++; f < frames && !stop; f = next++)
                each(f, *work);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(first_lock);
            if (!first)
                first = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; t++)
            pool.emplace_back(run);
    } catch (...) {
        stop = true;
        for (std::thread &th : pool)
            th.join();
        throw;
    }
    run();
    for (std::thread &th : pool)
        th.join();
    if (first)
        std::rethrow_exception(first);
}

} // namespace shimmerpool
