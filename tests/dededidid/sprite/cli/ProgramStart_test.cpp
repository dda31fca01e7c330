// The program as users start it in ways other than the plain one: under a
// memory limit through the dynamic loader, as a setgid copy (secure
// execution, where the C library drops settings from the environment), with
// C library settings of the user's own in GLIBC_TUNABLES, and under a
// preloaded malloc replacement (oneTBB's malloc proxy). Each run ends as a
// plain one does, with the same output and the same files, and the program
// is started once: the environment the user gave reaches the C library
// as given.
//
// All run the program as users build it: the sanitizers take more address
// space than these limits allow, and replace malloc themselves.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Places.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;

namespace {

namespace fs = std::filesystem;

const std::string LOADER = "/lib64/ld-linux-x86-64.so.2";
const std::string MALLOC_PROXY = "/usr/lib/x86_64-linux-gnu/libtbbmalloc_proxy.so.2";
// The limit a user may well set: 400,000 KiB, far above what these runs need.
constexpr const char* DATA_LIMIT = "--data=409600000";
constexpr const char* ADDRESS_SPACE_LIMIT = "--as=409600000";

// Two small sprites and two pictures, written once.
const TempDir& inputs() {
    static const TempDir folder;
    static const bool written = [] {
        writeBytes(folder / "sprites/walker.s16", s16Of(7, 3, 16));
        writeBytes(folder / "sprites/flame.s16", s16Of(40, 2, 12));
        fs::create_directories(folder / "pictures");
        writePng(folder / "pictures/ball-0.png", 8, 60);
        writePng(folder / "pictures/ball-1.png", 8, 90);
        return true;
    }();
    static_cast<void>(written);
    return folder;
}

struct Outcome {
    ProcessResult result;
    std::map<std::string, Bytes> files;  // below "out"
    // How many programs the run executed (successful execve calls), when
    // it ran under strace.
    std::optional<int> starts;
};

struct Start {
    std::vector<std::string> before;  // what runs the program: a limit, the loader
    std::map<std::string, std::optional<std::string>> environment;
    bool countStarts = false;
};

// One run of `program` with `arguments` in a folder of its own, writing into
// "out". Whatever might never end is killed after a minute, and the test then
// fails: the runs take milliseconds.
Outcome run(const std::string& program, const std::vector<std::string>& arguments, const Start& start) {
    TempDir work;
    fs::create_directories(work / "out");
    ProcessOptions options;
    options.workingDirectory = work.path();
    std::vector<std::string> line = start.before;
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    if (start.countStarts) {
        line.insert(line.begin(), {"/usr/bin/strace", "-f", "-qq", "-e", "trace=execve", "-o", work / "execve.txt"});
    }
    options.program = line.front();
    options.arguments.assign(line.begin() + 1, line.end());
    options.environment = start.environment;
    options.environment.try_emplace("GLIBC_TUNABLES", std::nullopt);
    Outcome outcome;
    outcome.result = runProcess(options);
    // The folder of the run is its own: named alike in every run's output.
    for (std::string* text : {&outcome.result.out, &outcome.result.err}) {
        for (std::size_t at = 0; (at = text->find(work.path(), at)) != std::string::npos;)
            text->replace(at, work.path().size(), "<work>");
    }
    outcome.files = contentsBelow(work / "out");
    if (start.countStarts) {
        const std::string trace = readText(work / "execve.txt");
        static const std::regex started(R"(execve\(.*\) = 0)");
        outcome.starts = static_cast<int>(
            std::distance(std::sregex_iterator(trace.begin(), trace.end(), started), std::sregex_iterator()));
    }
    return outcome;
}

// What each command of the program is run with here.
const std::vector<std::vector<std::string>>& commands() {
    static const std::vector<std::vector<std::string>> all = {
        {"--help"},
        {"parse", inputs() / "sprites", "-o", "out"},
        {"convert-sprite", "C16", inputs() / "sprites", "-o", "out"},
        {"compile", "C16", "out/ball", inputs() / "pictures"},
    };
    return all;
}

// The lines of a run's output, sorted: files done side by side report in
// the order they end.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

void expectTheSame(const Outcome& seen, const Outcome& plain, const std::string& label) {
    EXPECT_FALSE(seen.result.timedOut) << label << ": never ended";
    EXPECT_EQ(seen.result.exitStatus, plain.result.exitStatus) << label << "\n" << seen.result.out << seen.result.err;
    EXPECT_EQ(sortedLines(seen.result.out), sortedLines(plain.result.out)) << label;
    EXPECT_EQ(sortedLines(seen.result.err), sortedLines(plain.result.err)) << label;
    EXPECT_TRUE(seen.files == plain.files) << label << ": other files than a plain run's";
}

}  // namespace

