// A piece of work that runs out of memory beside others is done again alone:
// after the pieces in flight have ended, with no other piece started
// meanwhile, its own parts one at a time on its thread; at most once, and
// only for running out of memory. The test program runs without a memory
// limit, so its pool has threads of its own and pieces have company.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/coroutines/DoneAlone.h"
#include "common/coroutines/MapAsync.h"
#include "common/exceptions/IOException.h"

namespace ziredoro::common::coroutines {
namespace {

// A flag one thread raises and others wait for.
class Event {
public:
    void raise() {
        {
            const std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return raised_; });
    }
    bool raised() {
        const std::lock_guard lock(mutex_);
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

bool never(int) { return false; }

TEST(DoneAloneTest, APieceThatRunsOutOfMemoryBesideOthersIsDoneAgainAloneOnceTheyHaveEnded) {
    ASSERT_TRUE(mayHaveCompany());
    constexpr int PIECES = 12;
    constexpr int FAILING = 5;
    Event companionInFlight;
    Event failedBeside;
    Event companionEnded;
    std::atomic<int> inFlight{0};
    std::atomic<bool> aloneRunning{false};
    std::atomic<int> startedWhileAlone{0};
    std::atomic<int> failingAttempts{0};
    int inFlightWhenAlone = -1;
    bool companionEndedFirst = false;
    bool workingAloneThen = false;
    std::vector<int> pieces(PIECES);
    std::iota(pieces.begin(), pieces.end(), 0);
    const std::vector<int> results = mapAsync(pieces, [&](int piece) {
        return doneAgainAloneIfOutOfMemory(
            [&] {
                if (aloneRunning.load()) ++startedWhileAlone;
                ++inFlight;
                if (piece == 0) {
                    // In flight when the other piece fails, and for a while
                    // after: it is let end before that one is done again.
                    companionInFlight.raise();
                    failedBeside.wait();
                    companionEnded.raise();
                } else if (piece == FAILING) {
                    if (++failingAttempts == 1) {
                        companionInFlight.wait();
                        failedBeside.raise();
                        --inFlight;
                        throw std::bad_alloc();
                    }
                    aloneRunning = true;
                    inFlightWhenAlone = inFlight.load();
                    companionEndedFirst = companionEnded.raised();
                    workingAloneThen = platform::workingAlone();
                    aloneRunning = false;
                }
                --inFlight;
                return piece * 10;
            },
            never);
    });
    std::vector<int> expected(PIECES);
    for (int i = 0; i < PIECES; ++i) expected[static_cast<std::size_t>(i)] = i * 10;
    EXPECT_EQ(results, expected);
    EXPECT_EQ(failingAttempts.load(), 2);
    EXPECT_EQ(inFlightWhenAlone, 1) << "other pieces were in flight while one was done alone";
    EXPECT_TRUE(companionEndedFirst) << "a piece in flight was not let end first";
    EXPECT_TRUE(workingAloneThen);
    EXPECT_EQ(startedWhileAlone.load(), 0);
}

// Done again at most once: a piece that runs out of memory alone too is
// answered with that second failure or result.
TEST(DoneAloneTest, APieceIsDoneAgainAtMostOnceAndOnlyForRunningOutOfMemory) {
    struct Case {
        const char* what;
        std::function<int(int attempt)> attempt;
        int attempts;
        bool throws;
        int answer;
    };
    const Case cases[] = {
        {"out of memory twice", [](int) -> int { throw std::bad_alloc(); }, 2, true, 0},
        {"out of memory by its result twice", [](int attempt) { return -attempt; }, 2, false, -2},
        {"out of memory once", [](int attempt) { return attempt == 1 ? -1 : 7; }, 2, false, 7},
        {"another failure", [](int) -> int { throw std::runtime_error("damaged"); }, 1, true, 0},
        {"no failure", [](int) { return 3; }, 1, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int attempts = 0;
        int answer = 0;
        bool threw = false;
        try {
            answer = runOnPool([&] {
                return doneAgainAloneIfOutOfMemory([&] { return c.attempt(++attempts); },
                                                   [](int result) { return result < 0; });
            });
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(threw, c.throws);
        if (!c.throws) {
            EXPECT_EQ(answer, c.answer);
        }
    }
}

// Whether a first attempt may be done again is known inside it, so that it
// can keep its failure to itself; the attempt done alone reports.
TEST(DoneAloneTest, OnlyTheFirstAttemptMayBeDoneAgain) {
    std::vector<bool> seen;
    runOnPool([&] {
        return doneAgainAloneIfOutOfMemory(
            [&] {
                seen.push_back(mayBeDoneAgainAlone());
                return static_cast<int>(seen.size());
            },
            [](int attempt) { return attempt == 1; });
    });
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(mayBeDoneAgainAlone());
}

TEST(DoneAloneTest, PartsOfAPieceDoneAloneRunOneAfterAnotherOnItsThread) {
    runOnPool([] {
        const Alone alone;
        EXPECT_TRUE(platform::workingAlone());
        EXPECT_EQ(backgroundThreadCount(), 1);
        EXPECT_EQ(addPoolThreads(4), 0);
        EXPECT_FALSE(mayHaveCompany());
        const std::thread::id self = std::this_thread::get_id();
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::vector<int> parts(32);
        std::iota(parts.begin(), parts.end(), 0);
        const std::vector<bool> here = mapAsync(parts, [&](int) {
            most = std::max(most.load(), ++running);
            const bool onItsThread = std::this_thread::get_id() == self;
            --running;
            return onItsThread;
        });
        EXPECT_EQ(here, std::vector<bool>(parts.size(), true));
        EXPECT_EQ(most.load(), 1);
        // The first failing part ends the rest.
        int ran = 0;
        EXPECT_THROW(mapAsync(parts,
                              [&](int part) {
                                  ++ran;
                                  if (part == 3) throw std::runtime_error("part");
                                  return part;
                              }),
                     std::runtime_error);
        EXPECT_EQ(ran, 4);
    });
    EXPECT_FALSE(platform::workingAlone());
}

TEST(DoneAloneTest, RunningOutOfMemoryIsToldFromOtherFailures) {
    const auto thrown = [](auto&& raise) {
        try {
            raise();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    struct Case {
        const char* what;
        std::exception_ptr failure;
        bool outOfMemory;
    };
    const Case cases[] = {
        {"a failed allocation", thrown([] { throw std::bad_alloc(); }), true},
        {"a message that says so",
         thrown([] { throw exceptions::IOException(std::string("Failed writing image 3; Error: out of memory")); }), true},
        {"a failed call's reason", thrown([] {
             throw exceptions::IOException(std::string("Could not write all bytes to /out/walker.c16; ") +
                                           std::strerror(ENOMEM));
         }),
         true},
        {"a cause that ran out of memory",
         thrown([] { throw exceptions::IOException(std::string("Failed to read"), std::make_exception_ptr(std::bad_alloc())); }),
         true},
        {"a damaged file", thrown([] { throw exceptions::IOException(std::string("Not enough bytes")); }), false},
        {"another reason", thrown([] { throw exceptions::IOException(std::string("Failed; No space left on device")); }),
         false},
        {"no failure", std::exception_ptr(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ranOutOfMemory(c.failure), c.outOfMemory);
    }
}

}  // namespace
}  // namespace ziredoro::common::coroutines
