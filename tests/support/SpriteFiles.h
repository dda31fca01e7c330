#pragma once

// Sprite files for the tests and benchmarks, written field by field from the
// file layouts with the byte builder (never by the project's writers, so that
// a reader fault and a writer fault cannot cancel out).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    static RawFrame filled(std::int32_t width, std::int32_t height, std::uint32_t value) {
        return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), value)};
    }
};

// SPR: u16 count, table of (u32 offset, u16 w, u16 h), u8 index blocks back to back.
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

// S16: u32 flags (0 = 555, 1 = 565), u16 count, table of (u32 offset, u16 w,
// u16 h), u16 pixel blocks back to back.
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

// The values as C16 rows of one colour run each (a 0 value stays a colour).
inline C16Frame c16ColourRows(const RawFrame& f) {
    C16Frame out{f.width, {}};
    for (std::int32_t y = 0; y < f.height; ++y) {
        const auto row = f.values.begin() + static_cast<std::ptrdiff_t>(y) * f.width;
        out.rows.push_back({C16Run::of(std::vector<std::uint32_t>(row, row + f.width))});
    }
    return out;
}

// The values as C16 rows the way an encoder writes them: runs of 0 become
// transparent runs, the others colour runs.
inline C16Frame c16Runs(const RawFrame& f) {
    C16Frame out{f.width, {}};
    for (std::int32_t y = 0; y < f.height; ++y) {
        const auto row = f.values.begin() + static_cast<std::ptrdiff_t>(y) * f.width;
        std::vector<C16Run> runs;
        std::int32_t x = 0;
        while (x < f.width) {
            const bool colour = row[x] != 0;
            std::int32_t end = x;
            while (end < f.width && (row[end] != 0) == colour) ++end;
            const auto length = static_cast<std::uint32_t>(end - x);
            runs.push_back(colour ? C16Run::of(std::vector<std::uint32_t>(row + x, row + end)) : C16Run::transparent(length));
            x = end;
        }
        out.rows.push_back(std::move(runs));
    }
    return out;
}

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

// C16: u32 flags (2 = 555, 3 = 565), u16 count, table entries (u32 offset,
// u16 w, u16 h, line offsets of rows 1..h-1), then `gap` junk bytes, then the
// frames back to back.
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

// BLK: u32 flags (0 = 555, 1 = 565), u16 cellsWide, u16 cellsHigh, u16 count,
// table of (u32 offset - 4, u16 128, u16 128), 128 x 128 cells back to back
// in table order (column by column). cell(i, x, y) gives the value of pixel
// (x, y) of cell i; it is called in file order.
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

// --- SPR sets ---------------------------------------------------------------

// One frame record of the 32-bit form; `stored` holds the pixel rows as they
// lie in the file (bottom row first).
struct SetFrame {
    std::uint32_t storedWidth;
    std::uint32_t height;
    std::uint32_t trueWidth;
    std::vector<std::uint8_t> stored;
};

// u16 frameCount, 4 skipped bytes, the frame records.
inline void spriteRecord(ByteBuilder& b, const std::vector<SetFrame>& frames) {
    b.u16(frames.size()).zeros(4);
    for (const SetFrame& f : frames) b.u32(f.storedWidth).u32(f.height).u16(f.trueWidth).bytes(f.stored);
}

// Layout 1: u16 setCount, 4 skipped bytes, the sprite records.
inline Bytes setFile(const std::vector<std::vector<SetFrame>>& sprites) {
    ByteBuilder b;
    b.u16(sprites.size()).zeros(4);
    for (const auto& frames : sprites) spriteRecord(b, frames);
    return b.build();
}

// --- photo albums -------------------------------------------------------------

// A text with a one-byte length before it.
inline ByteBuilder& sfc(ByteBuilder& b, std::string_view text) {
    b.u8(text.size());
    return b.text(text);
}

struct PhotoSpec {
    std::string date;
    std::uint32_t storedWidth;
    std::uint32_t height;
    std::uint32_t trueWidth;
    std::vector<std::uint8_t> pixels;  // exactly the bytes stored
    std::vector<std::uint8_t> after;   // trailing text / separator bytes
};

inline void photoRecord(ByteBuilder& b, const PhotoSpec& p) {
    sfc(b, p.date);
    b.u32(p.storedWidth).u32(p.height).u32(p.trueWidth).bytes(p.pixels).bytes(p.after);
}

inline Bytes albumFile(const std::vector<PhotoSpec>& photos) {
    ByteBuilder b;
    b.u16(photos.size());
    for (const PhotoSpec& p : photos) photoRecord(b, p);
    return b.build();
}

}  // namespace ziredoro::test::sprites
