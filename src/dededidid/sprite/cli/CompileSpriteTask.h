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

// One compile request: filled by the compile subcommand and by drop mode,
// then run once. A plain record, except that the two overwrite answers can
// only be set through their guarded setters, which never let both be true.
class CompileSpriteTask {
public:
    using GameVariant = ::ziredoro::dededidid::common::structs::GameVariant;

    // The type is SpriteType::fromString(typeName) when a name is given and
    // not blank, otherwise none; an unknown name throws
    // InvalidSpriteTypeException. `files` are the images in frame order.
    CompileSpriteTask(const std::optional<std::string>& typeName, std::vector<std::string> files);

    std::optional<util::SpriteType> type;
    std::optional<util::ColorEncoding> encoding;
    std::optional<std::string> outputFile;  // absolute
    std::optional<bool> keepBlack;          // none reads as false
    std::vector<std::string> files;         // absolute paths, folders or glob patterns
    std::optional<std::vector<std::string>> roots;
    std::optional<std::int32_t> expectedFrameCount;
    std::optional<TintValues> tint;
    std::optional<std::int32_t> swap;
    std::optional<std::int32_t> rotation;
    std::optional<GameVariant> transformTarget;
    bool transparencyDither = false;
    bool transparencyDitherJitter = false;

    const std::optional<bool>& overwriteExisting() const { return overwriteExisting_; }
    const std::optional<bool>& overwriteNone() const { return overwriteNone_; }

    // Throws "Cannot set overwrite existing. Overwrite none is already set"
    // (and changes nothing) when `value` is true while overwriteNone is true.
    CompileSpriteTask& withOverwriteExisting(std::optional<bool> value);
    // Throws "Cannot set overwrite none. Overwrite existing is already set"
    // (and changes nothing) when `value` is true while overwriteExisting is true.
    CompileSpriteTask& withOverwriteNone(std::optional<bool> value);

private:
    std::optional<bool> overwriteExisting_;
    std::optional<bool> overwriteNone_;
};

}  // namespace ziredoro::dededidid::sprite::cli
