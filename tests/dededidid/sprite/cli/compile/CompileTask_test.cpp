// The compile task in-process: the write step's own exits and the step a
// failed write names, the overwrite decision, the palette transform,
// detached compiles and the per-compile alpha cut-off.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Exit.h"
#include "dededidid/sprite/cli/CompileTask.h"
#include "dededidid/sprite/cli/compile/CompileTestSupport.h"
#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "platform/Fs.h"
#include "support/OutputFolders.h"
#include "vfs/FileSystem.h"
#include "vfs/OutputFolder.h"

using namespace ziredoro::test;
using namespace ziredoro::test::compile;
using ziredoro::app::AppRequestTermination;
using ziredoro::app::AppRequestTerminationOK;
using ziredoro::dededidid::common::structs::GameVariant;
using ziredoro::dededidid::sprite::cli::CompileHandle;
using ziredoro::dededidid::sprite::cli::CompileResult;
using ziredoro::dededidid::sprite::cli::CompileSpriteTask;
using ziredoro::dededidid::sprite::cli::compileAndWrite;
using ziredoro::dededidid::sprite::cli::compileSprite;
using ziredoro::dededidid::sprite::cli::getPaletteTransform;
using ziredoro::dededidid::sprite::cli::internal::ShouldOverwriteFn;
using ziredoro::dededidid::sprite::cli::runCompileTask;
using ziredoro::dededidid::sprite::util::PaletteTransform;
using ziredoro::dededidid::sprite::util::SpriteType;
using ziredoro::vfs::setFillStepForTesting;
using ziredoro::vfs::ShouldOverwrite;
namespace fs = std::filesystem;

namespace {

// The exit request `call` raises; fails the test when it raises none.
template <class F>
std::optional<std::pair<int, std::optional<std::string>>> exitOf(F&& call) {
    // Only AppRequestTermination is caught, so any other exception still leaves the test. The
    // request's code and optional message become the returned pair.
    try {
        call();
    } catch (const AppRequestTermination& request) {
        return std::make_pair(request.code(), request.message());
    }
    // A call that returns normally gives nullopt; callers that expect an exit assert on it before
    // reading the pair.
    return std::nullopt;
}

// The constructor call here sets only the type and input files, so the output path is assigned
// afterwards.
CompileSpriteTask taskOf(const std::string& type, std::vector<std::string> files, const std::string& output) {
    CompileSpriteTask task(type, std::move(files));
    task.outputFile = output;
    return task;
}

// A folder holding one picture of one red pixel, a.png, and the sprite
// compiled from it there, walk.c16.
struct OnePicture {
    // The members are initialised in declaration order, so dir exists before image and target are
    // built from its path.
    TempDir dir;
    std::string image = dir.path() + "/a.png";
    std::string target = dir.path() + "/walk.c16";

    // The picture is written at construction, so every fixture's folder starts with exactly a.png,
    // which the folder listings in the tests rely on.
    OnePicture() { writePng(image, imageOf(1, 1, {RED})); }

    // The C16 task of that picture and target.
    CompileSpriteTask task() const { return taskOf("C16", {image}, target); }
    // The exit request compileAndWrite raises for the task, asking `ask`
    // about an existing target; none when the sprite was written.
    std::optional<std::pair<int, std::optional<std::string>>> compile(const CompileSpriteTask& task,
                                                                      const ShouldOverwriteFn& ask) const {
        // Any exit request from the write step is captured as a value instead of ending the test.
        return exitOf([&] {
            compileAndWrite(*ziredoro::vfs::localFileSystem(), openedOutputFolder(dir.path()), task, {image}, target,
                            false, false, false, ask);
        });
    }
};

}  // namespace

TEST(CompileTaskTest, ImageWithoutExtensionIsRefusedByTheWriteStep) {
    TempDir dir;
    const std::string image = dir.path() + "/frame";
    // Real PNG bytes go in, so the refusal comes from the missing extension and not from the
    // content.
    writePng(image, imageOf(1, 1, {RED}));
    const auto fileSystem = ziredoro::vfs::localFileSystem();
    const CompileSpriteTask task = taskOf("C16", {image}, dir.path() + "/walk.c16");
    const auto exit = exitOf([&] {
        compileAndWrite(*fileSystem, openedOutputFolder(dir.path()), task, {image}, dir.path() + "/walk.c16", false,
                        false, false, [](const std::string&) { return ShouldOverwrite::YES; });
    });
    // ASSERT ends the test when no exit was raised, so exit is only dereferenced when it holds a
    // value.
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->first, 1007);
    EXPECT_EQ(exit->second, "Error 1007: Cannot load image without extension. File: '" + image + "'");
    // Only the source remains: the refused compile left neither a sprite nor a temporary file.
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"frame"});
}

