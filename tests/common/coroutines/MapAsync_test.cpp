#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "common/coroutines/MapAsync.h"
#include "common/exceptions/IOException.h"
#include "platform/cpu/Cpu.h"

namespace ziredoro::common::coroutines {
namespace {

using namespace std::chrono_literals;
using exceptions::IOException;

// Waits (politely) until `done` holds or a generous limit passes; a test that
// hits the limit fails on its own assertions instead of hanging. Generous
// for a machine whose every core is busy: on one processor shared with many
// busy programs a thread may wait seconds for its turn.
template <class Pred>
bool waitFor(Pred done, std::chrono::milliseconds limit = 2min) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::vector<int> range(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// One pool, with a thread of its own for each processor the test may run on
// (at least two): as many tasks as that all run at the same time.
TEST(BackgroundDispatcher, OnePoolWithAThreadPerProcessor) {
    EXPECT_EQ(&BackgroundDispatcher(), &BackgroundDispatcher());
    const int threads = backgroundThreadCount();
    EXPECT_EQ(threads, std::max(2, platform::usableProcessorCount()));
    std::atomic<int> started{0};
    const auto together = mapAsync(range(threads), [&](int) {
        ++started;
        return waitFor([&] { return started.load() == threads; });
    });
    EXPECT_EQ(together, std::vector<bool>(static_cast<std::size_t>(threads), true));
}

TEST(RunOnPool, ReturnsAndRethrows) {
    EXPECT_EQ(runOnPool([] { return std::string("done"); }), "done");
    int side = 0;
    runOnPool([&] { side = 3; });
    EXPECT_EQ(side, 3);
    try {
        runOnPool([]() -> int { throw IOException(std::string("pool failure")); });
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_STREQ(e.className(), "IOException");
        EXPECT_EQ(*e.message(), "pool failure");
    }
}

TEST(MapAsync, EmptyInputStartsNothing) {
    std::atomic<int> calls{0};
    const auto out = mapAsync(std::vector<int>{}, [&](int x) {
        ++calls;
        return x;
    });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(calls.load(), 0);
}

TEST(MapAsync, ResultsComeInElementOrderWhateverTheFinishingOrder) {
    constexpr int n = 12;
    std::atomic<int> finished{0};
    std::vector<int> finishRank(n, -1);
    const auto out = mapAsync(range(n), [&](int i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * (n - i)));  // later elements finish first
        finishRank[static_cast<std::size_t>(i)] = finished++;
        return std::to_string(i * i);
    });
    ASSERT_EQ(out.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], std::to_string(i * i));
    EXPECT_EQ(finished.load(), n);

    // Non-random-access ranges, elements by reference, void transforms.
    std::list<std::string> words{"a", "bb", "ccc"};
    EXPECT_EQ(mapAsync(words, [](const std::string& w) { return w.size(); }), (std::vector<std::size_t>{1, 2, 3}));
    mapAsync(words, [](std::string& w) { w += "!"; });
    EXPECT_EQ(words, (std::list<std::string>{"a!", "bb!", "ccc!"}));
    EXPECT_EQ(mapAsync(std::views::iota(0, 4), [](int i) { return i * 10; }), (std::vector<int>{0, 10, 20, 30}));
}

TEST(MapAsync, TransformsRunAtTheSameTime) {
    std::atomic<int> started{0};
    const auto out = mapAsync(range(2), [&](int) {
        ++started;
        return waitFor([&] { return started.load() == 2; });
    });
    EXPECT_EQ(out, (std::vector<bool>{true, true}));
}

// Three elements, the second fails while the third is running: the failure is
// rethrown unchanged, only after the running one has stopped at its next
// cancellation point.
TEST(MapAsync, FirstFailureCancelsTheRestAndIsRethrown) {
    std::atomic<bool> thirdRunning{false};
    std::atomic<bool> thirdEnded{false};
    std::atomic<bool> thirdSawCancel{false};
    try {
        mapAsync(range(3), [&](int i) {
            if (i == 1) {
                EXPECT_TRUE(waitFor([&] { return thirdRunning.load(); }));
                throw IOException(std::string("second failed"));
            }
            if (i == 2) {
                thirdRunning = true;
                try {
                    waitFor([] {
                        ensureActive();
                        return false;
                    });
                } catch (const CancellationException&) {
                    thirdSawCancel = true;
                    std::this_thread::sleep_for(20ms);  // mapAsync must wait for this
                    thirdEnded = true;
                    throw;
                }
                thirdEnded = true;
            }
            return i;
        });
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(*e.message(), "second failed");
        EXPECT_TRUE(thirdEnded.load());
        EXPECT_TRUE(thirdSawCancel.load());
    }
}

