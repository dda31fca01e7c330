#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Exit.h"
#include "common/exceptions/IOException.h"
#include "support/Child.h"
#include "support/LogCapture.h"

using namespace ziredoro::app;

namespace {

struct ChildResult {
    int status = -1;  // exit status, -1 when the child did not exit normally
    std::string output;
};

// Runs `body` in a forked child with standard output on a pipe; the body is
// expected to end the process itself.
ChildResult runChild(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ziredoro::test::forkWithStdout(fds[0], fds[1], body);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    return result;
}

// Runs `body` in a forked child whose standard output is a pipe nobody reads
// (its read end is closed before the child starts); returns how the child
// ended: its exit status, or -1 when a signal ended it.
int runChildWithClosedStdout(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return -2;
    ::close(fds[0]);
    const pid_t pid = ziredoro::test::forkWithStdout(-1, fds[1], body);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Catches the exit request a call throws.
template <typename Request, typename F>
Request requestOf(F&& call) {
    try {
        call();
    } catch (const Request& r) {
        return r;
    }
    ADD_FAILURE() << "no request of the expected kind";
    return Request(std::nullopt, -12345);
}

}  // namespace

TEST(Exit, StatusMapping) {
    const std::vector<std::pair<int, int>> cases = {{0, 0},    {1, 1},    {127, 127}, {255, 255},  {256, 1},
                                                    {1001, 1}, {1008, 1}, {3004, 1},  {5000, 1},   {-1, 1},
                                                    {-255, 1}, {INT_MIN, 1}, {INT_MAX, 1}};
    for (const auto& [code, status] : cases) EXPECT_EQ(exitStatusFor(code), status) << code;
}

TEST(Exit, OutsideCliModeEveryExitIsARequest) {
    ASSERT_FALSE(mIsCLIPointer.load());
    auto ok = requestOf<AppRequestTerminationOK>([] { exitNative(0); });
    EXPECT_EQ(ok.code(), 0);
    EXPECT_EQ(ok.message(), std::nullopt);
    EXPECT_STREQ(ok.className(), "AppRequestTerminationOK");

    auto error = requestOf<AppRequestTerminationError>([] { exitNative(3); });
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.message(), std::nullopt);
    EXPECT_STREQ(error.className(), "AppRequestTerminationError");

    error = requestOf<AppRequestTerminationError>([] { exitNativeWithError(1008, "Error 1008: no such file"); });
    EXPECT_EQ(error.code(), 1008);
    EXPECT_EQ(error.message(), "Error 1008: no such file");

    error = requestOf<AppRequestTerminationError>(
        [] { exitNativeWithError(5000, [] { return std::string("built"); }); });
    EXPECT_EQ(error.code(), 5000);
    EXPECT_EQ(error.message(), "built");

    ok = requestOf<AppRequestTerminationOK>([] { exitNativeOk(); });
    EXPECT_EQ(ok.code(), 0);
    EXPECT_EQ(ok.message(), std::nullopt);
    ok = requestOf<AppRequestTerminationOK>([] { exitNativeOk("done"); });
    EXPECT_EQ(ok.message(), "done");

    // Both kinds are exit requests and system exceptions.
    try {
        exitNative(7);
    } catch (const AppRequestTermination& r) {
        EXPECT_EQ(r.code(), 7);
    }
    try {
        exitNative(0);
    } catch (const ziredoro::Exception& e) {
        EXPECT_STREQ(e.className(), "AppRequestTerminationOK");
    }

    // The mapping form throws what the mapping makes.
    try {
        exitNative(4, [](int code) { return ziredoro::common::exceptions::IOException("code " + std::to_string(code)); });
        FAIL();
    } catch (const ziredoro::common::exceptions::IOException& e) {
        EXPECT_EQ(e.message(), "code 4");
    }
}

TEST(Exit, NothingIsPrintedOutsideCliMode) {
    ziredoro::test::LogCapture log;
    EXPECT_THROW(exitNativeOk("bye"), AppRequestTerminationOK);
    EXPECT_THROW(exitNativeWithError(2, "bad"), AppRequestTerminationError);
    EXPECT_EQ(log.text, "");
}

TEST(Exit, CliModeEndsTheProcessWithTheMappedStatus) {
    // An error request above 255: its message as one line, status 1.
    auto r = runChild([] {
        mIsCLIPointer = true;
        exitNativeWithError(1008, "Error 1008: Failed to read file");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Error 1008: Failed to read file\n");

    r = runChild([] {
        mIsCLIPointer = true;
        exitNativeWithError(127, [] { return std::string("usage"); });
    });
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.output, "usage\n");

    r = runChild([] {
        mIsCLIPointer = true;
        exitNativeOk();
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");

    r = runChild([] {
        mIsCLIPointer = true;
        exitNativeOk("finished");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "finished\n");

    r = runChild([] {
        mIsCLIPointer = true;
        exitNative(-3);
    });
    EXPECT_EQ(r.status, 1);

    // Always ends, whatever the flag.
    r = runChild([] { exitNativeInternal(42); });
    EXPECT_EQ(r.status, 42);
}

// With nobody reading standard output, the message and the buffered text are
// lost, but the process still ends with the status asked for.
TEST(Exit, AClosedStandardOutputDoesNotChangeTheStatus) {
    EXPECT_EQ(runChildWithClosedStdout([] {
                  mIsCLIPointer = true;
                  std::fputs("buffered", stdout);
                  exitNativeWithError(3, "Error 3: nobody reads this");
              }),
              3);
    EXPECT_EQ(runChildWithClosedStdout([] {
                  std::fputs("buffered", stdout);
                  exitNativeInternal(0);
              }),
              0);
}

TEST(Exit, AFailingMessageFunctionEndsNothing) {
    const auto r = runChild([] {
        mIsCLIPointer = true;
        try {
            exitNativeWithError(1, []() -> std::string { throw std::runtime_error("no message"); });
        } catch (const std::runtime_error&) {
            std::fputs("caught", stdout);
            std::fflush(stdout);
            std::_Exit(5);
        }
    });
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.output, "caught");
}

TEST(Exit, FromAWorkerThreadFlushesAndSkipsStaticDestructors) {
    const auto r = runChild([] {
        mIsCLIPointer = true;
        // Buffered (standard output is a pipe) until the exit flushes it.
        std::fputs("pending ", stdout);
        struct Guard {
            ~Guard() { std::fputs("destructor ran", stdout); }
        };
        static Guard guard;
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            while (!stop.load()) std::this_thread::yield();
        });
        std::thread worker([] { exitNativeWithError(3001, "Error 3001: worker failed"); });
        worker.join();
        stop = true;
        busy.join();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "pending Error 3001: worker failed\n");
}

TEST(Exit, ApplicationPathIsTheRunningExecutable) {
    const auto& first = applicationPath();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(std::filesystem::path(*first).is_absolute());
    EXPECT_EQ(std::filesystem::canonical("/proc/self/exe"), std::filesystem::path(*first));
    EXPECT_EQ(&applicationPath(), &first);  // computed once
}
