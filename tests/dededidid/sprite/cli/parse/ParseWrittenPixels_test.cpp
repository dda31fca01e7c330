// Every PNG that parse writes holds exactly the pixels the readers decode
// from the sprite, as two independent decoders read it back, and pngcheck
// finds no fault in it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/ParseCommand.h"
#include "dededidid/sprite/cli/parse/ParseFixtures.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "platform/Bitmap.h"
#include "support/PngDecoders.h"
#include "support/RunProcess.h"

namespace fs = std::filesystem;
using namespace ziredoro::test::parse;
using ziredoro::dededidid::sprite::cli::frameImageName;
using ziredoro::dededidid::sprite::parsers::SpriteFile;
using ziredoro::platform::Bitmap;
using ziredoro::test::ProcessResult;
using ziredoro::test::runProgram;
using ziredoro::test::TempDir;
namespace parsers = ziredoro::dededidid::sprite::parsers;
namespace sprites = ziredoro::test::sprites;

namespace {

// Frame sizes that reach the encoder's edges: one pixel, one column, odd
// widths (rows not a multiple of eight bytes), and a 4096-wide frame.
const std::vector<std::pair<std::int32_t, std::int32_t>> SIZES = {{1, 1}, {1, 7}, {13, 5}, {3, 9}, {4096, 2}};

// Values that vary in every channel and include 0 (transparent or black)
// wherever `zeroEvery` divides the position.
std::vector<Frame> patterned(std::uint32_t mask, std::uint32_t zeroEvery) {
    std::vector<Frame> frames;
    std::uint32_t seed = 12345;
    for (const auto& [w, h] : SIZES) {
        Frame f{w, h, {}};
        for (std::int32_t i = 0; i < w * h; ++i) {
            seed = seed * 1103515245u + 12345u;
            f.values.push_back(static_cast<std::uint32_t>(i) % zeroEvery == 3 ? 0u : (seed >> 8) & mask);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

std::shared_ptr<ziredoro::io::bytes::ByteStreamReader> streamOf(const Bytes& bytes) {
    return ziredoro::test::sprites::streamOf(bytes);
}

struct Case {
    std::string name;  // the sprite's file name
    Bytes bytes;
    std::vector<std::string> options;
    // The reader's frames for the same bytes: the pixels each PNG must hold.
    std::function<SpriteFile::Frames(const Bytes&)> decoded;
    // The PNG files, in frame order, below the output folder.
    std::function<std::vector<std::string>(std::size_t frames)> written;
};

std::vector<std::string> numberedFrames(const std::string& prefix, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(frameImageName(prefix, i, count, std::nullopt));
    return names;
}

std::vector<Case> cases() {
    const auto frames16 = patterned(0xFFFF, 7);
    std::vector<sprites::C16Frame> c16Frames;
    for (const Frame& f : frames16) c16Frames.push_back(sprites::c16Runs(f));
    const auto blkCell = [](std::uint32_t i, std::uint32_t x, std::uint32_t y) {
        return (i * 7919u + x * 263u + y * 1021u) & 0xFFFFu;
    };
    const auto numbered = [](const std::string& prefix) {
        return [prefix](std::size_t count) { return numberedFrames(prefix, count); };
    };
    return {
        {"p.spr", sprFile(patterned(0xFF, 11)), {},
         [](const Bytes& b) { return parsers::SprSpriteFile(streamOf(b), false).frames(); }, numbered("p-")},
        {"k.spr", sprFile(patterned(0xFF, 11)), {"-b"},
         [](const Bytes& b) { return parsers::SprSpriteFile(streamOf(b), true).frames(); }, numbered("k-")},
        {"a.s16", s16File(0, frames16), {},
         [](const Bytes& b) { return parsers::S16SpriteFile(streamOf(b), false).frames(); }, numbered("a-")},
        {"b.s16", s16File(1, frames16), {},
         [](const Bytes& b) { return parsers::S16SpriteFile(streamOf(b), false).frames(); }, numbered("b-")},
        {"c.c16", sprites::c16File(2, c16Frames), {},
         [](const Bytes& b) { return parsers::C16SpriteFile(streamOf(b), false).frames(); }, numbered("c-")},
        {"d.c16", sprites::c16File(3, c16Frames), {"-b"},
         [](const Bytes& b) { return parsers::C16SpriteFile(streamOf(b), true).frames(); }, numbered("d-")},
        // A background: stitched, and as the reader's own frame.
        {"e.blk", sprites::blkFile(0, 3, 2, blkCell), {},
         [](const Bytes& b) { return parsers::BlkSpriteFile(streamOf(b)).frames(); },
         [](std::size_t) { return std::vector<std::string>{"e-stitched.png"}; }},
        // A background above 32 MiB of pixels (2944 x 2944): compressed in
        // strips, which go into the file as they are done.
        {"g.blk", sprites::blkFile(1, 23, 23, blkCell), {},
         [](const Bytes& b) { return parsers::BlkSpriteFile(streamOf(b)).frames(); },
         [](std::size_t) { return std::vector<std::string>{"g-stitched.png"}; }},
        {"f.blk", sprites::blkFile(1, 2, 3, blkCell), {"--nostitch"},
         [](const Bytes& b) { return parsers::BlkSpriteFile(streamOf(b)).frames(); }, numbered("f-")},
    };
}

}  // namespace

TEST(ParseWrittenPixels, EveryPngHoldsTheDecodedPixels) {
    TempDir work;
    std::vector<std::string> sample;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        writeBytes(fs::path(work.path()) / c.name, c.bytes);
        const std::string out = "out-" + c.name;
        std::vector<std::string> arguments = {"parse", c.name, "-o", out};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProcessResult r = runProgram(work.path(), arguments);
        ASSERT_EQ(r.exitStatus, 0) << r.out;

        const SpriteFile::Frames expected = c.decoded(c.bytes);
        const std::vector<std::string> names = c.written(expected->size());
        EXPECT_EQ(filesBelow(fs::path(work.path()) / out), names);
        ASSERT_EQ(names.size(), expected->size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const fs::path png = fs::path(work.path()) / out / names[i];
            ziredoro::test::expectPngDecodesTo(readBytes(png), (*expected)[i]);
            sample.push_back(png.string());
        }
    }

    const ProcessResult checked = ziredoro::test::pngcheck(sample);
    EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
    std::size_t ok = 0;
    for (const std::string& line : ziredoro::test::splitLines(checked.out)) ok += line.rfind("OK: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(ok, sample.size()) << checked.out;
}
