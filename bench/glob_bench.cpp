// Glob matching against hostile patterns: 800 stars against a path of 1,600
// characters, with the project's matcher and with the std::regex translation
// it replaced (kept in GlobRegexReference.h as the reference). The path never
// matches, so every way of placing the stars is in play. Compare the two
// "ManyStars" lines: the project's matcher must be far faster (at least 50x).
// "ManyClasses" is the same shape with bracket classes over characters of two
// bytes, which read a whole character per step. Also a pattern of ordinary
// size over a typical path, for the everyday cost.
#include <benchmark/benchmark.h>

#include <string>

#include "GlobRegexReference.h"
#include "vfs/Glob.h"

namespace {

// "/" then 800 times "a*", against "/" then 1,599 "a" and a final "b".
std::string manyStarsPattern() {
    std::string pattern = "/";
    for (int i = 0; i < 800; ++i) pattern += "a*";
    return pattern;
}
std::string manyStarsPath() { return "/" + std::string(1599, 'a') + "b"; }

// The same shape with bracket classes over two-byte characters, as long as a
// pattern may be: 500 times "[a-é]*" against "/" then 999 "é" and
// a final "b".
std::string manyClassesPattern() {
    std::string pattern = "/";
    for (int i = 0; i < 500; ++i) pattern += "[a-\xC3\xA9]*";
    return pattern;
}
std::string manyClassesPath() {
    std::string path = "/";
    for (int i = 0; i < 999; ++i) path += "\xC3\xA9";
    return path + "b";
}

const std::string TYPICAL_PATTERN = "/home/user/sprites/**/{walk,run}-[0-9]*.{spr,s16,c16}";
const std::string TYPICAL_PATH = "/home/user/sprites/garden/walker/Walk-07.C16";

void ManyStarsProjectMatcher(benchmark::State& state) {
    const auto matcher = ziredoro::vfs::GlobPattern::compile(manyStarsPattern());
    const std::string path = manyStarsPath();
    for (auto _ : state) benchmark::DoNotOptimize(matcher.matches(path));
}
BENCHMARK(ManyStarsProjectMatcher)->Unit(benchmark::kMillisecond);

void ManyStarsOldRegexMatcher(benchmark::State& state) {
    const auto matcher = ziredoro::bench::reference::OldGlobRegex::compile(manyStarsPattern());
    const std::string path = manyStarsPath();
    for (auto _ : state) benchmark::DoNotOptimize(matcher.matches(path));
}
BENCHMARK(ManyStarsOldRegexMatcher)->Unit(benchmark::kMillisecond)->Iterations(1);

void ManyClassesProjectMatcher(benchmark::State& state) {
    const auto matcher = ziredoro::vfs::GlobPattern::compile(manyClassesPattern());
    const std::string path = manyClassesPath();
    for (auto _ : state) benchmark::DoNotOptimize(matcher.matches(path));
}
BENCHMARK(ManyClassesProjectMatcher)->Unit(benchmark::kMillisecond);

void TypicalProjectMatcher(benchmark::State& state) {
    const auto matcher = ziredoro::vfs::GlobPattern::compile(TYPICAL_PATTERN);
    for (auto _ : state) benchmark::DoNotOptimize(matcher.matches(TYPICAL_PATH));
}
BENCHMARK(TypicalProjectMatcher);

void TypicalOldRegexMatcher(benchmark::State& state) {
    const auto matcher = ziredoro::bench::reference::OldGlobRegex::compile(TYPICAL_PATTERN);
    for (auto _ : state) benchmark::DoNotOptimize(matcher.matches(TYPICAL_PATH));
}
BENCHMARK(TypicalOldRegexMatcher);

}  // namespace
