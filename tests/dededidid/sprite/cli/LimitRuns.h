#pragma once

// Runs of the real program under memory limits and on chosen processors,
// and the large noisy sprites that make such runs hold much memory.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"

namespace ziredoro::test::limits {

using sprites::Bytes;

// The program as users build it: a sanitized program reserves far more
// address space than any such limit allows before it runs a line of its
// own.
inline std::string programForMemoryLimits() {
#if defined(RODODIRU_ADDRESS_SANITIZER)
    return RODODIRU_USER_BUILD_BIN;
#else
    return RODODIRU_BIN;
#endif
}

// The processors this process may run on, in order.
inline std::vector<int> ownProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    return processors;
}

// `count` of the given processors, from the `first`-th on (wrapping round),
// as a taskset list.
inline std::string processorList(const std::vector<int>& processors, std::size_t first, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < std::min(count, processors.size()); ++i) {
        list += (list.empty() ? "" : ",") + std::to_string(processors[(first + i) % processors.size()]);
    }
    return list;
}

// A 565 S16 of noisy frames of width x height, its pixels written straight
// into the bytes: millions of them are too slow to build one by one.
inline Bytes noisyS16(std::uint32_t seed, std::uint16_t frames, std::uint16_t width, std::uint16_t height) {
    const std::size_t frameBytes = std::size_t{2} * width * height;
    ByteBuilder head;
    head.u32(1).u16(frames);
    for (std::size_t i = 0; i < frames; ++i) head.u32(6 + 8 * std::size_t{frames} + i * frameBytes).u16(width).u16(height);
    Bytes bytes = head.build();
    const std::size_t start = bytes.size();
    bytes.resize(start + frames * frameBytes);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = start; at < bytes.size(); at += 2) {
        state = state * 1664525u + 1013904223u;
        bytes[at] = static_cast<std::uint8_t>((state >> 16) | 1u);  // never 0, the transparent value
        bytes[at + 1] = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

inline Bytes noisyS16(std::uint32_t seed, std::uint16_t frames, std::uint16_t side) {
    return noisyS16(seed, frames, side, side);
}

// One run of the program users build, in a folder of its own with "out" to
// write into, pinned to `processors` (a taskset list) under a limit
// (`limit`, a prlimit option such as "--data" or "--as", of `kib` KiB; none
// for 0 KiB). With `countThreads`, under strace, which counts the threads
// the run makes (the clone calls that made one).
struct LimitedRun {
    std::string processors;
    std::string limit;
    std::size_t kib = 0;
    bool countThreads = false;
};

struct LimitedOutcome {
    int status = -1;
    std::string output;
    // Below "out", when the run ended 0.
    std::map<std::string, Bytes> files;
    std::optional<int> threads;
};

inline LimitedOutcome runLimited(const LimitedRun& run, const std::vector<std::string>& arguments) {
    namespace fs = std::filesystem;
    TempDir folder;
    fs::create_directories(folder / "out");
    ProcessOptions options;
    options.program = "/usr/bin/taskset";
    options.arguments = {"-c", run.processors};
    const std::string trace = folder / "clones.txt";
    if (run.countThreads) {
        for (const char* word : {"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=clone,clone3", "-o"})
            options.arguments.push_back(word);
        options.arguments.push_back(trace);
    }
    if (run.kib > 0) {
        options.arguments.push_back("/usr/bin/prlimit");
        options.arguments.push_back(run.limit + "=" + std::to_string(run.kib * 1024));
    }
    options.arguments.push_back(programForMemoryLimits());
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingDirectory = folder.path();
    // Time is no part of what is tested: only a run that never ends is
    // stopped.
    options.timeout = std::chrono::minutes(30);
    const ProcessResult result = runProcess(options);
    LimitedOutcome outcome;
    outcome.status = result.exitStatus;
    outcome.output = result.out + result.err;
    if (result.exitStatus == 0) outcome.files = outputs::contentsBelow(folder / "out");
    if (run.countThreads) {
        const Bytes text = readBytes(trace);
        const std::string lines(text.begin(), text.end());
        static const std::regex made(R"(clone3?(\(| resumed>).*\) = [1-9])");
        outcome.threads = static_cast<int>(
            std::distance(std::sregex_iterator(lines.begin(), lines.end(), made), std::sregex_iterator()));
    }
    return outcome;
}

// A run on `count` processors: how many of this process's processors it is
// pinned to, round from where the runs before it ended.
struct PlannedRun {
    std::size_t count = 1;
    std::size_t kib = 0;
    bool countThreads = false;
};

// Runs them all under `limit`, as many at a time as this process has
// processors, each pinned to the next ones round; the outcomes in plan
// order.
inline std::vector<LimitedOutcome> runAll(const std::vector<PlannedRun>& plan, const std::string& limit,
                                          const std::vector<std::string>& arguments) {
    const std::vector<int> processors = ownProcessors();
    const std::size_t atOnce = std::max<std::size_t>(1, processors.size());
    std::vector<LimitedOutcome> outcomes;
    std::size_t next = 0;
    for (std::size_t from = 0; from < plan.size(); from += atOnce) {
        std::vector<std::future<LimitedOutcome>> running;
        for (std::size_t i = from; i < std::min(plan.size(), from + atOnce); ++i) {
            const LimitedRun run{processorList(processors, next, plan[i].count), limit, plan[i].kib,
                                 plan[i].countThreads};
            running.push_back(std::async(std::launch::async, runLimited, run, arguments));
            next += plan[i].count;
        }
        for (auto& running1 : running) outcomes.push_back(running1.get());
    }
    return outcomes;
}

// The smallest limit (KiB) under which the job works on one processor, a
// multiple of `step` KiB: found by steps of `coarse` KiB from `cannotWork`,
// a limit under which it cannot work (which must fail), then by steps of
// `step` from the last that failed, as many limits at a time as this
// process has processors. Never by halving: that could step over a limit
// that works below one that fails. None (and a failure added) when nothing
// up to `searchEnd` KiB works or `cannotWork` does.
inline std::optional<std::size_t> smallestThatWorks(const std::string& limit, std::size_t cannotWork,
                                                     std::size_t coarse, std::size_t step, std::size_t searchEnd,
                                                     const std::vector<std::string>& arguments) {
    const std::size_t atOnce = std::max<std::size_t>(1, ownProcessors().size());
    // The first limit among `limits` that works, if any.
    const auto firstThatWorks = [&](const std::vector<std::size_t>& limits) -> std::optional<std::size_t> {
        std::vector<PlannedRun> plan;
        for (const std::size_t kib : limits) plan.push_back({1, kib});
        const std::vector<LimitedOutcome> outcomes = runAll(plan, limit, arguments);
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            if (outcomes[i].status == 0) return limits[i];
        return std::nullopt;
    };
    if (firstThatWorks({cannotWork})) {
        ADD_FAILURE() << limit << "=" << cannotWork << " KiB, where no run can work, works";
        return std::nullopt;
    }
    std::size_t failed = cannotWork;
    std::optional<std::size_t> works;
    while (!works) {
        std::vector<std::size_t> limits;
        for (std::size_t i = 1; i <= atOnce && failed + i * coarse <= searchEnd; ++i) limits.push_back(failed + i * coarse);
        if (limits.empty()) {
            ADD_FAILURE() << limit << ": no limit up to " << searchEnd << " KiB works";
            return std::nullopt;
        }
        works = firstThatWorks(limits);
        if (!works) failed = limits.back();
    }
    failed = *works - coarse;
    for (std::size_t from = failed + step; from < *works; from += atOnce * step) {
        std::vector<std::size_t> limits;
        for (std::size_t kib = from; kib < *works && limits.size() < atOnce; kib += step) limits.push_back(kib);
        if (const std::optional<std::size_t> found = firstThatWorks(limits)) return found;
    }
    return works;
}

}  // namespace ziredoro::test::limits