// A write that fails names the step that failed: filling the temporary file
// (a disk that fills part way through it) or moving it onto the target (a
// folder put at the target's name meanwhile). No temporary file stays.
TEST(CompileTaskTest, FailedWriteNamesTheStepThatFailed) {
    struct Case {
        const char* name;
        bool diskFills;  // else the folder appears while the file is filled
        int code;
        std::string message;  // "{target}" stands for the target's path
    };
    // A failed fill ends with code 1 and the target's path, while a failed move ends with 1006 and
    // the system's reason.
    const std::vector<Case> cases = {
        {"disk full", true, 1,
         "Failed to write compiled sprite; Could not write all bytes to {target}; No space left on device"},
        {"folder at the target", false, 1006,
         "Error 1006: Failed to move temp file into output directory; Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so one case's leftovers cannot change the next case's
        // listing.
        const OnePicture at;
        CompileSpriteTask task = at.task();
        // Forcing overwrite means the write goes ahead without a question; ask would answer YES in
        // any case.
        task.withOverwriteExisting(true);
        // The hook replaces the step that fills the temporary file; it returns an errno-style
        // code, where 0 means success.
        setFillStepForTesting([&](const ziredoro::platform::fs::UniqueFd& fd, std::span<const std::uint8_t> bytes) {
            if (c.diskFills) {
                // Half the bytes are written, then ENOSPC reports a full disk; a real write error
                // is passed on as it is. For example, with 100 bytes, 50 go in and then ENOSPC
                // comes back.
                const int err = ziredoro::platform::fs::writeAll(fd, bytes.data(), bytes.size() / 2);
                return err != 0 ? err : ENOSPC;
            }
            // A folder made at the target's name while the file is filled makes the later move
            // onto it fail with "Is a directory".
            fs::create_directories(at.target + "/inside");
            return ziredoro::platform::fs::writeAll(fd, bytes.data(), bytes.size());
        });
        const auto exit = at.compile(task, [](const std::string&) { return ShouldOverwrite::YES; });
        // The hook is cleared before any assertion, so a failing ASSERT cannot leave it installed
        // for later tests.
        setFillStepForTesting({});
        std::string message = c.message;
        // "{target}" is 8 characters long and is swapped for the real path; a message without it
        // is left unchanged.
        if (const std::size_t from = message.find("{target}"); from != std::string::npos) {
            message.replace(from, 8, at.target);
        }
        ASSERT_TRUE(exit);
        EXPECT_EQ(*exit, std::make_pair(c.code, std::optional<std::string>(message)));
        // In the folder case the walk.c16 folder stays, and in neither case does a temporary file
        // remain.
        const std::vector<std::string> left =
            c.diskFills ? std::vector<std::string>{"a.png"} : std::vector<std::string>{"a.png", "walk.c16"};
        EXPECT_EQ(entriesOf(at.dir.path()), left);
    }
}

// Whether an existing output is replaced, and how often the question is put.
TEST(CompileTaskTest, ExistingOutputDecision) {
    // questions is how many times the ask callback must be called, each time with the target path.
    struct Case {
        std::string name;
        std::optional<bool> overwriteExisting;
        std::optional<bool> overwriteNone;
        bool exists;
        ShouldOverwrite answer;
        int questions;
        bool written;
    };
    // Force or skip settles the matter without asking, and a new target is written with no
    // question. A flag set to false counts as unset: "asked: no" and "asked: yes" still put the
    // question.
    const std::vector<Case> cases = {
        {"new target, no flags", std::nullopt, std::nullopt, false, ShouldOverwrite::NO, 0, true},
        {"force", true, std::nullopt, true, ShouldOverwrite::NO, 0, true},
        {"skip", false, true, true, ShouldOverwrite::YES, 0, false},
        {"asked: no", std::nullopt, false, true, ShouldOverwrite::NO, 1, false},
        {"asked: never", std::nullopt, std::nullopt, true, ShouldOverwrite::NEVER, 1, false},
        {"asked: yes", false, std::nullopt, true, ShouldOverwrite::YES, 1, true},
        {"asked: always", std::nullopt, std::nullopt, true, ShouldOverwrite::ALWAYS, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OnePicture at;
        const std::string& target = at.target;
        // The old content is not a sprite, so reading it back as bytes shows whether it was
        // replaced.
        if (c.exists) writeBytes(target, {'o', 'l', 'd'});
        CompileSpriteTask task = at.task();
        task.withOverwriteExisting(c.overwriteExisting).withOverwriteNone(c.overwriteNone);
        std::vector<std::string> asked;
        // Each path asked about is recorded, and the case's answer is returned.
        const auto exit = at.compile(task, [&](const std::string& path) {
            asked.push_back(path);
            return c.answer;
        });
        EXPECT_EQ(asked, std::vector<std::string>(static_cast<std::size_t>(c.questions), target));
        if (c.written) {
            EXPECT_FALSE(exit);
            EXPECT_EQ(readSprite(target, SpriteType::C16), std::vector<Bitmap>{imageOf(1, 1, {RED})});
        } else {
            // A declined overwrite ends with an exit request of code 0 and no message, not with a
            // normal return.
            ASSERT_TRUE(exit);
            EXPECT_EQ(*exit, std::make_pair(0, std::optional<std::string>()));
            EXPECT_EQ(readBytes(target), (Bytes{'o', 'l', 'd'}));
        }
        EXPECT_EQ(entriesOf(at.dir.path()).size(), 2u);  // the image and the target, no temporary file
    }
}

TEST(CompileTaskTest, PaletteTransformOfATask) {
    // A task with no transform options gives no transform. Once any option is set, the sprite type
    // supplies the game variant: S16 gives C2 and BLK gives C3, while an explicit target such as
    // DS replaces it.
    CompileSpriteTask task("S16", {});
    EXPECT_EQ(getPaletteTransform(task), std::nullopt);

    task.swap = 5;
    EXPECT_EQ(getPaletteTransform(task), PaletteTransform(GameVariant::C2, std::nullopt, std::nullopt, std::nullopt, 5));

    CompileSpriteTask targetOnly("SPR", {});
    targetOnly.transformTarget = GameVariant::DS;
    EXPECT_EQ(getPaletteTransform(targetOnly), PaletteTransform(GameVariant::DS));

    CompileSpriteTask tinted("BLK", {});
    tinted.tint = ziredoro::dededidid::sprite::cli::TintValues{1, 2, 3};
    tinted.rotation = 7;
    EXPECT_EQ(getPaletteTransform(tinted), PaletteTransform(GameVariant::C3, 1, 2, 3, std::nullopt, 7));

    // Without a sprite type, asking for a rotation throws instead of yielding a transform.
    CompileSpriteTask untyped(std::nullopt, {});
    untyped.rotation = 1;
    EXPECT_THROW(getPaletteTransform(untyped), ziredoro::Exception);
}

// Every ending of a detached compile reaches its callback: 0 once written,
// the request's code and message, and 1 with the class for other failures.
TEST(CompileTaskTest, DetachedCompileReportsEveryEnding) {
    TempDir dir;
    writePng(dir.path() + "/a.png", imageOf(1, 1, {RED}));
    // The folder holds only a text file, so its task finds no image and reports 1001.
    writeBytes(dir.path() + "/empty/notes.txt", {'x'});

    struct Case {
        CompileSpriteTask task;
        CompileResult expected;
    };
    std::vector<Case> cases;
    cases.push_back({taskOf("C16", {dir.path() + "/a.png"}, dir.path() + "/ok"), {0, std::nullopt}});
    cases.push_back({taskOf("C16", {dir.path() + "/empty"}, dir.path() + "/none"),
                     {1001, "Error 1001: No valid images found"}});
    // A relative output path is refused with code 1, with the exception's class put before the
    // message.
    cases.push_back({taskOf("C16", {dir.path() + "/a.png"}, "relative/out"),
                     {1, "IOException: Output file must be absolute"}});

    // Each callback writes only its own index i, captured by value, so no two callbacks share a
    // slot.
    std::vector<std::optional<CompileResult>> results(cases.size());
    std::vector<CompileHandle> handles;
    for (std::size_t i = 0; i < cases.size(); ++i)
        handles.push_back(runCompileTask(cases[i].task, [&results, i](const CompileResult& r) { results[i] = r; }));
    // Results are read only after every handle has been waited on.
    for (const CompileHandle& handle : handles) handle.wait();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i]);
        EXPECT_EQ(results[i]->code, cases[i].expected.code);
        EXPECT_EQ(results[i]->message, cases[i].expected.message);
    }
    // Only the successful case leaves a sprite, and .c16 is added to its output name.
    EXPECT_TRUE(fs::exists(dir.path() + "/ok.c16"));
}

