// ./rododiru checks the packages and asks cmake to build only when something
// they depend on changed since its last build; otherwise it runs the program
// straight away. The wrapper is copied beside a small stand-in project (a
// program that prints its greeting and its argument, built by the same CMake
// steps); its setup script only notes that it ran, and a cmake on PATH notes
// each call before it runs the real one. scripts/stage.sh's configure, which
// the test and fuzz scripts call to configure their builds, is tried on the
// same project.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Files.h"
#include "support/Places.h"
#include "support/RunProcess.h"

namespace {

namespace fs = std::filesystem;
using ziredoro::test::Place;
using ziredoro::test::placeFor;
using ziredoro::test::Programs;
using ziredoro::test::readText;
using ziredoro::test::TempDir;
using ziredoro::test::writeText;

const std::string SETUP = "echo setup >> \"$CALLS\"\n";
const std::string NOTICE = "rododiru: building the program in build/release (the first build takes a few minutes)\n";

// The stand-in project's sources in `root`.
void writeProject(const std::string& root) {
    writeText(root + "/CMakeLists.txt", R"text(cmake_minimum_required(VERSION 3.22)
project(walker LANGUAGES CXX)
# As the real project needs it: the compiler's link line read whole, or no
# package in the folders of the machine's architecture is found.
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  message(FATAL_ERROR "the compiler's link line was misread")
endif()
file(GLOB_RECURSE SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
add_executable(rododiru ${SOURCES})
target_include_directories(rododiru PRIVATE ${CMAKE_SOURCE_DIR}/src)
)text");
    writeText(root + "/src/main.cpp", R"text(#include <cstdio>
#include "text/greeting.h"
#ifndef SUFFIX
#define SUFFIX ""
#endif
int main(int, char** argv) { std::printf("%s %s%s\n", GREETING, argv[1], SUFFIX); }
)text");
    writeText(root + "/src/text/greeting.h", "#define GREETING \"walker\"\n");
}

// The first of `output`'s lines that says what went wrong, with the few
// after it (the whole of a failed configuration runs to pages of warnings);
// its last lines when none says so.
std::string errorIn(const std::string& output) {
    const std::vector<std::string> lines = ziredoro::test::splitLines(output);
    std::size_t first = lines.size() < 4 ? 0 : lines.size() - 4;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Error") != std::string::npos || lines[i].find("error") != std::string::npos ||
            lines[i].find("***") != std::string::npos) {
            first = i;
            break;
        }
    }
    std::string excerpt;
    for (std::size_t i = first; i < lines.size() && i < first + 4; ++i) excerpt += lines[i] + "\n";
    return excerpt;
}

