// Frames kept apart for their assembly (FrameKeeper), as every compile to
// SPR, S16 or C16 keeps them, make the same sprite to the byte as the
// writer makes of the whole pictures: across the keeper's blocks, with
// frames of sizes that leave a block part filled, with a frame too large
// for a block among small ones, with more frames than the keeper was made
// for, and with frames kept from several threads at once. A block that
// cannot be had fails the frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/coroutines/MapAsync.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "platform/cpu/Cpu.h"
#include "WriterTestUtil.h"

namespace ziredoro::test::writers {
namespace {

using dededidid::sprite::compilers::C16Compiler;
using dededidid::sprite::compilers::EncodedFrame;
using dededidid::sprite::compilers::FrameKeeper;
using dededidid::sprite::compilers::FrameWriter;
using dededidid::sprite::compilers::S16Compiler;
using dededidid::sprite::compilers::SprCompiler;
using dededidid::sprite::compilers::SpriteCompiler;

// A figure of a hundred colours scattered at random, a quarter of its
// pixels transparent in runs of every length: no two frames alike, no row
// like the next.
Bitmap grainedFigure(int width, int height, std::uint32_t seed) {
    std::vector<Rgba> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::uint32_t state = seed * 2654435761u + 1;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t v = state >> 8;
        const bool clear = (v & 0x300) == 0;
        const std::uint32_t colour = (v >> 10) % 100;
        pixels.push_back(packRgba(colour * 37 % 256, colour * 91 % 256, colour * 53 % 256, clear ? 0 : 255));
    }
    return imageOf(width, height, pixels);
}

struct WriterCase {
    const char* name;
    const SpriteCompiler& (*compiler)();
};

const SpriteCompiler& spr() { return SprCompiler::instance(); }
const SpriteCompiler& s16() { return S16Compiler::instance(); }
const SpriteCompiler& c16() { return C16Compiler::instance(); }

const WriterCase WRITERS[] = {{"SPR", spr}, {"S16", s16}, {"C16", c16}};

void PrintTo(const WriterCase& writer, std::ostream* out) { *out << writer.name; }

struct FramesCase {
    const char* name;
    std::vector<std::pair<int, int>> sizes;
    // The frames the keeper is made for, when not as many as it keeps.
    std::optional<std::size_t> keeperFrames = std::nullopt;
};

void PrintTo(const FramesCase& frames, std::ostream* out) { *out << frames.name; }

std::vector<std::pair<int, int>> repeated(std::size_t count, std::pair<int, int> size) {
    return std::vector<std::pair<int, int>>(count, size);
}

std::vector<FramesCase> framesCases() {
    std::vector<FramesCase> cases;
    // Some 45 KB of C16 each (22 KB of SPR): several 4 MiB blocks.
    cases.push_back({"ManyOverSeveralBlocks", repeated(200, {150, 150})});
    // A block is made for frames of the first one's size: larger ones after
    // it leave it part filled, smaller ones fill what is left. Odd sizes
    // leave the frames' bytes unaligned for the row starts after them.
    std::vector<std::pair<int, int>> mixed;
    for (int i = 0; i < 60; ++i) mixed.push_back({1 + (i * 37) % 301, 1 + (i * 53) % 211});
    cases.push_back({"MixedSizes", mixed});
    // 1100 x 1000 makes 2.2 MB of S16 or C16: too large for a block, it
    // stays where it was encoded, between frames that are kept.
    std::vector<std::pair<int, int>> large = repeated(20, {120, 90});
    large.insert(large.begin() + 10, {1100, 1000});
    cases.push_back({"OneTooLargeAmongSmall", large});
    cases.push_back({"SinglePixels", repeated(300, {1, 1})});
    // A block holds no more than the frames still to come: made for fewer
    // than it is given, the keeper takes a block for those, then one for
    // each frame past them.
    cases.push_back({"MoreThanCounted", repeated(40, {30, 20}), 7});
    return cases;
}

class FrameKeeperTest : public ::testing::TestWithParam<std::tuple<WriterCase, FramesCase>> {};

TEST_P(FrameKeeperTest, KeptFramesMakeTheSpriteOfTheWholePictures) {
    const auto& [writerCase, framesCase] = GetParam();
    std::vector<Bitmap> images;
    for (std::size_t i = 0; i < framesCase.sizes.size(); ++i) {
        images.push_back(grainedFigure(framesCase.sizes[i].first, framesCase.sizes[i].second,
                                       static_cast<std::uint32_t>(i)));
    }
    const SpriteCompiler& compiler = writerCase.compiler();
    const std::unique_ptr<FrameWriter> writer = compiler.frameWriter(false, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_NE(writer, nullptr);

    // Encoded and kept on the worker pool, as a compile prepares its pictures.
    FrameKeeper keeper(framesCase.keeperFrames.value_or(images.size()));
    std::vector<EncodedFrame> frames = ::ziredoro::common::coroutines::mapAsync(
        std::views::iota(std::size_t{0}, images.size()), [&](std::size_t i) {
            EncodedFrame frame = writer->encode(images[i]);
            keeper.keep(frame);
            return frame;
        });
    std::size_t kept = 0;
    for (const EncodedFrame& frame : frames) {
        // What the frame takes in a block: its bytes, then its row starts,
        // aligned for them. Half a block or more stays where it was made.
        const std::size_t taken = (frame.byteCount + 3) / 4 * 4 + frame.rows().size() * sizeof(std::uint32_t);
        const bool tooLarge = taken >= platform::MAPPED_BLOCK_BYTES_UNDER_LIMITS / 2;
        EXPECT_EQ(frame.kept != nullptr, !tooLarge) << frame.size.width << " x " << frame.size.height;
        if (frame.kept) ++kept;
    }
    EXPECT_GT(kept, 0u);

    const Bytes assembled = writer->assemble(frames, nullptr);
    EXPECT_EQ(assembled, compiler.compileSpriteFromLoadedImages(images, false, std::nullopt, std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(Writers, FrameKeeperTest,
                         ::testing::Combine(::testing::ValuesIn(WRITERS), ::testing::ValuesIn(framesCases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A block that cannot be had (the test build's seam refuses every one)
// fails the frame with std::bad_alloc, and the frame stays as it was made:
// never left in the heap as if it were kept. Once blocks can be had again,
// it is kept.
TEST(FrameKeeperRefusalTest, ARefusedBlockFailsTheFrame) {
    const std::unique_ptr<FrameWriter> writer =
        SprCompiler::instance().frameWriter(false, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_NE(writer, nullptr);
    EncodedFrame frame = writer->encode(grainedFigure(30, 20, 1));
    const std::size_t bytes = frame.byteCount;
    FrameKeeper keeper(3);
    dededidid::sprite::compilers::setFrameBlocksRefusedForTesting(true);
    EXPECT_THROW(keeper.keep(frame), std::bad_alloc);
    dededidid::sprite::compilers::setFrameBlocksRefusedForTesting(false);
    EXPECT_EQ(frame.kept, nullptr);
    EXPECT_NE(frame.data, nullptr);
    EXPECT_EQ(frame.byteCount, bytes);
    keeper.keep(frame);
    EXPECT_NE(frame.kept, nullptr);
    EXPECT_EQ(frame.data, nullptr);
}

}  // namespace
}  // namespace ziredoro::test::writers
