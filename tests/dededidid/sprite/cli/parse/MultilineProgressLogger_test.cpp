#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dededidid/sprite/cli/internal/MultilineProgressLogger.h"
#include "log/Log.h"
#include "support/LogCapture.h"

using ziredoro::dededidid::sprite::cli::internal::Item;
using ziredoro::dededidid::sprite::cli::internal::MultilineProgressLogger;

namespace {

// Back over a block of `rows` rows and clear it and everything below.
std::string over(int rows) { return "\r\x1b[" + std::to_string(rows) + "A\x1b[2K\x1b[1B\x1b[J\x1b[1A"; }

// Captures what the logger writes to a terminal wide enough for every line.
struct Capture : ziredoro::test::LogCapture {
    Capture() : LogCapture({}, 200) {}
};

// A clock the test moves by hand (milliseconds).
struct FakeClock {
    double now = 1'000'000.0;
    MultilineProgressLogger::Clock fn() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(MultilineProgressLogger, TwoFilesDrawInFirstReportOrder) {
    Capture capture;
    FakeClock clock;
    MultilineProgressLogger display(clock.fn());
    auto a = display.getCallback("a.spr");
    auto bb = display.getCallback("bb.s16");

    EXPECT_EQ(a(0, 4), std::optional<bool>(true));
    EXPECT_EQ(bb(0, 10), std::optional<bool>(true));
    EXPECT_EQ(a(4, 4), std::optional<bool>(true));
    display.setMessageAndRedraw("a.spr", "Parsed sprite");
    clock.now += 1000;
    bb(3, 10);

    const std::string block =
        "a.spr  [**********] 100.0%; Parsed sprite\n"
        "bb.s16 [***       ] 30.0%; Lapsed: 1.0s; 3/10";
    EXPECT_EQ(display.blockText(), block);
    ASSERT_EQ(capture.writes.size(), 5u);  // every report and the status change redrew
    EXPECT_EQ(capture.writes.front(), "a.spr [          ] 0.0%; Lapsed: ; 0/4\n");
    // Redrawn in place over the two rows of the block before.
    EXPECT_EQ(capture.writes.back(), over(2) + block + "\n");
}

// At the end of the run the block stays as last drawn and the summary goes
// below it; off a terminal the display writes nothing at all.
TEST(MultilineProgressLogger, FinishedBlockStaysAboveLaterLines) {
    {
        Capture capture;
        MultilineProgressLogger display;
        display.getCallback("a.spr")(1, 2);
        display.setMessageAndRedraw("a.spr", "Parsed sprite");
        display.finish();
        ziredoro::log::Log::i("Parsed 1 sprites successfully");
        EXPECT_EQ(capture.writes.back(), "Parsed 1 sprites successfully\n");
    }
    {
        Capture capture;
        {
            MultilineProgressLogger display;  // gone without finish(): finished all the same
            display.getCallback("a.spr")(1, 2);
        }
        ziredoro::log::Log::e("next");
        EXPECT_EQ(capture.writes.back(), "next\n");
    }
    ziredoro::test::LogCapture pipe;
    MultilineProgressLogger display;
    display.getCallback("a.spr")(1, 2);
    display.setMessageAndRedraw("a.spr", "Parsed sprite");
    display.finish();
    EXPECT_TRUE(pipe.writes.empty());
}

TEST(MultilineProgressLogger, NothingIsDrawnBeforeTheFirstReport) {
    Capture capture;
    MultilineProgressLogger display;
    display.logReplacing();
    display.setMessageAndRedraw("a.spr", "Parsed sprite");
    display.pending("a.spr", false);  // no item: no effect, none created
    EXPECT_EQ(display.item("a.spr"), std::nullopt);
    EXPECT_EQ(display.blockText(), std::nullopt);
    EXPECT_TRUE(capture.writes.empty());
}

TEST(MultilineProgressLogger, TotalZeroFinishesWithoutRedraw) {
    Capture capture;
    FakeClock clock;
    MultilineProgressLogger display(clock.fn());
    display.setMessage("empty.c16", "old status");
    EXPECT_EQ(display.getCallback("empty.c16")(0, 0), std::optional<bool>(false));
    EXPECT_TRUE(capture.writes.empty());
    const std::optional<Item> item = display.item("empty.c16");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->endTime, clock.now);
    EXPECT_EQ(display.message("empty.c16"), std::nullopt);
    // Finished within its first second, no status text.
    EXPECT_EQ(display.blockText(), "empty.c16 [          ] 0.0%; Finished in ");
}

TEST(MultilineProgressLogger, FinishedPastNinetyNinePercentAndFirstTotalKept) {
    Capture capture;
    FakeClock clock;
    MultilineProgressLogger display(clock.fn());
    auto cb = display.getCallback("big.c16");
    cb(0, 200);
    clock.now += 2500;
    cb(199, 200);
    EXPECT_EQ(display.item("big.c16")->endTime, clock.now);
    EXPECT_EQ(display.blockText(), "big.c16 [********* ] 99.5%; Finished in 3.0s");

    auto other = display.getCallback("x.s16");
    other(0, 10);
    other(5, 20);  // another total: progress follows it, the line keeps the first
    EXPECT_EQ(display.item("x.s16")->progress, 0.25);
    EXPECT_EQ(display.formatLine("x.s16", *display.item("x.s16"), 5), "x.s16 [**        ] 25.0%; Lapsed: ; 5/10");
}

TEST(MultilineProgressLogger, PercentagesAreCutNotRounded) {
    MultilineProgressLogger display;
    Item item{"f", 0.0, 3, 1, 1.0 / 3.0, 0.0, std::nullopt, true};
    EXPECT_EQ(display.formatLine("f", item, 1), "f [***       ] 33.3%; Finished in ");
    item.progress = 2.0 / 3.0;
    EXPECT_EQ(display.formatLine("f", item, 3), "f   [******    ] 66.6%; Finished in ");
}

TEST(MultilineProgressLogger, LapsedStrings) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, ""},           {400, "1.0s"},        {59'000, "59.0s"},          {60'000, "1.0m "},
        {61'000, "1.0m 1.0s"}, {3'600'000, "1.0h 0.0m "}, {3'661'000, "1.0h 1.0m 1.0s"}, {7'260'000, "2.0h 1.0m "},
    };
    for (const auto& [elapsed, text] : cases) {
        Item finished{"f", 5000.0, 1, 0, 0.0, 5000.0 + elapsed, std::nullopt, true};
        EXPECT_EQ(finished.lapsedString(0.0), text) << elapsed;
        Item running{"f", 5000.0, 1, 0, 0.0, std::nullopt, std::nullopt, true};
        EXPECT_EQ(running.lapsedString(5000.0 + elapsed), text) << elapsed;
    }
}

