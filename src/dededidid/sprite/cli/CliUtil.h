#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "vfs/FileSystem.h"

namespace ziredoro::dededidid::sprite::cli {

// The sprite extensions `parse` and `convert-sprite` take from their inputs,
// in this order. A constant: no object of the program is built before main(),
// where the failure of an allocation could not be reported.
inline constexpr std::array<std::string_view, 4> ALL_SPRITE_FILE_EXTENSIONS = {"spr", "s16", "c16", "blk"};
// The same as the list the input expansion takes, made at the call.
std::vector<std::string> spriteFileExtensions();

// The file system of a command: a ScopedFileSystem over the roots when at
// least one is given, else the shared local (unscoped) file system.
std::shared_ptr<const vfs::FileSystem> getFileSystem(const std::optional<std::vector<std::string>>& roots = std::nullopt);

// A path from the command line made absolute against the working directory;
// an absolute path stays as it is.
std::string absoluteAgainst(const std::string& workingDirectory, const std::string& path);

// The name messages give a file: the last component of its path ("" after a
// trailing separator), or the whole path when it has no separator.
std::string shortName(const std::string& path);

// The game whose palette recolours a sprite of this type when no target game
// is named: C1 for SPR files, sets and albums, C2 for S16, C3 for C16 and BLK.
common::structs::GameVariant defaultVariantFor(util::SpriteType type);

// The recolouring the tint, swap and rotation options ask for, on the palette
// of `variant`; tint channels that are not given stay unset.
util::PaletteTransform recolouring(common::structs::GameVariant variant, std::span<const std::int32_t> tint,
                                   std::optional<std::int32_t> swap, std::optional<std::int32_t> rotation);
// The same for a tint option that may be absent.
template <class Tint>
util::PaletteTransform recolouring(common::structs::GameVariant variant, const std::optional<Tint>& tint,
                                   std::optional<std::int32_t> swap, std::optional<std::int32_t> rotation) {
    return recolouring(variant, tint ? std::span<const std::int32_t>(*tint) : std::span<const std::int32_t>(), swap,
                       rotation);
}

}  // namespace ziredoro::dededidid::sprite::cli
