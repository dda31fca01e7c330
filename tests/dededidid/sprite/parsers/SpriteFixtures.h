#pragma once

// Sprite files for the reader tests, written field by field from the file
// layouts with the byte builder (never by the project's writers).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeinfo>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/exceptions/Exception.h"
#include "io/bytes/ByteStreamReader.h"
#include "support/ByteBuilder.h"

namespace ziredoro::test::sprites {

using Bytes = std::vector<std::uint8_t>;

inline std::shared_ptr<io::bytes::ByteStreamReader> streamOf(Bytes bytes) {
    return std::make_shared<io::bytes::MemoryByteStreamReader>(std::move(bytes));
}

// A frame of raw values (palette indices or 16-bit pixels), row-major.
struct RawFrame {
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint32_t> values;
};

// SPR: u16 count, table of (u32 offset, u16 w, u16 h), blocks back to back.
inline Bytes sprFile(const std::vector<RawFrame>& frames) {
    ByteBuilder b;
    b.u16(frames.size());
    std::size_t offset = 2 + 8 * frames.size();
    for (const RawFrame& f : frames) {
        b.u32(offset).u16(f.width).u16(f.height);
        offset += f.values.size();
    }
    for (const RawFrame& f : frames) {
        for (std::uint32_t v : f.values) b.u8(v);
    }
    return b.build();
}

// S16: u32 flags, u16 count, table of (u32 offset, u16 w, u16 h), blocks back to back.
inline Bytes s16File(std::uint32_t flags, const std::vector<RawFrame>& frames) {
    ByteBuilder b;
    b.u32(flags).u16(frames.size());
    std::size_t offset = 6 + 8 * frames.size();
    for (const RawFrame& f : frames) {
        b.u32(offset).u16(f.width).u16(f.height);
        offset += 2 * f.values.size();
    }
    for (const RawFrame& f : frames) {
        for (std::uint32_t v : f.values) b.u16(v);
    }
    return b.build();
}

// One C16 run: a transparent run of `length` pixels (colours empty), or a
// colour run of the given values. `word` overrides the run word when set.
struct C16Run {
    std::uint32_t length = 0;
    std::vector<std::uint32_t> colors;
    bool colour = false;
    std::optional<std::uint32_t> word;

    static C16Run transparent(std::uint32_t n) { return {n, {}, false, std::nullopt}; }
    static C16Run of(std::vector<std::uint32_t> values) {
        const auto n = static_cast<std::uint32_t>(values.size());
        return {n, std::move(values), true, std::nullopt};
    }
    static C16Run rawWord(std::uint32_t w, std::vector<std::uint32_t> values = {}) {
        return {0, std::move(values), false, w};
    }
};

struct C16Frame {
    std::int32_t width;
    std::vector<std::vector<C16Run>> rows;  // the height is rows.size()
    std::uint32_t rowTerminator = 0;
    bool imageTerminator = true;
};

inline void c16Rows(ByteBuilder& b, const C16Frame& f, std::vector<std::size_t>* rowStarts) {
    for (const auto& row : f.rows) {
        if (rowStarts) rowStarts->push_back(b.size());
        for (const C16Run& run : row) {
            b.u16(run.word ? *run.word : ((run.length << 1) | (run.colour ? 1u : 0u)));
            for (std::uint32_t v : run.colors) b.u16(v);
        }
        b.u16(f.rowTerminator);
    }
    if (f.imageTerminator) b.u16(0);
}

// C16: u32 flags, u16 count, table entries (u32 offset, u16 w, u16 h, line
// offsets of rows 1..h-1), then `gap` junk bytes, then the frames back to back.
inline Bytes c16File(std::uint32_t flags, const std::vector<C16Frame>& frames, std::size_t gap = 0) {
    ByteBuilder b;
    b.u32(flags).u16(frames.size());
    std::vector<std::size_t> entryAt;
    for (const C16Frame& f : frames) {
        entryAt.push_back(b.size());
        const std::size_t h = f.rows.size();
        b.u32(0).u16(f.width).u16(h);
        for (std::size_t i = 1; i < h; ++i) b.u32(0);
    }
    b.u8s(0xEE, gap);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::size_t> rowStarts;
        b.patchU32(entryAt[i], b.size());
        c16Rows(b, frames[i], &rowStarts);
        for (std::size_t r = 1; r < rowStarts.size(); ++r) b.patchU32(entryAt[i] + 8 + 4 * (r - 1), rowStarts[r]);
    }
    return b.build();
}

// BLK: u32 flags, u16 cellsWide, u16 cellsHigh, u16 count, table of
// (u32 offset - 4, u16 128, u16 128), cells back to back in table order.
// cell(i, x, y) gives the value of pixel (x, y) of cell i.
inline Bytes blkFile(std::uint32_t flags, std::uint32_t cellsWide, std::uint32_t cellsHigh,
                     const std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t)>& cell) {
    ByteBuilder b;
    const std::uint32_t count = cellsWide * cellsHigh;
    b.u32(flags).u16(cellsWide).u16(cellsHigh).u16(count);
    const std::size_t first = 10 + 8 * static_cast<std::size_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) b.u32(first + 32768 * static_cast<std::size_t>(i) - 4).u16(128).u16(128);
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint32_t y = 0; y < 128; ++y) {
            for (std::uint32_t x = 0; x < 128; ++x) b.u16(cell(i, x, y));
        }
    }
    return b.build();
}

// Runs `action` and returns what it throws as "<Class>: <message>" (the
// class name a ziredoro::Exception gives itself). Anything else thrown, or
// nothing thrown, fails the test.
template <class F>
std::string failureOf(F&& action) {
    try {
        action();
    } catch (const ::ziredoro::Exception& e) {
        return std::string(e.className()) + ": " + e.message().value_or("");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a ziredoro::Exception: " << typeid(e).name() << ": " << e.what();
        return "<foreign exception>";
    }
    ADD_FAILURE() << "no exception";
    return "<no exception>";
}

}  // namespace ziredoro::test::sprites
