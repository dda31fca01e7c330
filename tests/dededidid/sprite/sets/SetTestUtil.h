#pragma once

// Helpers for the SPR-set and photo-album tests.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dededidid/sprite/util/ColorPalette.h"
#include "log/Log.h"
#include "platform/Bitmap.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::test::sets {

using ::ziredoro::test::failureOf;
using sprites::albumFile;
using sprites::Bytes;
using sprites::PhotoSpec;
using sprites::photoRecord;
using sprites::setFile;
using sprites::SetFrame;
using sprites::sfc;
using sprites::spriteRecord;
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

}  // namespace ziredoro::test::sets