// What the real cmake wrote when it failed to configure the stand-in
// project in `root`, to build it, or to build it again once CMakeLists.txt
// was edited (make then runs cmake again), as the wrapper has it do;
// nothing when all of it worked.
std::optional<std::string> buildFailure(const std::string& root) {
    const auto cmake = [](const std::vector<std::string>& arguments) -> std::optional<std::string> {
        ziredoro::test::ProcessOptions options;
        options.program = "/bin/sh";
        // The wrapper looks at the compiler with a TMPDIR CMake can read:
        // what is asked here is only whether the folder can be built in.
        options.arguments = {"-c", "TMPDIR=/tmp; export TMPDIR; exec cmake \"$@\" 2>&1", "sh"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.timeout = std::chrono::minutes(5);
        const ziredoro::test::ProcessResult result = ziredoro::test::runProcess(options);
        if (result.exitStatus != 0) return result.out;
        return std::nullopt;
    };
    writeProject(root);
    const std::string build = root + "/build/release";
    if (std::optional<std::string> failed = cmake({"-S", root, "-B", build, "-DCMAKE_BUILD_TYPE=Release"}))
        return failed;
    if (std::optional<std::string> failed = cmake({"--build", build, "--target", "rododiru"})) return failed;
    writeText(root + "/CMakeLists.txt", readText(root + "/CMakeLists.txt") + "set(EDITED 1)\n");
    return cmake({"--build", build, "--target", "rododiru"});
}

class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Place place = placeFor(Programs::Started);
        if (!place.folder) GTEST_SKIP() << place.whyNone;
        place_ = *place.folder;
        folder_.emplace(place_);
        fs::create_directories(root(""));
        fs::copy_file(std::string(RODODIRU_SOURCE_DIR) + "/rododiru", root("rododiru"));
        writeText(root("scripts/setup.sh"), SETUP);
        writeProject(root(""));
        const std::string cmake = *folder_ / "bin/cmake";
        // The stand-in's folder is first on PATH: without it, cmake is the real one.
        writeText(cmake, "#!/bin/bash\necho \"cmake $*\" >> \"$CALLS\"\nPATH=\"${PATH#*:}\" exec cmake \"$@\"\n");
        fs::permissions(cmake, fs::perms::owner_all);
    }

    std::string root(const std::string& relative) const { return *folder_ / ("root/" + relative); }

    struct Call {
        ziredoro::test::ProcessResult result;
        std::string calls;  // "setup" and "cmake ARGS" lines
    };

    // The wrapper called by its path, with TMPDIR `tmpdir` when one is given.
    Call run(const std::optional<std::string>& tmpdir = std::nullopt) {
        return runBash({root("rododiru"), "frame"}, "", tmpdir);
    }

    // The wrapper called by its name alone, found on PATH in `folder`, after
    // the stand-in cmake's folder.
    Call runFromPath(const std::string& folder) { return runBash({"-c", "rododiru frame"}, folder); }

    Call runBash(const std::vector<std::string>& arguments, const std::string& pathFolder = "",
                 const std::optional<std::string>& tmpdir = std::nullopt) {
        fs::remove(*folder_ / "calls");
        ziredoro::test::ProcessOptions options;
        options.program = "/bin/bash";
        options.arguments = arguments;
        const std::string path = pathFolder.empty() ? std::string(std::getenv("PATH"))
                                                    : pathFolder + ":" + std::getenv("PATH");
        options.environment = {{"PATH", *folder_ / "bin:" + path}, {"CALLS", *folder_ / "calls"}};
        if (tmpdir) options.environment["TMPDIR"] = *tmpdir;
        // A first build configures a project and compiles it, on a busy machine.
        options.timeout = std::chrono::minutes(5);
        Call call;
        call.result = ziredoro::test::runProcess(options);
        call.calls = readText(*folder_ / "calls");
        return call;
    }

    // A call that builds: the packages are checked, cmake is asked to build,
    // one line says so before cmake's progress, and the program then runs.
    // False when the test is to end here, skipped: CMake and make cannot
    // build below every path, they read some of its characters (a `"`, a
    // `;`, a `#`, a backslash) as their own. When the call failed, and the
    // real cmake alone fails to build the project below the same place and
    // builds it below /tmp, the place's path is why, and the test is
    // skipped with what the build tools said; otherwise the failure is the
    // test's.
    [[nodiscard]] bool expectBuilt(const Call& call, const std::string& output) {
        if (call.result.exitStatus != 0 && skippedForThePlace()) return false;
        EXPECT_EQ(call.result.exitStatus, 0) << call.result.err;
        EXPECT_EQ(call.calls.rfind("setup\n", 0), 0u) << call.calls;
        EXPECT_NE(call.calls.find("cmake --build"), std::string::npos) << call.calls;
        EXPECT_EQ(call.result.err.rfind(NOTICE, 0), 0u) << call.result.err;
        EXPECT_NE(call.result.err.find("Linking CXX executable rododiru"), std::string::npos) << call.result.err;
        EXPECT_EQ(call.result.out, output);
        return true;
    }

    // After a call that failed: true, and the test skipped with what the
    // build tools said, when the real cmake alone fails to build the project
    // below the test's place and builds it below /tmp.
    [[nodiscard]] bool skippedForThePlace() {
        const TempDir here(place_);
        const TempDir plain("/tmp");
        const std::optional<std::string> refused = buildFailure(here / "probe");
        if (!refused || buildFailure(plain / "probe")) return false;
        skip("CMake or make cannot build below " + place_ + " (they build below /tmp):\n" + errorIn(*refused));
        return true;
    }

    void skip(const std::string& why) { GTEST_SKIP() << why; }

    // A call with nothing to install or build: neither the setup script nor
    // cmake runs, and nothing but the program's own output appears.
    void expectNotBuilt(const Call& call, const std::string& output) {
        EXPECT_EQ(call.result.exitStatus, 0) << call.result.err;
        EXPECT_EQ(call.calls, "");
        EXPECT_EQ(call.result.err, "");
        EXPECT_EQ(call.result.out, output);
    }

    // Below a place where the wrapper's build can be started.
    std::string place_;
    std::optional<TempDir> folder_;
};

