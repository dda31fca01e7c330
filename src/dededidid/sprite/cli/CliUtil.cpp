/*
 * Small helpers the sprite commands share for file systems, paths, extensions and palette
 * recolouring.
 */
#include "dededidid/sprite/cli/CliUtil.h"

#include "common/util/PathUtil.h"

namespace ziredoro::dededidid::sprite::cli {

std::shared_ptr<const vfs::FileSystem> getFileSystem(const std::optional<std::vector<std::string>>& roots) {
    // An empty root list counts as no roots; when no local file system is available, a fresh
    // unscoped one is made.
    if (roots && !roots->empty()) return std::make_shared<const vfs::ScopedFileSystem>(*roots);
    if (auto local = vfs::localFileSystem()) return local;
    return std::make_shared<const vfs::UnscopedFileSystem>();
}

std::string absoluteAgainst(const std::string& workingDirectory, const std::string& path) {
    const auto& paths = ::ziredoro::common::util::PathUtil::host();
    return paths.isAbsolute(path) ? path : paths.combine(workingDirectory, path);
}

std::vector<std::string> spriteFileExtensions() {
    // A fresh copy on each call, so callers may change it without touching the constant.
    return {ALL_SPRITE_FILE_EXTENSIONS.begin(), ALL_SPRITE_FILE_EXTENSIONS.end()};
}

std::string shortName(const std::string& path) {
    // A path whose last component cannot be found is returned whole.
    return ::ziredoro::common::util::PathUtil::host().getLastPathComponent(path).value_or(path);
}

common::structs::GameVariant defaultVariantFor(util::SpriteType type) {
    switch (type) {
        case util::SpriteType::S16:
            return common::structs::GameVariant::C2;
        case util::SpriteType::C16:
        case util::SpriteType::BLK:
            return common::structs::GameVariant::C3;
        case util::SpriteType::SPR:
        case util::SpriteType::SPR_SET:
        case util::SpriteType::PHOTO_ALBUM:
            // These types fall through to the C1 default below.
            break;
    }
    return common::structs::GameVariant::C1;
}

util::PaletteTransform recolouring(common::structs::GameVariant variant, std::span<const std::int32_t> tint,
                                   std::optional<std::int32_t> swap, std::optional<std::int32_t> rotation) {
    std::optional<std::int32_t> red;
    std::optional<std::int32_t> green;
    std::optional<std::int32_t> blue;
    // A shorter tint leaves the later channels unset: a two-value span sets red and green and
    // leaves blue none.
    if (tint.size() > 0) red = tint[0];
    if (tint.size() > 1) green = tint[1];
    if (tint.size() > 2) blue = tint[2];
    return util::PaletteTransform(variant, red, green, blue, swap, rotation);
}

}  // namespace ziredoro::dededidid::sprite::cli
