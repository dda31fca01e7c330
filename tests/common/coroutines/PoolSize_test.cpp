// The worker pool's size follows the processors the process may run on (its
// CPU affinity mask), not the processors the machine has: a run pinned to
// one core gets a pool of two threads, not one per processor fighting for it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "common/coroutines/MapAsync.h"
#include "support/RunProcess.h"

namespace {

// Set in the environment of the fresh process the test starts: there the
// test only reports the pool's size as that process sees it.
constexpr const char* REPORT = "RODODIRU_TEST_REPORT_POOL_SIZE";

}  // namespace

TEST(PoolSize, SizedByTheAffinityMask) {
    if (std::getenv(REPORT) != nullptr) {
        std::cout << "pool " << ziredoro::common::coroutines::backgroundThreadCount() << "\n";
        return;
    }
    struct Case {
        std::string cpus;
        unsigned needed;  // processors the machine must have
        std::string expected;
    };
    // A pool has at least two threads.
    const Case cases[] = {{"0", 1, "pool 2"}, {"0,1", 2, "pool 2"}, {"0-2", 3, "pool 3"}};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpus);
        if (std::thread::hardware_concurrency() < c.needed) continue;
        ziredoro::test::ProcessOptions options;
        // The child is this test program, started afresh under the mask with
        // this test alone, which then only reports.
        options.program = "/usr/bin/taskset";
        options.arguments = {"-c", c.cpus, self, "--gtest_filter=PoolSize.SizedByTheAffinityMask"};
        options.environment = {{REPORT, "1"}};
        const ziredoro::test::ProcessResult r = ziredoro::test::runProcess(options);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_TRUE(ziredoro::test::hasLine(ziredoro::test::splitLines(r.out), c.expected)) << r.out;
    }
}
