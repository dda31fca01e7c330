// Replays, through the fuzz targets' own checks, every seed of their corpora
// (fuzz/corpus/<target>/) and every input a fuzzing run ever reported
// (tests/regressions/<target>/, one small file per finding). A broken rule
// ends the program with the target's message, failing that target's test.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace {

namespace fs = std::filesystem;
using ziredoro::fuzz::NamedTarget;

std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzInputReplay : public ::testing::TestWithParam<NamedTarget> {};

TEST_P(FuzzInputReplay, SeedsAndPastFindingsHoldTheTargetsRules) {
    const NamedTarget& target = GetParam();
    const fs::path root(RODODIRU_SOURCE_DIR);
    const std::vector<fs::path> seeds = inputsIn(root / "fuzz" / "corpus" / std::string(target.name));
    // Every target has seeds; an empty corpus means the seeds were never made.
    EXPECT_FALSE(seeds.empty()) << "no seeds for " << target.name;
    std::vector<fs::path> inputs = seeds;
    const auto findings = inputsIn(root / "tests" / "regressions" / std::string(target.name));
    inputs.insert(inputs.end(), findings.begin(), findings.end());
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::vector<std::uint8_t> bytes = bytesOf(input);
        EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputReplay, ::testing::ValuesIn(ziredoro::fuzz::fuzzTargets()),
                         [](const ::testing::TestParamInfo<NamedTarget>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