// Compiles with different cut-offs at the same time each get their own, and
// the process-wide one is never touched.
TEST(CompileTaskTest, AlphaCutoffStaysWithItsCompile) {
    using ziredoro::dededidid::sprite::compilers::programAlphaCutoff;
    TempDir dir;
    const std::string image = dir.path() + "/a.png";
    writePng(image, imageOf(1, 1, {packRgba(248, 0, 0, 150)}));
    // The process-wide cut-off is sampled first so the test can show afterwards that no compile
    // changed it.
    const std::int32_t before = programAlphaCutoff.load();

    std::atomic<int> wrong{0};
    // Each call compiles 15 times in a row into its own file, counting any non-zero status or any
    // wrong first pixel.
    auto compileMany = [&](std::optional<std::int32_t> cutoff, const std::string& name, Rgba expected) {
        for (int i = 0; i < 15; ++i) {
            CompileSpriteTask task = taskOf("C16", {image}, dir.path() + "/" + name);
            task.withOverwriteExisting(true);
            // The cut-off is passed per call; nullopt leaves the default in force.
            if (compileSprite(task, cutoff) != 0) ++wrong;
            if (readSprite(dir.path() + "/" + name + ".c16", SpriteType::C16).at(0).get(0) != expected) ++wrong;
        }
    };
    // The pixel's alpha is 150. A cut-off of 200 drops it to CLEAR, 10 keeps it RED, and the
    // default keeps it RED as well.
    std::thread high([&] { compileMany(200, "high", CLEAR); });
    std::thread plain([&] { compileMany(std::nullopt, "plain", RED); });
    std::thread low([&] { compileMany(10, "low", RED); });
    high.join();
    plain.join();
    low.join();
    // A compile that used another thread's cut-off would show up here as a wrong pixel.
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(programAlphaCutoff.load(), before);
}
