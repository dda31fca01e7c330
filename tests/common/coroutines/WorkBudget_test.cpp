// The budget of work held at once: holds that wait for each other's pixels
// must always come to an end, and a hold that grows waits while the others'
// pixels leave it no room. Without a memory limit the budget is the usual
// size given, so these small budgets hold exactly that many pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/coroutines/WorkBudget.h"

namespace {

using ziredoro::common::coroutines::WorkBudget;

// Starts `body` on a thread of its own and answers a future for its end.
// The thread is detached: should it never end, the test fails instead of
// waiting for it for ever.
std::future<void> started(std::function<void()> body) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> future = ended->get_future();
    std::thread([body = std::move(body), ended] {
        body();
        ended->set_value();
    }).detach();
    return future;
}

// Holds that take their share and then all grow to the whole budget at once
// (each waiting, while it holds its share, for the others'): the first to
// look goes on past the budget, the others follow as it gives back, and all
// of them end. Every pixel is given back at the end.
TEST(WorkBudgetTest, HoldsThatGrowAtOnceAllEnd) {
    struct Case {
        const char* what;
        int holds;
        std::int64_t share;
        std::int64_t budget;
    };
    const Case cases[] = {
        {"two holds of a third each", 2, 1, 3},
        {"three holds of a third each", 3, 1, 3},
        {"two holds of half each", 2, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Never destroyed: a thread that never ends would still use it.
        auto* budget = new WorkBudget(c.budget, 1);
        auto* taken = new std::latch(c.holds);
        std::vector<std::future<void>> ended;
        for (int i = 0; i < c.holds; ++i) {
            ended.push_back(started([budget, taken, c] {
                WorkBudget::Hold hold(*budget, c.share);
                // Every share is held before any hold grows.
                taken->arrive_and_wait();
                hold.growTo(c.budget);
            }));
        }
        bool allEnded = true;
        for (std::future<void>& end : ended) {
            // Only a hold that never ends is waited for this long.
            allEnded = allEnded && end.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        }
        ASSERT_TRUE(allEnded) << "holds growing at once wait for each other for ever";
        // All given back: the whole budget is free, and two holds of half of
        // it are taken side by side (the second would wait for ever if any
        // pixel were still counted).
        { WorkBudget::Hold whole(*budget, c.budget); }
        {
            WorkBudget::Hold first(*budget, c.budget / 2);
            WorkBudget::Hold second(*budget, c.budget - c.budget / 2);
        }
        delete taken;
        delete budget;
    }
}

// A hold that grows while another one holds the rest of the budget waits
// until that one gives its pixels back, however the two threads run.
TEST(WorkBudgetTest, AGrowingHoldWaitsForRoom) {
    WorkBudget budget(3, 1);
    std::optional<WorkBudget::Hold> other(std::in_place, budget, 2);
    std::atomic<bool> given{false};
    std::atomic<bool> grewAfterTheGift{false};
    std::latch aboutToGrow(1);
    std::future<void> grown = started([&] {
        WorkBudget::Hold hold(budget, 1);
        aboutToGrow.count_down();
        hold.growTo(2);
        grewAfterTheGift = given.load();
    });
    aboutToGrow.wait();
    given = true;
    other.reset();
    grown.wait();
    EXPECT_TRUE(grewAfterTheGift);
}

// The one rule every take follows, whether it waits for room, looks once,
// or is the turn's own: pixels that fit beside the others', or a hold alone,
// are let in; a hold that does without keeps what it held.
TEST(WorkBudgetTest, AHoldThatLooksOnceGrowsOnlyWhereItFits) {
    WorkBudget budget(10, 1);
    std::optional<WorkBudget::Hold> other(std::in_place, budget, 6);
    WorkBudget::Hold looking(budget);
    EXPECT_FALSE(looking.tryGrowTo(5, false));
    EXPECT_EQ(looking.pixels(), 0);
    EXPECT_TRUE(looking.tryGrowTo(4, false));
    EXPECT_FALSE(looking.tryGrowTo(5, true));
    EXPECT_EQ(looking.pixels(), 4);
    // The turn's own goes beyond the budget.
    WorkBudget::Hold turn(budget);
    turn.growBeyondTo(30, true);
    EXPECT_EQ(turn.pixels(), 30);
    turn.release();
    EXPECT_EQ(turn.pixels(), 0);
    // Alone, a hold larger than the whole budget is let in.
    other.reset();
    looking.release();
    EXPECT_TRUE(looking.tryGrowTo(25, true));
    // And everything went back: the whole budget is free again.
    looking.release();
    WorkBudget::Hold whole(budget);
    EXPECT_TRUE(whole.tryGrowTo(10, false));
}

}  // namespace
