// What the heap of a run without a memory limit does with the blocks of the
// pictures it compiles, told by the system calls of the program users build
// (the test build's own program runs on AddressSanitizer's allocator): the
// memory of each picture is used again for the next rather than given back
// to the system and faulted in anew (platform::keepSmallBlocksInTheHeap).

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "support/Files.h"
#include "support/RunProcess.h"

using namespace ziredoro::test;

namespace {

using Bytes = std::vector<std::uint8_t>;

void appendChunk(Bytes& png, const char* type, const Bytes& data) {
    for (const int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = ::crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt));
    for (const int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// A PNG of side x side random RGB pixels whose zlib stream (level 1) stores
// them: decoding it is little more than copying it, and its file is about
// three quarters of its decoded pixels.
Bytes storedPng(std::uint32_t side, std::uint32_t seed) {
    Bytes rows;
    rows.reserve(std::size_t{side} * (1 + 3 * std::size_t{side}));
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < side; ++y) {
        rows.push_back(0);
        for (std::uint32_t x = 0; x < 3 * side; ++x) {
            state = state * 1664525u + 1013904223u;
            rows.push_back(static_cast<std::uint8_t>(state >> 24));
        }
    }
    Bytes stream(::compressBound(rows.size()));
    uLongf length = stream.size();
    EXPECT_EQ(::compress2(stream.data(), &length, rows.data(), rows.size(), 1), Z_OK);
    stream.resize(length);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    for (const std::uint32_t value : {side, side})
        for (const int shift : {24, 16, 8, 0}) header.push_back(static_cast<std::uint8_t>(value >> shift));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", stream);
    appendChunk(png, "IEND", {});
    return png;
}

struct HeapCase {
    const char* name;
    std::uint32_t pictures;
    std::uint32_t side;
    // The system calls the count is of, and the lines of them counted.
    const char* traced;
    const char* counted;
    // How many of them the run may make at most.
    std::size_t most;
};

void PrintTo(const HeapCase& c, std::ostream* out) { *out << c.name; }

// - 300 x 300: a file of 270 KiB and pixels of 360 KiB. With the C library's
//   own thresholds, which then stay at about those sizes, each thread's heap
//   gave the free space at its top back after nearly every picture (23 and
//   24 times in 40 pictures); now never.
// - 1100 x 1100: pixels of 4.8 MiB, mapped on their own until one such
//   block has been freed and from then on taken from the heap: the pictures
//   in flight at that time are mapped, and the output (29 MiB), 3 mappings
//   in all. With fixed thresholds of 4 MiB every picture's pixels were a
//   mapping of their own, faulted in anew (13 mappings).
const HeapCase HEAP_CASES[] = {
    {"SmallPictures", 40, 300, "madvise", R"(madvise\(.*MADV_DONTNEED)", 3},
    {"PicturesOver4MiB", 12, 1100, "mmap", R"(mmap\(NULL, ([0-9]{7,}), PROT_READ\|PROT_WRITE)", 6},
};

class HeapWithoutALimit : public ::testing::TestWithParam<HeapCase> {};

TEST_P(HeapWithoutALimit, KeepsWhatAPictureFreedForTheNext) {
    const HeapCase& c = GetParam();
    const std::string strace = "/usr/bin/strace";
    ASSERT_EQ(::access(strace.c_str(), X_OK), 0) << "strace is installed by scripts/setup.sh";
    TempDir work;
    for (std::uint32_t i = 0; i < c.pictures; ++i)
        writeBytes(work / ("pictures/picture-" + std::to_string(100 + i) + ".png"), storedPng(c.side, i));
    const std::string trace = work / "calls.txt";
    ProcessOptions options;
    options.workingDirectory = work.path();
    options.program = "/usr/bin/taskset";
    // Two processors: the pool's two threads and the thread that waits on
    // it, as on one processor.
    options.arguments = {"-c", limits::processorList(limits::ownProcessors(), 0, 2),
                         strace, "-f", "-qq", "--seccomp-bpf", "-e", std::string("trace=") + c.traced, "-o", trace,
                         limits::programForMemoryLimits(), "compile", "C16", "out/sprite.c16", "pictures"};
    options.timeout = std::chrono::minutes(10);
    const ProcessResult run = runProcess(options);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    const std::string lines = readText(trace);
    const std::regex counted(c.counted);
    std::size_t count = 0;
    for (auto at = std::sregex_iterator(lines.begin(), lines.end(), counted); at != std::sregex_iterator(); ++at) {
        // Mappings up to 4 MiB and 64 KiB are no picture's: the threads'
        // stacks (4 MiB and a guard page), the block the run starts the
        // heap's thresholds with.
        if (at->size() > 1 && (*at)[1].matched && std::stoull((*at)[1].str()) <= (std::size_t{4} << 20) + 65536)
            continue;
        ++count;
    }
    EXPECT_LE(count, c.most) << lines;
}

INSTANTIATE_TEST_SUITE_P(Compile, HeapWithoutALimit, ::testing::ValuesIn(HEAP_CASES),
                         [](const ::testing::TestParamInfo<HeapCase>& info) { return info.param.name; });

}  // namespace