TEST_F(WrapperTest, BuildsWhenAnInputChangedAndOnlyThen) {
    if (!expectBuilt(run(), "walker frame\n")) return;
    expectNotBuilt(run(), "walker frame\n");

    struct Change {
        const char* what;
        std::function<void()> make;
        std::string output;  // the program's, after the change
    };
    const Change changes[] = {
        {"a header edited", [&] { writeText(root("src/text/greeting.h"), "#define GREETING \"flame\"\n"); },
         "flame frame\n"},
        {"a source file added", [&] { writeText(root("src/extra/ball.cpp"), "int ballSize() { return 3; }\n"); },
         "flame frame\n"},
        {"a source file deleted", [&] { fs::remove(root("src/extra/ball.cpp")); }, "flame frame\n"},
        {"CMakeLists.txt edited",
         [&] {
             std::string lists = readText(root("CMakeLists.txt"));
             writeText(root("CMakeLists.txt"), lists + "target_compile_definitions(rododiru PRIVATE SUFFIX=\"!\")\n");
         },
         "flame frame!\n"},
        {"the program deleted", [&] { fs::remove(root("build/release/rododiru")); }, "flame frame!\n"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        if (!expectBuilt(run(), change.output)) return;
        expectNotBuilt(run(), change.output);
    }
}

TEST_F(WrapperTest, AChangedPackageListIsCheckedAgainAndNothingIsRebuilt) {
    if (!expectBuilt(run(), "walker frame\n")) return;
    writeText(root("scripts/setup.sh"), SETUP + "# libspng-dev added to the list\n");
    const Call checked = run();
    EXPECT_EQ(checked.result.exitStatus, 0) << checked.result.err;
    EXPECT_EQ(checked.calls.rfind("setup\ncmake --build ", 0), 0u) << checked.calls;
    // cmake found nothing to do: not a line of it is shown.
    EXPECT_EQ(checked.result.err, "");
    EXPECT_EQ(checked.result.out, "walker frame\n");
    expectNotBuilt(run(), "walker frame\n");
}

TEST_F(WrapperTest, AFailedBuildIsTriedAgainOnTheNextCall) {
    if (!expectBuilt(run(), "walker frame\n")) return;
    writeText(root("src/text/greeting.h"), "#define GREETING \"garden\n");
    const Call failed = run();
    EXPECT_EQ(failed.result.exitStatus, 1);
    EXPECT_EQ(failed.result.out, "");
    EXPECT_NE(failed.result.err.find("greeting.h"), std::string::npos) << failed.result.err;
    // Still failing: the same source is compiled again, not the old program run.
    const Call again = run();
    EXPECT_EQ(again.result.exitStatus, 1);
    EXPECT_EQ(again.result.out, "");
    writeText(root("src/text/greeting.h"), "#define GREETING \"garden\"\n");
    if (!expectBuilt(run(), "garden frame\n")) return;
    expectNotBuilt(run(), "garden frame\n");
}

// A link to the wrapper from another folder on PATH (the way a script is put
// in ~/bin) works on the project the link leads to: straight away when
// nothing changed, and a build there when something did. Links may be
// relative to their own folder and may lead to another link.
TEST_F(WrapperTest, RunsThroughALinkFromAnotherFolderOnPath) {
    if (!expectBuilt(run(), "walker frame\n")) return;
    struct Link {
        const char* what;
        std::string folder;    // on PATH, holding "rododiru"
        std::string target;    // what the link holds
        std::string greeting;  // the program's, after a change made through this link
    };
    const Link links[] = {
        {"an absolute link", *folder_ / "bin-absolute", root("rododiru"), "flame"},
        {"a relative link", *folder_ / "bin-relative", "../root/rododiru", "ball"},
        {"a link to a link", *folder_ / "bin-chained", "../bin-relative/rododiru", "garden"},
    };
    std::string greeting = "walker";
    for (const Link& link : links) {
        SCOPED_TRACE(link.what);
        fs::create_directories(link.folder);
        fs::create_symlink(link.target, link.folder + "/rododiru");
        expectNotBuilt(runFromPath(link.folder), greeting + " frame\n");
        greeting = link.greeting;
        writeText(root("src/text/greeting.h"), "#define GREETING \"" + greeting + "\"\n");
        if (!expectBuilt(runFromPath(link.folder), greeting + " frame\n")) return;
        EXPECT_FALSE(fs::exists(link.folder + "/build")) << "the wrapper built beside the link";
    }
}

// A first build shows cmake's lines as they come, not when the build ends:
// a stand-in cmake prints a line and prints the next only once the test has
// seen the first and let it go on (through a named pipe). (While the lines
// went through mawk, which reads a pipe in blocks, the first of a real
// build's lines took minutes to appear.)
TEST_F(WrapperTest, ShowsEachBuildLineAsItComes) {
    const std::string go = *folder_ / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    writeText(*folder_ / "bin/cmake", R"script(#!/bin/bash
echo "cmake $*" >> "$CALLS"
if [ "$1" != --build ]; then mkdir -p "$4" && touch "$4/CMakeCache.txt"; exit 0; fi
echo "[ 50%] Building CXX object CMakeFiles/rododiru.dir/src/main.cpp.o"
read -r _ < "$GO"
echo "[100%] Linking CXX executable rododiru"
printf '#!/bin/sh\necho walker "$@"\n' > "$2/rododiru" && chmod +x "$2/rododiru"
)script");
    ziredoro::test::ChildProcess wrapper(
        folder_->path(), {root("rododiru"), "frame"},
        {{"PATH", *folder_ / "bin:" + std::string(std::getenv("PATH"))}, {"CALLS", *folder_ / "calls"}, {"GO", go}},
        "/bin/bash");
    const bool shown = wrapper.waitForOutput("Building CXX object");
    EXPECT_TRUE(shown) << "the first line was held back\n" << wrapper.output();
    // Lets the stand-in go on. Once the line is shown it is reading the pipe
    // or about to; otherwise it may never have started, and a stand-in
    // waiting on the pipe is let go all the same.
    const int pipe = ::open(go.c_str(), O_WRONLY | (shown ? 0 : O_NONBLOCK));
    if (pipe >= 0) {
        EXPECT_EQ(::write(pipe, "go\n", 3), 3);
        ::close(pipe);
    }
    const auto end = wrapper.waitForEnd();
    EXPECT_EQ(end.exitStatus, 0) << wrapper.output();
    EXPECT_EQ(wrapper.output(), NOTICE +
                                    "[ 50%] Building CXX object CMakeFiles/rododiru.dir/src/main.cpp.o\n"
                                    "[100%] Linking CXX executable rododiru\n"
                                    "walker frame\n");
}

// Names of TMPDIRs that CMake misreads in the compiler's link line, which
// names a file in TMPDIR: a first configuration made with one finds no
// library, and the stand-in project, like the real one, stops there (a
// double quote that a second one closes is read whole, so this one is
// alone). Each is a folder the test makes below its own place, so that every
// run tries them, whatever TMPDIR the tests themselves were given.
const char* const MISREAD_TMPDIRS[] = {"it's", "\"ball", "flame;walker", "[garden", "garden]"};

// The wrapper's first build, with such a TMPDIR, configures and builds.
TEST_F(WrapperTest, BuildsFirstWithATmpdirCMakeMisreads) {
    for (const char* name : MISREAD_TMPDIRS) {
        SCOPED_TRACE(std::string("TMPDIR named ") + name);
        const std::string tmpdir = *folder_ / ("tmp/" + std::string(name));
        fs::create_directories(tmpdir);
        fs::remove_all(root("build"));
        if (!expectBuilt(run(tmpdir), "walker frame\n")) return;
    }
}

// scripts/stage.sh's configure, which the test and fuzz scripts call, with
// such a TMPDIR configures the stand-in project.
class StageTest : public WrapperTest {};

TEST_F(StageTest, ConfiguresWithATmpdirCMakeMisreads) {
    const std::string stage = std::string(RODODIRU_SOURCE_DIR) + "/scripts/stage.sh";
    const std::string build = root("build/staged");
    for (const char* name : MISREAD_TMPDIRS) {
        SCOPED_TRACE(std::string("TMPDIR named ") + name);
        const std::string tmpdir = *folder_ / ("tmp/" + std::string(name));
        fs::create_directories(tmpdir);
        fs::remove_all(build);
        const Call call = runBash(
            {"-c", "source \"$1\" && configure -S \"$2\" -B \"$3\" 2>&1", "bash", stage, root(""), build}, "", tmpdir);
        if (call.result.exitStatus != 0 && skippedForThePlace()) return;
        EXPECT_EQ(call.result.exitStatus, 0) << errorIn(call.result.out);
    }
}

}  // namespace