TEST(MultilineProgressLogger, SevenFilesShowTheFiveLeastAdvanced) {
    Capture capture;
    FakeClock clock;
    MultilineProgressLogger display(clock.fn());
    const std::vector<std::pair<std::string, int>> files = {{"f1", 6}, {"f2", 1}, {"f3", 5}, {"f4", 2},
                                                            {"f5", 4}, {"f6", 3}, {"f7", 1}};
    for (const auto& [name, index] : files) display.getCallback(name)(index, 10);
    // Items start pending, so none counts as unfinished: no "+ n more" line.
    EXPECT_EQ(display.blockText(),
              "f2 [*         ] 10.0%; Lapsed: ; 1/10\n"
              "f7 [*         ] 10.0%; Lapsed: ; 1/10\n"
              "f4 [**        ] 20.0%; Lapsed: ; 2/10\n"
              "f6 [***       ] 30.0%; Lapsed: ; 3/10\n"
              "f5 [****      ] 40.0%; Lapsed: ; 4/10");

    // Not pending and unfinished: the files left out are counted.
    for (const auto& [name, index] : files) display.pending(name, false);
    display.getCallback("f1")(6, 10);
    const std::optional<std::string> block = display.blockText();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->substr(block->rfind('\n')), "\n+ 2 more");
}

