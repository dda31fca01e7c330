#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "common/exceptions/Exception.h"

namespace ziredoro::dededidid::sprite::util {

// A sprite-type text that names no type. Keeps the offending text in value().
class InvalidSpriteTypeException : public ::ziredoro::Exception {
public:
    explicit InvalidSpriteTypeException(std::string value, std::optional<std::string> message = std::nullopt,
                                        std::exception_ptr cause = nullptr)
        : ::ziredoro::Exception(message ? std::move(message) : std::optional<std::string>(defaultMessage(value)),
                                std::move(cause)),
          value_(std::move(value)) {}

    const std::string& value() const noexcept { return value_; }
    const char* className() const noexcept override { return "InvalidSpriteTypeException"; }

    static std::string defaultMessage(const std::string& value) {
        return "Invalid sprite format: '" + value + "'. Expected value in [SPR,S16,C16,BLK]";
    }

private:
    std::string value_;
};

// The sprite file kinds. Usable like an enumeration (`SpriteType::C16`,
// `switch (type)`, `==`) and carries its fields: the type name and the
// lower-case extension.
class SpriteType {
public:
    enum Value : std::int32_t { SPR, SPR_SET, S16, C16, BLK, PHOTO_ALBUM };

    constexpr SpriteType(Value value) : value_(value) {}  // NOLINT: implicit like an enum entry
    constexpr operator Value() const { return value_; }

    constexpr std::int32_t ordinal() const { return static_cast<std::int32_t>(value_); }
    // The entry name: "SPR", "SPR_SET", ..., "PHOTO_ALBUM" (the text form).
    const std::string& name() const;
    // "SPR" (also for SPR_SET), "S16", "C16", "BLK", "Photo Album".
    const std::string& typeName() const;
    // The type name in lower case: "spr", ..., "photo album".
    const std::string& extension() const;
    std::string toString() const { return name(); }

    // Upper-cases the text (nothing trimmed) and matches SPR, S16, C16, BLK,
    // "PHOTO ALBUM" or PHOTO_ALBUM; anything else throws
    // InvalidSpriteTypeException quoting the unchanged text. Never SPR_SET.
    static SpriteType fromString(const std::string& text);

    static constexpr std::array<Value, 6> values() { return {SPR, SPR_SET, S16, C16, BLK, PHOTO_ALBUM}; }

private:
    Value value_;
};

inline std::ostream& operator<<(std::ostream& out, SpriteType type) { return out << type.name(); }

// Progress of a decode: (frame index, total) -> false stops, true or nothing goes on.
using ProgressCallback = std::function<std::optional<bool>(std::int32_t index, std::int32_t total)>;
// Progress with a pass number: (pass, frame index, total).
using ProgressCallback3 =
    std::function<std::optional<bool>(std::int32_t pass, std::int32_t index, std::int32_t total)>;

// A three-argument callback that hands (index, total) to the given callback
// and always answers "go on", whatever the wrapped callback answered. An
// empty callback gives an empty callback.
ProgressCallback3 progressCallbackWithIgnoredPass(ProgressCallback callback);

}  // namespace ziredoro::dededidid::sprite::util
