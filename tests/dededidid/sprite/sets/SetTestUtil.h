#pragma once

// Helpers for the SPR-set and photo-album tests.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dededidid/sprite/parsers/SpriteFixtures.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "log/Log.h"
#include "platform/Bitmap.h"

namespace ziredoro::test::sets {

using sprites::Bytes;
using sprites::failureOf;
using sprites::streamOf;

inline platform::Rgba c1(int index) { return dededidid::sprite::util::ColorPalette::C1TransparentBlack()->get(index); }
inline platform::Rgba c1Opaque(int index) { return dededidid::sprite::util::ColorPalette::C1OpaqueBlack()->get(index); }

// Collects the logger's lines (without the console prefix) with the given
// mode keys set; restores the logger on destruction.
class LogCapture {
public:
    explicit LogCapture(const std::vector<std::string>& modes) {
        auto& sink = log::DefaultLoggerObject::instance();
        sink.setWriter([this](std::string_view s) {
            std::string line(s);
            if (line.rfind("\x1b" "7", 0) == 0) line.erase(0, 2);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        });
        sink.setWidthQuery([] { return std::optional<int>(); });
        log::Log::instance().clearModesForTest();
        for (const std::string& mode : modes) log::Log::instance().addMode(mode);
    }
    ~LogCapture() {
        auto& sink = log::DefaultLoggerObject::instance();
        sink.setWriter({});
        sink.setWidthQuery({});
        sink.resetLastLength();
        log::Log::instance().clearModesForTest();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;
};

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

}  // namespace ziredoro::test::sets
