#pragma once

// Fixtures of the convert-sprite tests: sprite files written field by field
// from their layouts, a working folder to run the program in, and reading
// outputs back with the readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/util/SpriteParserUtil.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "io/bytes/ByteStreamReader.h"
#include "platform/Bitmap.h"
#include "support/ByteBuilder.h"
#include "support/RunProcess.h"

namespace ziredoro::test::convert {

using Bytes = std::vector<std::uint8_t>;
using ::ziredoro::dededidid::sprite::util::SpriteType;
using ::ziredoro::platform::Bitmap;

// Raw values of one frame (palette indices or 16-bit pixels), row-major.
struct Frame {
    int width;
    int height;
    std::vector<std::uint32_t> values;
};

// SPR: u16 count, (u32 offset, u16 w, u16 h) per frame, index blocks.
inline Bytes sprFile(const std::vector<Frame>& frames) {
    ByteBuilder b;
    b.u16(frames.size());
    std::size_t offset = 2 + 8 * frames.size();
    for (const Frame& f : frames) {
        b.u32(offset).u16(f.width).u16(f.height);
        offset += f.values.size();
    }
    for (const Frame& f : frames)
        for (std::uint32_t v : f.values) b.u8(v);
    return b.build();
}

// S16: u32 flags (0 = 555, 1 = 565), u16 count, (u32 offset, u16 w, u16 h)
// per frame, u16 pixel blocks.
inline Bytes s16File(std::uint32_t flags, const std::vector<Frame>& frames) {
    ByteBuilder b;
    b.u32(flags).u16(frames.size());
    std::size_t offset = 6 + 8 * frames.size();
    for (const Frame& f : frames) {
        b.u32(offset).u16(f.width).u16(f.height);
        offset += 2 * f.values.size();
    }
    for (const Frame& f : frames)
        for (std::uint32_t v : f.values) b.u16(v);
    return b.build();
}

// C16: u32 flags (2 = 555, 3 = 565), u16 count, per frame (u32 offset, u16 w,
// u16 h, u32 offsets of rows 1..h-1); each row one colour run and a 0 word,
// each frame ending with a 0 word.
inline Bytes c16File(std::uint32_t flags, const std::vector<Frame>& frames) {
    ByteBuilder b;
    b.u32(flags).u16(frames.size());
    std::vector<std::size_t> entries;
    for (const Frame& f : frames) {
        entries.push_back(b.size());
        b.u32(0).u16(f.width).u16(f.height);
        for (int r = 1; r < f.height; ++r) b.u32(0);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        b.patchU32(entries[i], b.size());
        for (int r = 0; r < f.height; ++r) {
            if (r > 0) b.patchU32(entries[i] + 8 + 4 * (r - 1), b.size());
            b.u16((static_cast<std::uint32_t>(f.width) << 1) | 1u);
            for (int x = 0; x < f.width; ++x) b.u16(f.values[static_cast<std::size_t>(r * f.width + x)]);
            b.u16(0);
        }
        b.u16(0);
    }
    return b.build();
}

// BLK of one 128 x 128 cell: u32 flags, u16 1, u16 1, u16 1, (u32 offset - 4,
// u16 128, u16 128), the cell's pixels. The frame's values go top left; the
// rest of the cell is 0.
inline Bytes blkFile(std::uint32_t flags, const Frame& content) {
    ByteBuilder b;
    b.u32(flags).u16(1).u16(1).u16(1);
    b.u32(18 - 4).u16(128).u16(128);
    std::vector<std::uint32_t> cell(128 * 128, 0);
    for (int y = 0; y < content.height; ++y)
        for (int x = 0; x < content.width; ++x)
            cell[static_cast<std::size_t>(y * 128 + x)] = content.values[static_cast<std::size_t>(y * content.width + x)];
    for (std::uint32_t v : cell) b.u16(v);
    return b.build();
}

// Every frame of a sprite, decoded by the reader of its type.
inline std::vector<Bitmap> decode(SpriteType type, const Bytes& bytes) {
    auto stream = std::make_shared<::ziredoro::io::bytes::MemoryByteStreamReader>(bytes);
    const auto frames = ::ziredoro::dededidid::sprite::util::parser(type)(stream, false, {});
    return *frames;
}

inline std::uint32_t u32At(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | (static_cast<std::uint32_t>(bytes.at(at + 1)) << 8) |
           (static_cast<std::uint32_t>(bytes.at(at + 2)) << 16) | (static_cast<std::uint32_t>(bytes.at(at + 3)) << 24);
}

// The lines of the standard output with the logger's cursor-save escape
// taken off the lines that carry it.
inline std::vector<std::string> outputLines(const std::string& out) {
    std::vector<std::string> lines = splitLines(out);
    for (std::string& line : lines)
        if (line.rfind("\x1b" "7", 0) == 0) line.erase(0, 2);
    return lines;
}

inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A fresh working folder per test; the program runs inside it. After every
// test no temporary ".$" file may be left anywhere in it.
class ConvertTest : public ::testing::Test {
protected:
    TempDir work;

    std::string at(const std::string& relative) const { return work.path() + "/" + relative; }

    void put(const std::string& relative, const Bytes& bytes) const {
        const std::filesystem::path p(at(relative));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    Bytes get(const std::string& relative) const {
        std::ifstream in(at(relative), std::ios::binary);
        EXPECT_TRUE(in.good()) << "missing " << relative;
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool exists(const std::string& relative) const {
        std::error_code ec;
        return std::filesystem::symlink_status(at(relative), ec).type() != std::filesystem::file_type::not_found;
    }

    // Runs "convert-sprite" with the arguments in the working folder.
    ProcessResult convert(const std::vector<std::string>& arguments, const std::string& input = "") const {
        ProcessOptions options;
        options.program = RODODIRU_BIN;
        options.arguments = {"convert-sprite"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.stdinBytes = input;
        options.workingDirectory = work.path();
        options.timeout = std::chrono::seconds(120);
        ProcessResult r = runProcess(options);
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    std::vector<std::string> leftoverTempFiles() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path()))
            if (entry.path().filename().string().rfind(".$", 0) == 0) found.push_back(entry.path());
        return found;
    }

    void TearDown() override { EXPECT_EQ(leftoverTempFiles(), std::vector<std::string>{}); }
};

}  // namespace ziredoro::test::convert
