#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/ArgParser.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/SpriteType.h"

namespace ziredoro::dededidid::sprite::cli {

// Red, green and blue tint values, each 0..255, in that order.
using TintValues = std::array<std::int32_t, 3>;

// A sprite type: every entry, shown by its entry name; typed texts go
// through SpriteType::fromString (so "photo album" is accepted, SPR_SET not).
class SpriteArgType final : public ::ziredoro::cli::ChoiceArgType<util::SpriteType> {
public:
    static std::shared_ptr<const SpriteArgType> instance();
    SpriteArgType();
};

// A 16-bit encoding, shown as "555" and "565"; typed texts go through
// ColorEncoding::fromString (any text ending in 555 or 565).
class EncodingArgType final : public ::ziredoro::cli::ChoiceArgType<util::ColorEncoding> {
public:
    EncodingArgType();
};

// "r:g:b" (or with ',', ';', '|' between the values). A malformed value is
// not a parser error: it raises the error request 3004 with its own message.
class TintArgType final : public ::ziredoro::cli::ArgType<TintValues> {
public:
    static constexpr int TINT_ERROR_CODE = 3004;

    static std::shared_ptr<const TintArgType> instance();

    bool hasParameter() const override { return true; }
    std::string description() const override { return "RGB tint values in the format r:g:b"; }
    TintValues convert(const std::string& value, const std::string& name) const override;
};

}  // namespace ziredoro::dededidid::sprite::cli
