// The bytes convert-sprite writes, pinned: every input type and encoding
// (SPR, S16 555/565, C16 555/565, BLK 555/565, the sample sprites of
// examples/) to every target type, plainly and with each colour option, run
// as the built program. Each output's size and digest is compared with
// golden/converted_sprites.txt, which was recorded once from the program
// before its conversion was made parallel and its buffers were reworked; a
// change of any output byte fails here. That file is never rewritten from
// the code under test: a differing output is written beside the test
// program as converted_sprites.actual.txt for a look, not for copying.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/convert/ConvertTestSupport.h"

using namespace ziredoro::test;
using namespace ziredoro::test::convert;
namespace fs = std::filesystem;

namespace {

// A small deterministic generator (xorshift32): the same pictures on every
// compiler and library.
class Pixels {
public:
    explicit Pixels(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    std::uint32_t state_;
};

// A figure of 16-bit values: bands of 0 (transparent runs in a C16, cells to
// trim in a BLK), near-black values that keep-black and the 555/565
// conversions treat apart, white, and random colours. `topBit` false keeps
// values below 0x8000 (what a 555 file holds).
Frame figure16(std::int32_t width, std::int32_t height, std::uint32_t seed, bool topBit) {
    Pixels random(seed);
    Frame f{width, height, {}};
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t r = random.next();
            std::uint32_t v = 0;
            if (((x + 3 * y) / 5) % 3 == 0) {
                v = 0;
            } else if (r % 7 == 0) {
                v = 1 + (r >> 8) % 0x21;  // nearly black
            } else if (r % 11 == 0) {
                v = topBit ? 0xFFFF : 0x7FFF;
            } else {
                v = (r >> 12) & (topBit ? 0xFFFF : 0x7FFF);
            }
            f.values.push_back(v);
        }
    }
    return f;
}

// Palette indices, with runs of index 0.
Frame figure8(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    Pixels random(seed);
    Frame f{width, height, {}};
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) f.values.push_back((x + y) % 4 == 0 ? 0 : random.next() % 256);
    return f;
}

Bytes c16WithRuns(std::uint32_t flags, const std::vector<Frame>& frames) {
    std::vector<sprites::C16Frame> encoded;
    for (const Frame& f : frames) encoded.push_back(sprites::c16Runs(f));
    return sprites::c16File(flags, encoded);
}

Bytes blkOf(std::uint32_t flags, std::uint32_t cellsWide, std::uint32_t cellsHigh, std::uint32_t seed) {
    // The right-hand and lower parts stay 0, so the reader trims them.
    const Frame content = figure16(static_cast<std::int32_t>(cellsWide) * 128 - 37,
                                   static_cast<std::int32_t>(cellsHigh) * 128 - 50, seed, flags == 1);
    return sprites::blkFile(flags, cellsWide, cellsHigh, [&](std::uint32_t cell, std::uint32_t x, std::uint32_t y) {
        const std::uint32_t px = (cell / cellsHigh) * 128 + x;
        const std::uint32_t py = (cell % cellsHigh) * 128 + y;
        if (px >= static_cast<std::uint32_t>(content.width)) return 0u;
        if (py >= static_cast<std::uint32_t>(content.height)) return 0u;
        return content.values[py * static_cast<std::uint32_t>(content.width) + px];
    });
}