// A terminal with fewer rows than the block would take: the least advanced
// files that fit and a last line counting every file left out. One that has
// the rows keeps the usual block.
TEST(MultilineProgressLogger, AShortTerminalGetsWhatFitsAndHowManyMore) {
    struct Case {
        const char* label;
        std::optional<int> height;
        std::string block;
    };
    const std::string f2 = "f2 [*         ] 10.0%; Lapsed: ; 1/10";
    const std::string f7 = "f7 [*         ] 10.0%; Lapsed: ; 1/10";
    const std::string f4 = "f4 [**        ] 20.0%; Lapsed: ; 2/10";
    const std::string f6 = "f6 [***       ] 30.0%; Lapsed: ; 3/10";
    const std::string f5 = "f5 [****      ] 40.0%; Lapsed: ; 4/10";
    const std::vector<Case> cases = {
        {"a terminal that does not tell its height", std::nullopt, f2 + "\n" + f7 + "\n" + f4 + "\n" + f6 + "\n" + f5},
        {"six rows: the five lines fit", 6, f2 + "\n" + f7 + "\n" + f4 + "\n" + f6 + "\n" + f5},
        {"five rows", 5, f2 + "\n" + f7 + "\n" + f4 + "\n... and 4 more"},
        {"three rows", 3, f2 + "\n... and 6 more"},
        {"two rows: only the count", 2, "... and 7 more"},
    };
    for (const Case& c : cases) {
        ziredoro::test::LogCapture capture({}, 200, c.height);
        FakeClock clock;
        MultilineProgressLogger display(clock.fn());
        for (const auto& [name, index] : std::vector<std::pair<std::string, int>>{
                 {"f1", 6}, {"f2", 1}, {"f3", 5}, {"f4", 2}, {"f5", 4}, {"f6", 3}, {"f7", 1}}) {
            display.getCallback(name)(index, 10);
        }
        EXPECT_EQ(display.blockText(), c.block) << c.label;
        // Drawn whole: the block already fits.
        const std::string back = "A\x1b[2K\x1b[1B\x1b[J\x1b[1A";
        const std::string& last = capture.writes.back();
        EXPECT_EQ(last.substr(last.rfind(back) + back.size()), c.block + "\n") << c.label;
    }
}

// Names are shown with their control characters escaped and padded by
// display cells, so a line of wide characters lines up with the others.
TEST(MultilineProgressLogger, NamesAreShownEscapedAndPaddedByCells) {
    Capture capture;
    FakeClock clock;
    MultilineProgressLogger display(clock.fn());
    const std::string flames = "\xE7\x82\x8E\xE7\x82\x8E\xE7\x82\x8E";  // six cells
    display.getCallback(flames + ".c16")(1, 2);
    display.getCallback("clr\x1b[2J.spr")(1, 2);
    display.getCallback("ball.s16")(1, 2);
    EXPECT_EQ(display.blockText(), flames + ".c16     [*****     ] 50.0%; Lapsed: ; 1/2\n"
                                            "clr\\x1b[2J.spr [*****     ] 50.0%; Lapsed: ; 1/2\n"
                                            "ball.s16       [*****     ] 50.0%; Lapsed: ; 1/2");
}

TEST(MultilineProgressLogger, FinishedFilesFallBackToStatusTexts) {
    Capture capture;
    FakeClock clock;
    MultilineProgressLogger display(clock.fn());
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "f" + std::to_string(i);
        display.getCallback(name)(10, 10);
        display.pending(name, false);
    }
    display.setMessage("f4", "Wrote stitched blk");
    display.setMessage("f2", " ");  // blank texts do not count
    EXPECT_EQ(display.blockText(), "f4 [**********] 100.0%; Wrote stitched blk");
}

TEST(MultilineProgressLogger, ItemHashAndText) {
    const Item item{"a.spr", 1000.0, 10, 3, 0.3, std::nullopt, 2000.0, true};
    EXPECT_EQ(item.toString(),
              "Item(fileName=a.spr, startTime=1000.0, total=10, i=3, progress=0.3, endTime=null, "
              "lastUpdated=2000.0, pending=true)");
    Item same = item;
    EXPECT_EQ(same.hashCode(), item.hashCode());
    same.pending = false;
    EXPECT_EQ(static_cast<std::uint32_t>(item.hashCode()) - static_cast<std::uint32_t>(same.hashCode()), 1u);
}

// Reports from many threads at once: every redraw is one whole write, and
// every file ends finished.
TEST(MultilineProgressLogger, ConcurrentReports) {
    Capture capture;
    MultilineProgressLogger display;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&display, t] {
            auto cb = display.getCallback("file" + std::to_string(t) + ".c16");
            for (int i = 0; i <= 50; ++i) cb(i, 50);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.writes.size(), 8u * 51u);
    // Each redraw goes back over exactly the rows of the one before it.
    std::size_t rows = 0;
    for (const std::string& write : capture.writes) {
        const std::string back = rows > 0 ? over(static_cast<int>(rows)) : "";
        ASSERT_EQ(write.rfind(back, 0), 0u) << write;
        EXPECT_EQ(write.back(), '\n');
        rows = static_cast<std::size_t>(std::count(write.begin(), write.end(), '\n'));
    }
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(display.item("file" + std::to_string(t) + ".c16")->endTime);
}
