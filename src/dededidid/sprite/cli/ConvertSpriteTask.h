#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/cli/ArgTypes.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/SpriteType.h"

namespace ziredoro::dededidid::sprite::cli {

// One conversion request, filled by the convert-sprite subcommand. Every
// field is absent until set; the two overwrite answers are set only through
// their guarded setters, which never let both be true.
class ConvertSpriteTask {
public:
    using GameVariant = ::ziredoro::dededidid::common::structs::GameVariant;

    std::optional<util::SpriteType> outputType;
    std::optional<util::ColorEncoding> encoding;
    // Whether the encoding was written on the command line (a default
    // encoding must not force re-encoding an input that would be copied).
    bool encodingGiven = false;
    std::optional<std::string> outputDirectory;  // absolute
    std::optional<bool> keepBlack;
    std::optional<bool> ignoreErrors;
    std::optional<bool> quiet;
    std::optional<bool> progress;
    std::vector<std::string> files;  // absolute paths or patterns, command-line order
    std::optional<std::int32_t> swap;
    std::optional<std::int32_t> rotation;
    std::optional<TintValues> tint;
    std::optional<GameVariant> transformTarget;

    const std::optional<bool>& overwriteExisting() const { return overwriteExisting_; }
    const std::optional<bool>& overwriteNone() const { return overwriteNone_; }

    // Throws "Cannot set overwrite existing. Overwrite none is already set"
    // (and changes nothing) when `value` is true while overwriteNone is true.
    void setOverwriteExisting(std::optional<bool> value);
    // Throws "Cannot set overwrite none. Overwrite existing is already set"
    // (and changes nothing) when `value` is true while overwriteExisting is true.
    void setOverwriteNone(std::optional<bool> value);

private:
    std::optional<bool> overwriteExisting_;
    std::optional<bool> overwriteNone_;
};

}  // namespace ziredoro::dededidid::sprite::cli
