#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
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


// What the limits leave is read from the process's status text. Where the
// text does not tell the use of a limit that is set (the file could not be
// read, or its line is missing or unreadable), nothing is left under that
// limit: the run then works on one thread, one piece at a time, rather than
// count the whole limit as free.
TEST(Cpu, MemoryLeftIsCountedFromTheStatusTextAndNothingWhereItIsNotKnown) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    const std::string status =
        "Name:\trododiru\nVmPeak:\t  900000 kB\nVmSize:\t   40960 kB\nVmLck:\t       0 kB\n"
        "VmData:\t   10240 kB\nVmStk:\t     132 kB\nThreads:\t1\n";
    const std::string onlySize = "VmSize:\t   40960 kB\nThreads:\t1\n";
    struct Case {
        const char* name;
        std::optional<std::size_t> addressSpace;
        std::optional<std::size_t> data;
        std::string text;
        std::optional<std::size_t> left;
    };
    const Case cases[] = {
        {"no limit", std::nullopt, std::nullopt, status, std::nullopt},
        {"no limit, no text", std::nullopt, std::nullopt, "", std::nullopt},
        {"address space", 100 * MIB, std::nullopt, status, 60 * MIB},
        {"data", std::nullopt, 100 * MIB, status, 90 * MIB},
        {"both: the lesser", 100 * MIB, 60 * MIB, status, 50 * MIB},
        {"use above the limit", 30 * MIB, std::nullopt, status, 0},
        {"address space, no text", 100 * MIB, std::nullopt, "", 0},
        {"data, no text", std::nullopt, 100 * MIB, "", 0},
        {"data, its line missing", 100 * MIB, 100 * MIB, onlySize, 0},
        {"address space, its line cut short", 100 * MIB, std::nullopt, "VmSize:\t   409", 0},
        {"address space, no number", 100 * MIB, std::nullopt, "VmSize:\t kB\n", 0},
        {"address space, another line's name only begins the same", 100 * MIB, std::nullopt, "VmSizeMax:\t 1 kB\n", 0},
        {"a number too large", 100 * MIB, std::nullopt, "VmSize:\t 99999999999999999999999 kB\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(memoryLeftGiven(c.addressSpace, c.data, c.text), c.left) << c.name;
    }
}

}  // namespace
}  // namespace ziredoro::platform