// Under a memory limit, through the loader and with the user's own C library
// settings. strace counts two starts: the limit's (prlimit) and the
// program's; a third is the program started again, with an environment the
// user did not give it, and later than a plain start.
TEST(ProgramStartTest, RunsOnceAndAsPlainlyUnderALimitHoweverStarted) {
    const std::string program = RODODIRU_USER_BUILD_BIN;
    struct Case {
        std::string label;
        std::string limit;
        bool throughLoader = false;
        std::optional<std::string> tunables;
    };
    const std::vector<Case> cases = {
        {"a data limit", DATA_LIMIT, false, std::nullopt},
        {"an address-space limit", ADDRESS_SPACE_LIMIT, false, std::nullopt},
        {"a data limit, through the loader", DATA_LIMIT, true, std::nullopt},
        {"an address-space limit, through the loader", ADDRESS_SPACE_LIMIT, true, std::nullopt},
        {"a data limit, a cache setting of the user's", DATA_LIMIT, false, "glibc.malloc.tcache_max=1024"},
        {"a data limit, a longer cache setting", DATA_LIMIT, false, "glibc.malloc.tcache_max=2560"},
        {"a data limit, a setting of another name", DATA_LIMIT, false, "xglibc.malloc.tcache_max=256"},
        {"a data limit, two settings", DATA_LIMIT, false, "glibc.malloc.arena_max=1:glibc.malloc.tcache_count=0"},
    };
    for (const std::vector<std::string>& command : commands()) {
        const Outcome plain = run(program, command, {});
        ASSERT_FALSE(plain.result.timedOut) << command.front();
        for (const Case& c : cases) {
            const std::string label = command.front() + " under " + c.label;
            Start start;
            start.before = {"/usr/bin/prlimit", c.limit};
            if (c.throughLoader) start.before.push_back(LOADER);
            start.environment["GLIBC_TUNABLES"] = c.tunables;
            start.countStarts = true;
            const Outcome seen = run(program, command, start);
            expectTheSame(seen, plain, label);
            EXPECT_EQ(seen.starts, 2) << label << ": started again";
        }
    }
}

// A copy of the program whose group is not the user's, set-group-ID: it
// runs in secure execution, where the C library drops GLIBC_TUNABLES. Under
// a limit it ends as a plain run does. Only root can give the copy any group.
TEST(ProgramStartTest, ASetGroupIdCopyRunsAsPlainlyUnderALimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a copy of the program another group needs root";
    const group* other = ::getgrnam("daemon");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->gr_gid, ::getgid());
    // The copies lie where programs start with their set-ID bits counted.
    const Place place = placeFor(Programs::StartedWithSetIdBits);
    if (!place.folder) GTEST_SKIP() << place.whyNone;
    TempDir copies(*place.folder);
    const auto setGroupIdCopy = [&](const std::string& from) {
        const std::string to = copies / fs::path(from).filename();
        fs::copy_file(from, to);
        EXPECT_EQ(::chown(to.c_str(), ::getuid(), other->gr_gid), 0);
        EXPECT_EQ(::chmod(to.c_str(), 02755), 0);
        return to;
    };
    const std::string copy = setGroupIdCopy(RODODIRU_USER_BUILD_BIN);
    // The folder lets the bit work: a set-group-ID env drops the variables
    // secure execution drops.
    const Outcome env = run(setGroupIdCopy("/usr/bin/env"), {}, {{}, {{"LD_LIBRARY_PATH", "/nowhere"}}});
    ASSERT_EQ(env.result.exitStatus, 0);
    ASSERT_EQ(env.result.out.find("LD_LIBRARY_PATH="), std::string::npos) << "no secure execution in " << copies.path();

    for (const std::vector<std::string>& command : commands()) {
        const Outcome plain = run(RODODIRU_USER_BUILD_BIN, command, {});
        ASSERT_FALSE(plain.result.timedOut) << command.front();
        const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
            {DATA_LIMIT, std::nullopt},
            {ADDRESS_SPACE_LIMIT, std::nullopt},
            {DATA_LIMIT, "glibc.malloc.tcache_max=256"},
        };
        for (const auto& [limit, tunables] : cases) {
            const Outcome seen = run(copy, command, {{"/usr/bin/prlimit", limit}, {{"GLIBC_TUNABLES", tunables}}});
            expectTheSame(seen, plain,
                          command.front() + " of a set-group-ID copy under " + limit +
                              (tunables ? ", GLIBC_TUNABLES=" + *tunables : ""));
        }
    }
}

// Under oneTBB's malloc proxy, whose malloc calls scalable_malloc, a
// function this program defines for oneTBB: each command runs as without
// it, with and without a limit.
TEST(ProgramStartTest, RunsAsPlainlyUnderThePreloadedMallocProxy) {
    ASSERT_TRUE(fs::exists(MALLOC_PROXY)) << "scripts/setup.sh installs it";
    const std::string program = RODODIRU_USER_BUILD_BIN;
    for (const std::vector<std::string>& command : commands()) {
        const Outcome plain = run(program, command, {});
        ASSERT_FALSE(plain.result.timedOut) << command.front();
        for (const bool limited : {false, true}) {
            Start start;
            if (limited) start.before = {"/usr/bin/prlimit", DATA_LIMIT};
            start.environment["LD_PRELOAD"] = MALLOC_PROXY;
            const Outcome seen = run(program, command, start);
            expectTheSame(seen, plain, command.front() + " under the malloc proxy" + (limited ? " and a limit" : ""));
            EXPECT_NE(seen.result.signal, SIGSEGV) << command.front();
        }
    }
}