// Every task that starts, but the first, which fails, holds its thread until
// it sees the map cancelled: no thread of the pool is free to start another
// task before the failure has cancelled the map, whatever the speed of the
// threads. So each thread starts at most one task, and any task that starts
// after a held one saw the cancel is one that had not started when the
// failure came.
TEST(MapAsync, TransformsNotYetStartedNeverRun) {
    tbb::task_arena arena(2);
    constexpr int n = 200;
    std::mutex mutex;
    std::vector<int> started;  // in the order they started
    std::atomic<bool> cancelSeen{false};
    std::atomic<int> startedAfterTheCancel{0};
    std::atomic<int> neverSawTheCancel{0};
    // One bound for the whole map, so that a cancel that never comes fails
    // the test once instead of holding every task in turn.
    const auto giveUp = std::chrono::steady_clock::now() + 2min;
    EXPECT_THROW(mapAsync(arena, range(n),
                          [&](int i) {
                              if (cancelSeen.load()) ++startedAfterTheCancel;
                              bool first = false;
                              {
                                  const std::lock_guard lock(mutex);
                                  first = started.empty();
                                  started.push_back(i);
                              }
                              if (first) throw std::runtime_error("first one fails");
                              while (!isCancelled()) {
                                  if (std::chrono::steady_clock::now() > giveUp) {
                                      ++neverSawTheCancel;
                                      return 0;
                                  }
                                  std::this_thread::yield();
                              }
                              cancelSeen = true;
                              return 0;
                          }),
                 std::runtime_error);
    EXPECT_EQ(neverSawTheCancel.load(), 0);
    EXPECT_EQ(startedAfterTheCancel.load(), 0);
    EXPECT_LE(started.size(), static_cast<std::size_t>(arena.max_concurrency())) << ::testing::PrintToString(started);
    EXPECT_FALSE(isCancelled());  // nothing lingers on the calling thread
}

int nestedSum(int depth) {
    if (depth == 0) return 1;
    const auto parts = mapAsync(range(3), [depth](int) { return nestedSum(depth - 1); });
    return std::accumulate(parts.begin(), parts.end(), 0);
}

// Nesting far deeper than the number of threads: waiting threads run the
// pending inner tasks themselves.
TEST(MapAsync, NestedUseOnATwoThreadPoolFinishes) {
    tbb::task_arena arena(2);
    const int viaRunOnPool = runOnPool(arena, [] { return nestedSum(6); });
    EXPECT_EQ(viaRunOnPool, 729);
    const auto outer = mapAsync(arena, range(4), [](int i) { return nestedSum(4) + i; });
    EXPECT_EQ(outer, (std::vector<int>{81, 82, 83, 84}));
    // Inner calls stay in the caller's pool.
    const auto concurrency = mapAsync(arena, range(3), [](int) {
        return mapAsync(range(2), [](int) { return tbb::this_task_arena::max_concurrency(); });
    });
    for (const auto& inner : concurrency) EXPECT_EQ(inner, (std::vector<int>{2, 2}));
}

TEST(MapAsync, NestedOnTheBackgroundPoolFromTheMainThread) { EXPECT_EQ(nestedSum(5), 243); }

// A failure in the outer map cancels the inner maps started by its siblings.
// The failing sibling runs beside the inner maps, which wait for its cancel:
// on the system's pool, whose own threads are at least two on any number of
// processors (an arena of the test's own gets no thread besides the caller's
// on one processor, and the inner maps would then wait in vain).
TEST(MapAsync, CancellationReachesNestedMaps) {
    std::atomic<int> innerRunning{0};
    std::atomic<int> innerCancelled{0};
    try {
        mapAsync(range(2), [&](int i) {
            if (i == 0) {
                EXPECT_TRUE(waitFor([&] { return innerRunning.load() > 0; }));
                throw IOException(std::string("outer failed"));
            }
            mapAsync(range(4), [&](int) {
                ++innerRunning;
                try {
                    waitFor([] {
                        ensureActive();
                        return false;
                    });
                } catch (const CancellationException&) {
                    ++innerCancelled;
                    throw;
                }
                return 0;
            });
            return 0;
        });
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_EQ(*e.message(), "outer failed");
    }
    EXPECT_GE(innerCancelled.load(), 1);
    EXPECT_EQ(innerCancelled.load(), innerRunning.load());
}

// Many callers mapping at once from plain threads, some of them nested.
TEST(MapAsync, ManyConcurrentCallers) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const auto out = mapAsync(range(16), [t](int i) {
                    if (i % 5 == 0) return nestedSum(2) + i + t;
                    return 9 + i + t;
                });
                for (int i = 0; i < 16; ++i) {
                    if (out[static_cast<std::size_t>(i)] != 9 + i + t) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ziredoro::common::coroutines
