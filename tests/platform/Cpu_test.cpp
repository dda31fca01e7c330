#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cpu/Cpu.h"

namespace ziredoro::platform {
namespace {

std::vector<int> processorsOfThisThread() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> processors;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) processors.push_back(i);
    return processors;
}

// The count follows the affinity mask, as taskset narrows it, not the
// number of processors the machine has.
TEST(Cpu, UsableProcessorsAreThoseOfTheAffinityMask) {
    const std::vector<int> all = processorsOfThisThread();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(usableProcessorCount(), static_cast<int>(all.size()));
    for (std::size_t keep = 1; keep <= std::min<std::size_t>(3, all.size()); ++keep) {
        int seen = 0;
        // A thread of its own, so the test's other threads keep their mask.
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < keep; ++i) CPU_SET(all[i], &set);
            ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
            seen = usableProcessorCount();
        }).join();
        EXPECT_EQ(seen, static_cast<int>(keep));
    }
}

TEST(Cpu, AStartedThreadRunsItsBodyOnTheStackAskedFor) {
    for (const std::size_t asked : {std::size_t{1} << 20, std::size_t{6} << 20}) {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::size_t stack = 0;
        std::thread::id runner;
        ASSERT_TRUE(startDetachedThread(
            [&] {
                pthread_attr_t attributes;
                ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
                ::pthread_attr_getstacksize(&attributes, &stack);
                ::pthread_attr_destroy(&attributes);
                std::lock_guard lock(mutex);
                runner = std::this_thread::get_id();
                done = true;
                ended.notify_all();
            },
            asked));
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return done; });
        EXPECT_NE(runner, std::this_thread::get_id());
        EXPECT_GE(stack, asked);
    }
}

}  // namespace
}  // namespace ziredoro::platform
