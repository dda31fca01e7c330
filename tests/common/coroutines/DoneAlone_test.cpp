// A piece of work that runs out of memory beside others under a memory
// limit is done again alone: after the pieces in flight have ended, with no
// other piece started meanwhile, its own parts one at a time on its thread;
// at most once, only for running out of memory, and never without a limit.
// The test program's pool is made without a limit, so it has threads of its
// own; the tests that need a limit then set one that refuses nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/coroutines/DoneAlone.h"
#include "common/coroutines/MapAsync.h"
#include "common/exceptions/IOException.h"
#include "common/exceptions/OutOfMemory.h"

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

// The process under a data limit too large to refuse anything, while it
// lives: pieces then have company. The pool is made first, with the threads
// a run without a limit has.
class DoneAloneUnderALimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)backgroundThreadCount();
        ASSERT_EQ(::getrlimit(RLIMIT_DATA, &saved_), 0);
        struct rlimit limited = saved_;
        if (limited.rlim_cur == RLIM_INFINITY) limited.rlim_cur = RLIM_INFINITY - 1;
        ASSERT_EQ(::setrlimit(RLIMIT_DATA, &limited), 0);
        forgetRunningOutOfMemoryAloneForTesting();
        if (!mayHaveCompany()) GTEST_SKIP() << "the pool has no thread of its own on one processor";
    }
    void TearDown() override {
        ::setrlimit(RLIMIT_DATA, &saved_);
        forgetRunningOutOfMemoryAloneForTesting();
        setAloneHeldBackObserverForTesting(nullptr);
        setHeapGivenBackObserverForTesting(nullptr);
    }

private:
    struct rlimit saved_ {};
};

// Without a memory limit what refuses memory refuses a piece alone just the
// same: it is done once, and its failure is the answer.
TEST(DoneAloneTest, WithoutAMemoryLimitNothingIsDoneAgain) {
    struct rlimit data {};
    struct rlimit addressSpace {};
    ASSERT_EQ(::getrlimit(RLIMIT_DATA, &data), 0);
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &addressSpace), 0);
    if (data.rlim_cur != RLIM_INFINITY || addressSpace.rlim_cur != RLIM_INFINITY) {
        GTEST_SKIP() << "the tests run under a memory limit";
    }
    ASSERT_GT(backgroundThreadCount(), 1);
    EXPECT_FALSE(mayHaveCompany());
    int thrown = 0;
    int answered = 0;
    EXPECT_THROW(runOnPool([&] {
                     return doneAgainAloneIfOutOfMemory(
                         std::size_t{100}, [&]() -> int { ++thrown; throw std::bad_alloc(); }, never);
                 }),
                 std::bad_alloc);
    const int answer = runOnPool([&] {
        return doneAgainAloneIfOutOfMemory([&] { return -++answered; }, [](int result) { return result < 0; });
    });
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(answer, -1);
}

// Raised when an Alone waits for pieces in flight (the test seam's
// observer), or when a piece's attempt alone has begun.
Event& companionMayEnd() {
    static Event event;
    return event;
}

// The companion ends only once the failing piece is seen to wait for it, or
// has gone on without waiting: each order of events is forced, so that a
// piece done alone that does not wait for the pieces in flight is caught
// every time, never by the timing of threads.
TEST_F(DoneAloneUnderALimitTest, APieceThatRunsOutOfMemoryBesideOthersIsDoneAgainAloneOnceTheyHaveEnded) {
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
    setAloneHeldBackObserverForTesting([] { companionMayEnd().raise(); });
    std::vector<int> pieces(PIECES);
    std::iota(pieces.begin(), pieces.end(), 0);
    const std::vector<int> results = mapAsync(pieces, [&](int piece) {
        return doneAgainAloneIfOutOfMemory(
            [&] {
                if (aloneRunning.load()) ++startedWhileAlone;
                ++inFlight;
                if (piece == 0) {
                    // In flight when the other piece fails, and after: it is
                    // let end before that one is done again.
                    companionInFlight.raise();
                    failedBeside.wait();
                    companionMayEnd().wait();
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
                    // Only now: a companion still in flight stays so until
                    // it has been seen.
                    companionMayEnd().raise();
                    aloneRunning = false;
                }
                --inFlight;
                return piece * 10;
            },
            never);
    });
    setAloneHeldBackObserverForTesting(nullptr);
    std::vector<int> expected(PIECES);
    for (int i = 0; i < PIECES; ++i) expected[static_cast<std::size_t>(i)] = i * 10;
    EXPECT_EQ(results, expected);
    EXPECT_EQ(failingAttempts.load(), 2);
    EXPECT_EQ(inFlightWhenAlone, 1) << "other pieces were in flight while one was done alone";
    EXPECT_TRUE(companionEndedFirst) << "a piece in flight was not let end first";
    EXPECT_TRUE(workingAloneThen);
    EXPECT_EQ(startedWhileAlone.load(), 0);
}

