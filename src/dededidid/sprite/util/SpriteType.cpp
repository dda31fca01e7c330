/*
 * Backs SpriteType's name, type name and extension with a six-row table that is built once and
 * indexed by the enum value, so the row order must follow the Value enumeration. fromString maps
 * text back to a value. progressCallbackWithIgnoredPass turns a two-argument progress callback
 * into the three-argument form.
 */
#include "dededidid/sprite/util/SpriteType.h"

#include "common/util/StringUtil.h"

namespace ziredoro::dededidid::sprite::util {

using ::ziredoro::common::util::asciiLower;
using ::ziredoro::common::util::asciiUpper;

namespace {

struct Entry {
    std::string name;
    std::string typeName;
    std::string extension;
};

// Built once, on first use; a function-local static is initialised safely
// even when several threads ask at once.
const std::array<Entry, 6>& entries() {
    static const std::array<Entry, 6> table = [] {
        std::array<Entry, 6> t{{
            {"SPR", "SPR", ""},
            {"SPR_SET", "SPR", ""},
            {"S16", "S16", ""},
            {"C16", "C16", ""},
            {"BLK", "BLK", ""},
            {"PHOTO_ALBUM", "Photo Album", ""},
        }};
        // SPR_SET also gets "spr" because it shares the SPR type name; "Photo Album" becomes
        // "photo album", space included.
        for (Entry& e : t) e.extension = asciiLower(e.typeName);
        return t;
    }();
    return table;
}

}  // namespace

// The enum value is the row index, and the references stay valid for the program's run because the
// table is static.
const std::string& SpriteType::name() const { return entries()[static_cast<std::size_t>(value_)].name; }
const std::string& SpriteType::typeName() const { return entries()[static_cast<std::size_t>(value_)].typeName; }
const std::string& SpriteType::extension() const { return entries()[static_cast<std::size_t>(value_)].extension; }

SpriteType SpriteType::fromString(const std::string& text) {
    // Only ASCII letters are folded, so "c16" gives C16 and "Photo_Album" gives PHOTO_ALBUM, while
    // " SPR" with a leading space throws.
    const std::string up = asciiUpper(text);
    if (up == "SPR") return SPR;
    if (up == "S16") return S16;
    if (up == "C16") return C16;
    if (up == "BLK") return BLK;
    if (up == "PHOTO ALBUM" || up == "PHOTO_ALBUM") return PHOTO_ALBUM;
    throw InvalidSpriteTypeException(text);
}

ProgressCallback3 progressCallbackWithIgnoredPass(ProgressCallback callback) {
    // An empty input stays empty, so callers can still test the result as absent.
    if (!callback) return {};
    // The callback is moved into the lambda, and the pass number is dropped on every call.
    return [callback = std::move(callback)](std::int32_t, std::int32_t index,
                                            std::int32_t total) -> std::optional<bool> {
        callback(index, total);
        return std::nullopt;
    };
}

}  // namespace ziredoro::dededidid::sprite::util
