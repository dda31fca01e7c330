#include "dededidid/sprite/parsers/SpriteParser.h"

#include <exception>
#include <string>

#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::parsers {

namespace {

// The chain of causes, one "Caused by: <Class>: <message>" line each: what this
// program has in place of a stack trace.
std::string causeChain(const ::ziredoro::Exception& failure) {
    std::string text;
    std::exception_ptr cause = failure.cause();
    for (int depth = 0; cause && depth < 16; ++depth) {
        text += "Caused by: " + ::ziredoro::common::util::describe(cause) + "\n";
        try {
            std::rethrow_exception(cause);
        } catch (const ::ziredoro::Exception& e) {
            cause = e.cause();
        } catch (...) {
            cause = nullptr;
        }
    }
    return text;
}

}  // namespace

std::optional<std::int32_t> SpriteParser::imagesCount(std::string_view fileName, io::bytes::ByteStreamReader& reader) {
    try {
        const std::optional<std::string> extension = ::ziredoro::common::util::PathUtil::host().getExtension(fileName);
        if (!extension) return std::nullopt;
        const std::string ext = ::ziredoro::common::util::asciiLower(*extension);
        std::int64_t offset = 4;
        if (ext == "blk" || ext == "back") {
            offset = 8;
        } else if (ext == "spr") {
            offset = 0;
        }
        return reader.readAtPositionReturning(
            offset, [](io::bytes::ByteStreamReaderEx& cursor) -> std::int32_t { return cursor.uInt16(); });
    } catch (const ::ziredoro::Exception& e) {
        log::eIf("DEBUG", [&e] {
            return "Failed to get image count: " + std::string(e.className()) + ": " +
                   e.message().value_or("null") + "\n" + causeChain(e);
        });
        return std::nullopt;
    }
}

}  // namespace ziredoro::dededidid::sprite::parsers