// Once a piece has run out of memory alone, a piece that needs at least as
// much is done alone from the start, without a first attempt beside others;
// one that needs less, or whose need is not known, still has one. The
// pieces run one after another, each known to have ended before the next.
TEST_F(DoneAloneUnderALimitTest, AfterAPieceRanOutOfMemoryAloneThoseNeedingAsMuchAreDoneAloneFromTheStart) {
    enum class Outcome { WORKS, FAILS_BESIDE_OTHERS, FAILS, FAILS_BY_RESULT };
    struct Case {
        const char* what;
        std::optional<std::size_t> need;
        Outcome outcome;
        std::vector<bool> attempts;  // each attempt: whether it was a first attempt beside others
    };
    const Case cases[] = {
        {"nothing failed alone yet", 1000, Outcome::WORKS, {true}},
        {"the first to fail alone, by its result", 1000, Outcome::FAILS_BY_RESULT, {true, false}},
        {"as much", 1000, Outcome::FAILS, {false}},
        {"more, that works", 5000, Outcome::WORKS, {false}},
        {"less", 999, Outcome::WORKS, {true}},
        {"less, failing beside others", 10, Outcome::FAILS_BESIDE_OTHERS, {true, false}},
        {"not known", std::nullopt, Outcome::WORKS, {true}},
        {"less, failing alone too", 500, Outcome::FAILS, {true, false}},
        {"more than that one", 600, Outcome::WORKS, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> attempts;
        try {
            runOnPool([&] {
                return doneAgainAloneIfOutOfMemory(
                    c.need,
                    [&] {
                        const bool first = mayBeDoneAgainAlone();
                        attempts.push_back(first);
                        if (c.outcome == Outcome::FAILS || (c.outcome == Outcome::FAILS_BESIDE_OTHERS && first)) {
                            throw std::bad_alloc();
                        }
                        return c.outcome == Outcome::FAILS_BY_RESULT ? -1 : 1;
                    },
                    [](int result) { return result < 0; });
            });
        } catch (const std::bad_alloc&) {
        }
        EXPECT_EQ(attempts, c.attempts);
    }
}

// Each time an Alone gives the heap's free top back (the test seam's
// observer).
std::atomic<int>& heapGivenBack() {
    static std::atomic<int> count{0};
    return count;
}

// The heap's free top is given back for a piece done alone only when a
// piece has been in flight since it last was: pieces done alone one after
// another, as on one processor, each use again what the last one freed
// (given back each time, every sprite of a batch that all fail alone
// faults its pages in anew). The pieces run one after another.
TEST_F(DoneAloneUnderALimitTest, TheHeapIsGivenBackOnlyAfterAPieceWasInFlight) {
    enum class Outcome { WORKS, FAILS_BESIDE_OTHERS, FAILS };
    struct Case {
        const char* what;
        std::size_t need;
        Outcome outcome;
        int givenBack;
    };
    const Case cases[] = {
        {"the first to fail alone, after its attempt beside others", 1000, Outcome::FAILS, 1},
        {"as large, done alone from the start", 1000, Outcome::FAILS, 0},
        {"larger, done alone from the start", 5000, Outcome::FAILS, 0},
        {"smaller, working beside others", 10, Outcome::WORKS, 0},
        {"as large, after a piece was in flight", 1000, Outcome::FAILS, 1},
        {"as large again", 1000, Outcome::FAILS, 0},
        {"smaller, done again alone after failing beside others", 10, Outcome::FAILS_BESIDE_OTHERS, 1},
        {"as large, after a piece whose second attempt was alone", 1000, Outcome::FAILS, 0},
    };
    setHeapGivenBackObserverForTesting([] { ++heapGivenBack(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heapGivenBack() = 0;
        try {
            runOnPool([&] {
                return doneAgainAloneIfOutOfMemory(
                    c.need,
                    [&] {
                        if (c.outcome == Outcome::FAILS ||
                            (c.outcome == Outcome::FAILS_BESIDE_OTHERS && mayBeDoneAgainAlone())) {
                            throw std::bad_alloc();
                        }
                        return 1;
                    },
                    never);
            });
        } catch (const std::bad_alloc&) {
        }
        EXPECT_EQ(heapGivenBack().load(), c.givenBack);
    }
}

// Done again at most once: a piece that runs out of memory alone too is
// answered with that second failure or result.
TEST_F(DoneAloneUnderALimitTest, APieceIsDoneAgainAtMostOnceAndOnlyForRunningOutOfMemory) {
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
TEST_F(DoneAloneUnderALimitTest, OnlyTheFirstAttemptMayBeDoneAgain) {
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

// Told by the failure's type, never by its words: a file's name may say
// anything. The limits a run is held to bound its own memory, which it
// asks for by allocating; a system call's ENOMEM is the kernel's memory,
// which a piece done alone does not give back, and its words count no more
// than any.
TEST(DoneAloneTest, RunningOutOfMemoryIsToldFromOtherFailures) {
    const auto thrown = [](auto&& raise) {
        try {
            raise();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    using exceptions::IOException;
    struct Case {
        const char* what;
        std::exception_ptr failure;
        bool outOfMemory;
    };
    const Case cases[] = {
        {"a failed allocation", thrown([] { throw std::bad_alloc(); }), true},
        {"a failure marked so",
         thrown([] { throw exceptions::OutOfMemoryFailure<IOException>(std::string("Failed to decode PNG image")); }),
         true},
        {"a system error of ENOMEM",
         thrown([] { throw std::system_error(std::make_error_code(std::errc::not_enough_memory), "map"); }), true},
        {"a cause that ran out of memory",
         thrown([] { throw IOException(std::string("Failed to read"), std::make_exception_ptr(std::bad_alloc())); }),
         true},
        {"a damaged file whose name says so",
         thrown([] { throw IOException(std::string("Failed to read '/in/out of memory.s16'; Not enough bytes")); }),
         false},
        {"words that say so", thrown([] { throw IOException(std::string("Error: out of memory")); }), false},
        {"a failed call's reason", thrown([] {
             throw IOException(std::string("Could not write all bytes to /out/walker.c16; ") + std::strerror(ENOMEM));
         }),
         false},
        {"another system error",
         thrown([] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); }), false},
        {"a damaged file", thrown([] { throw IOException(std::string("Not enough bytes")); }), false},
        {"another reason", thrown([] { throw IOException(std::string("Failed; No space left on device")); }), false},
        {"no failure", std::exception_ptr(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ranOutOfMemory(c.failure), c.outOfMemory);
    }
}

}  // namespace
}  // namespace ziredoro::common::coroutines
