#pragma once

// The fuzz targets: one function per entry point that takes outside bytes.
// Each returns 0 and checks what must hold for any input; a broken rule ends
// the process through fuzzFailure(). libFuzzer drives them (FuzzerEntry.cpp),
// and the test build replays the seed corpora and every past finding through
// the same functions (tests/regressions).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ziredoro::fuzz {

using FuzzTarget = int (*)(const std::uint8_t* data, std::size_t size);

int fuzzSpr(const std::uint8_t* data, std::size_t size);
int fuzzS16(const std::uint8_t* data, std::size_t size);
int fuzzC16(const std::uint8_t* data, std::size_t size);
int fuzzBlk(const std::uint8_t* data, std::size_t size);
int fuzzSprSet(const std::uint8_t* data, std::size_t size);
int fuzzPhotoAlbum(const std::uint8_t* data, std::size_t size);
int fuzzReaderSelection(const std::uint8_t* data, std::size_t size);
int fuzzWorldMap(const std::uint8_t* data, std::size_t size);
int fuzzImageLoader(const std::uint8_t* data, std::size_t size);
int fuzzPngAgainstLibpng(const std::uint8_t* data, std::size_t size);
int fuzzRoundTrip(const std::uint8_t* data, std::size_t size);
int fuzzArgParser(const std::uint8_t* data, std::size_t size);
int fuzzGlob(const std::uint8_t* data, std::size_t size);
int fuzzPathSort(const std::uint8_t* data, std::size_t size);

struct NamedTarget {
    std::string_view name;  // the folder name under fuzz/corpus and tests/regressions
    FuzzTarget run;
};

// Every target, in a fixed order.
const std::vector<NamedTarget>& fuzzTargets();

}  // namespace ziredoro::fuzz