// The inputs, by file name.
std::map<std::string, Bytes> inputs() {
    std::map<std::string, Bytes> files;
    files["walker.spr"] = sprFile({figure8(7, 5, 1), figure8(1, 1, 2), figure8(16, 9, 3)});
    files["ball_555.s16"] =
        s16File(0, {figure16(13, 11, 4, false), figure16(1, 4, 5, false), figure16(40, 3, 6, false)});
    files["ball_565.s16"] = s16File(1, {figure16(13, 11, 7, true), figure16(1, 4, 8, true), figure16(40, 3, 9, true)});
    files["flame_555.c16"] = c16WithRuns(2, {figure16(23, 17, 10, false), figure16(5, 1, 11, false)});
    files["flame_565.c16"] = c16WithRuns(3, {figure16(23, 17, 12, true), figure16(5, 1, 13, true)});
    files["garden_555.blk"] = blkOf(0, 2, 1, 14);
    files["garden_565.blk"] = blkOf(1, 1, 2, 15);
    // One frame each: the BLK target takes these.
    files["seed_555.s16"] = s16File(0, {figure16(150, 70, 16, false)});
    files["seed_565.c16"] = c16WithRuns(3, {figure16(130, 129, 17, true)});
    files["pebble.spr"] = sprFile({figure8(9, 9, 18)});
    // The sample sprites, made by the project's writers.
    for (const char* name : {"walker.spr", "ball_555.s16", "ball_565.s16", "flame.c16", "garden.blk"}) {
        files[std::string("example_") + name] = readBytes(fs::path(RODODIRU_SOURCE_DIR) / "examples" / name);
    }
    return files;
}

std::uint64_t fnv1a64(const Bytes& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex64(std::uint64_t v) {
    static const char* digits = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = digits[v & 15];
    return s;
}

std::string goldenPath() {
    return (fs::path(RODODIRU_SOURCE_DIR) / "tests/dededidid/sprite/cli/golden/converted_sprites.txt").string();
}

// The golden lines, comments and blank lines left out.
std::vector<std::string> goldenLines() {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(readText(goldenPath()))) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Every input of every type to every target, plainly and with each colour
// option; -e so that a refused file (several frames to BLK, a BLK input with
// recolouring) is recorded as missing while the others are written.
TEST_F(ConvertTest, OutputBytesMatchTheRecordedOnes) {
    const std::map<std::string, Bytes> files = inputs();
    for (const auto& [name, bytes] : files) put("in/" + name, bytes);

    const std::vector<std::string> targets = {"SPR", "S16", "C16", "BLK"};
    const std::vector<std::vector<std::string>> optionSets = {
        {},
        {"-c", "555"},
        {"-c", "565"},
        {"-b"},
        {"--tint", "200:90:30"},
        {"--swap", "200", "--rotation", "60"},
        {"--transform-target", "C1", "--tint", "128:128:255"},
        {"-b", "-c", "555", "--tint", "10:250:128"},
    };

    std::vector<std::string> actual;
    int run = 0;
    for (const std::string& target : targets) {
        for (const std::vector<std::string>& options : optionSets) {
            std::string label = target;
            for (const std::string& o : options) label += " " + o;
            const std::string out = "out" + std::to_string(run++);
            std::vector<std::string> arguments = {target, "in", "-o", out, "-e"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const ProcessResult r = convert(arguments);
            actual.push_back(label + " | exit " + std::to_string(r.exitStatus));
            for (const auto& [name, bytes] : files) {
                const std::string output =
                    name.substr(0, name.rfind('.')) + "." + SpriteType::fromString(target).extension();
                if (!exists(out + "/" + output)) {
                    actual.push_back(label + " | " + output + " | missing");
                    continue;
                }
                const Bytes written = readBytes(at(out + "/" + output));
                actual.push_back(label + " | " + output + " | " + std::to_string(written.size()) + " | " +
                                 hex64(fnv1a64(written)));
            }
        }
    }

    const std::vector<std::string> golden = goldenLines();
    if (actual != golden) {
        std::ofstream listing("converted_sprites.actual.txt", std::ios::trunc);
        for (const std::string& line : actual) listing << line << "\n";
        std::ostringstream differences;
        const std::size_t n = std::max(actual.size(), golden.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::string a = i < actual.size() ? actual[i] : "(none)";
            const std::string g = i < golden.size() ? golden[i] : "(none)";
            if (a != g) differences << "recorded: " << g << "\n     now: " << a << "\n";
        }
        ADD_FAILURE() << "outputs differ from " << goldenPath() << " (all of them in converted_sprites.actual.txt):\n"
                      << differences.str();
    }
}
