#include "dededidid/sprite/parsers/SpriteParser.h"

#include <exception>
#include <string>

#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::parsers {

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
            return "Failed to get image count: " + ::ziredoro::common::util::describe(e) +
                   ::ziredoro::common::util::causeChain(e) + "\n";
        });
        return std::nullopt;
    }
}

}  // namespace ziredoro::dededidid::sprite::parsers
