#pragma once

// Fixtures of the convert-sprite tests: sprite files written field by field
// from their layouts, a working folder to run the program in, and reading
// outputs back with the readers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/parsers/SpriteParserUtil.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "io/bytes/ByteStreamReader.h"
#include "platform/Bitmap.h"
#include "support/Files.h"
#include "support/RunProcess.h"
#include "support/SpriteFiles.h"

namespace ziredoro::test::convert {

using sprites::Bytes;
using sprites::s16File;
using sprites::sprFile;
using Frame = sprites::RawFrame;
using ::ziredoro::test::u32At;
using ::ziredoro::dededidid::sprite::util::SpriteType;
using ::ziredoro::platform::Bitmap;

// C16 of the frames, each row one colour run (a 0 value stays a colour).
inline Bytes c16File(std::uint32_t flags, const std::vector<Frame>& frames) {
    std::vector<sprites::C16Frame> encoded;
    for (const Frame& f : frames) encoded.push_back(sprites::c16ColourRows(f));
    return sprites::c16File(flags, encoded);
}

// BLK of one 128 x 128 cell: the frame's values go top left; the rest of the
// cell is 0.
inline Bytes blkFile(std::uint32_t flags, const Frame& content) {
    return sprites::blkFile(flags, 1, 1, [&content](std::uint32_t, std::uint32_t x, std::uint32_t y) -> std::uint32_t {
        if (x >= static_cast<std::uint32_t>(content.width) || y >= static_cast<std::uint32_t>(content.height)) return 0;
        return content.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(content.width) + x];
    });
}

// Every frame of a sprite, decoded by the reader of its type.
inline std::vector<Bitmap> decode(SpriteType type, const Bytes& bytes) {
    return *::ziredoro::dededidid::sprite::util::parser(type)(sprites::streamOf(bytes), false, {});
}

// The lines of the standard output, a pipe: plain text, so no line may hold
// an escape character.
inline std::vector<std::string> outputLines(const std::string& out) {
    std::vector<std::string> lines = splitLines(out);
    for (const std::string& line : lines)
        if (line.find('\x1b') != std::string::npos) ADD_FAILURE() << "control sequence in: " << line;
    return lines;
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A fresh working folder per test; the program runs inside it. After every
// test no temporary ".<name>.XXXXXX.tmp" file may be left anywhere in it.
class ConvertTest : public ::testing::Test {
protected:
    TempDir work;

    std::string at(const std::string& relative) const { return work.path() + "/" + relative; }

    void put(const std::string& relative, const Bytes& bytes) const { writeBytes(at(relative), bytes); }

    Bytes get(const std::string& relative) const {
        EXPECT_TRUE(std::filesystem::is_regular_file(at(relative))) << "missing " << relative;
        return readBytes(at(relative));
    }

    bool exists(const std::string& relative) const {
        std::error_code ec;
        return std::filesystem::symlink_status(at(relative), ec).type() != std::filesystem::file_type::not_found;
    }

    // Runs "convert-sprite" with the arguments in the working folder.
    ProcessResult convert(const std::vector<std::string>& arguments, const std::string& input = "") const {
        std::vector<std::string> all = {"convert-sprite"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runProgram(work.path(), all, input);
    }

    std::vector<std::string> leftoverTempFiles() const { return temporaryFilesBelow(work.path()); }

    void TearDown() override { EXPECT_EQ(leftoverTempFiles(), std::vector<std::string>{}); }
};

}  // namespace ziredoro::test::convert
