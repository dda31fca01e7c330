#include <gtest/gtest.h>

#include <string>

#include "log/Log.h"

using namespace ziredoro::log;

namespace {

struct Capture {
    std::string bytes;
    Capture(std::optional<int> width) {
        auto& sink = DefaultLoggerObject::instance();
        sink.setWriter([this](std::string_view s) { bytes.append(s); });
        sink.setWidthQuery([width] { return width; });
        sink.resetLastLength();
    }
    ~Capture() {
        auto& sink = DefaultLoggerObject::instance();
        sink.setWriter({});
        sink.setWidthQuery({});
        sink.resetLastLength();
    }
};

}  // namespace

TEST(LogTest, NormalLineSavesCursorAndDropsTrailingLineEnds) {
    Capture cap(80);
    Log::i("abc\r\n");
    EXPECT_EQ(cap.bytes, std::string("\x1b" "7abc\n"));
    EXPECT_EQ(DefaultLoggerObject::instance().lastLength(), 5);
}
