// The record of a run's temporary files and folders, as an interrupt reads
// it: records let go are taken again by later entries (a sprite of thousands
// of frames holds thousands at once, then lets them go), and an interrupt
// still removes exactly the entries recorded at that moment, whatever slot
// they were recorded in, and nothing the run had let go or renamed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Fs.h"
#include "platform/InFlightFiles.h"
#include "support/Child.h"
#include "support/Files.h"

namespace ziredoro::platform {
namespace {

constexpr int LET_GO = 40;
constexpr int HELD = 70;

std::string named(const char* kind, int i) { return std::string(kind) + "-" + std::to_string(i); }

// In a child of its own, as the record and the handler are the process's:
// LET_GO files and folders are recorded, made and let go together, one file
// is refused (it is there already), then HELD of each are made and held
// (the first in the slots let go, the rest in new ones) when the child
// interrupts itself.
void recordThenInterrupt(const std::string& folder) {
    installInterruptCleanup(2);
    fs::UniqueFd dir;
    if (fs::openDirectory(folder, dir) != 0) std::_Exit(90);
    {
        std::vector<InFlightFile> files(LET_GO);
        std::vector<MadeFolder> folders(LET_GO);
        for (int i = 0; i < LET_GO; ++i) {
            fs::UniqueFd out;
            if (files[i].create(dir, named("kept", i), 0644, out) != 0) std::_Exit(91);
            if (folders[i].make(dir, named("kept-folder", i)) != 0) std::_Exit(92);
        }
    }
    {
        InFlightFile refused;
        fs::UniqueFd out;
        if (refused.create(dir, named("kept", 0), 0644, out) != EEXIST) std::_Exit(93);
    }
    // Renamed onto its target: no longer the run's to remove.
    InFlightFile renamed;
    {
        fs::UniqueFd out;
        if (renamed.create(dir, "renamed", 0644, out) != 0) std::_Exit(96);
    }
    if (renamed.renameOnto(dir, "renamed", "renamed-target", false) != 0) std::_Exit(97);
    std::vector<InFlightFile> files(HELD);
    std::vector<MadeFolder> folders(HELD);
    for (int i = 0; i < HELD; ++i) {
        fs::UniqueFd out;
        if (files[i].create(dir, named("made", i), 0644, out) != 0) std::_Exit(94);
        if (folders[i].make(dir, named("made-folder", i)) != 0) std::_Exit(95);
    }
    ::raise(SIGTERM);
}

TEST(InFlightFilesTest, AnInterruptRemovesWhatIsRecordedThenInSlotsLetGoAndNewAlike) {
    test::TempDir work;
    const std::string folder = work.path();
    const pid_t child = test::forkWithStdout(-1, ::open("/dev/null", O_WRONLY), [&] { recordThenInterrupt(folder); });
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "renamed-target"));
    for (int i = 0; i < LET_GO; ++i) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / named("kept", i))) << named("kept", i);
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(folder) / named("kept-folder", i))) << named("kept-folder", i);
    }
    for (int i = 0; i < HELD; ++i) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / named("made", i))) << named("made", i);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / named("made-folder", i))) << named("made-folder", i);
    }
}

// The order of one ending and one rename of the same file that chance
// rarely gives: 1, the ending has read the file's slot as made; 2, the
// rename has marked it busy; 3, the ending has tried to take it (and could
// not). Each step waits for the one before.
std::atomic<int> stepsDone{0};

void inTheRareOrder(InterruptStep step) {
    const auto after = [](int before, int done) {
        if (stepsDone.load() != before) return;
        stepsDone.store(done);
        while (stepsDone.load() == done) {
        }
    };
    switch (step) {
        case InterruptStep::SLOT_READ: after(0, 1); break;
        case InterruptStep::RENAME_MARKED: after(1, 2); break;
        case InterruptStep::SLOT_TRIED:
            if (stepsDone.load() == 2) stepsDone.store(3);
            break;
    }
}

// In a child of its own: the record installed, and one file, "made",
// recorded and made in `folder`, then `then` run with the file and the
// folder's handle.
pid_t childWithOneFileInFlight(const std::string& folder,
                               const std::function<void(InFlightFile&, const fs::UniqueFd&)>& then) {
    return test::forkWithStdout(-1, ::open("/dev/null", O_WRONLY), [&] {
        installInterruptCleanup(2);
        fs::UniqueFd dir;
        if (fs::openDirectory(folder, dir) != 0) std::_Exit(90);
        InFlightFile file;
        {
            fs::UniqueFd out;
            if (file.create(dir, "made", 0644, out) != 0) std::_Exit(91);
        }
        then(file, dir);
    });
}

// The child ended by SIGTERM, and its folder holds nothing. A child still
// there after a generous bound fails the test with `hung` instead of
// hanging it.
void expectEndedByTheInterruptWithNothingLeft(pid_t child, const std::string& folder, const char* hung) {
    ASSERT_GT(child, 0);
    const std::optional<int> status = test::waitForChild(child);
    ASSERT_TRUE(status) << hung;
    ASSERT_TRUE(WIFSIGNALED(*status)) << "ended with status " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    EXPECT_EQ(test::entriesOf(folder), std::vector<std::string>{});
}

// An interrupt that comes as a file is about to be renamed onto its target,
// the rename marking the file busy between the ending's reading it and its
// taking it: the rename finds the run ending and gives the file back, and
// the ending, having read it once, must still remove it. (Seen once under a
// full test run: a compile interrupted in its one write left its temporary
// file.)
TEST(InFlightFilesTest, AnInterruptMeetingARenameStillRemovesTheFile) {
    test::TempDir work;
    const std::string folder = work.path();
    const pid_t child = childWithOneFileInFlight(folder, [](InFlightFile& file, const fs::UniqueFd& dir) {
        setInterruptStepForTesting(inTheRareOrder);
        std::thread renamer([&] {
            while (stepsDone.load() < 1) {
            }
            file.renameOnto(dir, "made", "target", false);
            std::_Exit(92);
        });
        renamer.detach();
        // Handled on this thread: the renamer holds the signal back while it renames.
        ::raise(SIGTERM);
        std::_Exit(93);
    });
    // Should the rename no longer tell its step, the ending would wait for
    // it for ever.
    expectEndedByTheInterruptWithNothingLeft(child, folder, "the ending and the rename never met in that order");
}

// An interrupt sent to the very thread that is removing the run's files at
// its normal end (Ctrl-C, a closed terminal, a CPU-time limit, just as the
// run finishes): had the handler run there, it would wait for an ending that
// only the frame it interrupted could finish, and the process would spin
// for ever with the files left. The ending holds the signal back until the
// files are gone; the process then ends by it.
TEST(InFlightFilesTest, AnInterruptDuringTheRunsOwnEndingEndsTheProcessOnceTheFilesAreGone) {
    test::TempDir work;
    const std::string folder = work.path();
    const pid_t child = childWithOneFileInFlight(folder, [](InFlightFile&, const fs::UniqueFd&) {
        // Raised on this thread as the ending has read the file's slot.
        setInterruptStepForTesting([](InterruptStep step) {
            static std::atomic<bool> raised{false};
            if (step == InterruptStep::SLOT_READ && !raised.exchange(true)) ::raise(SIGTERM);
        });
        removeFilesInFlight();
        std::_Exit(0);
    });
    expectEndedByTheInterruptWithNothingLeft(
        child, folder, "the process did not end: the interrupt waited for the ending it had interrupted");
}

}  // namespace
}  // namespace ziredoro::platform
