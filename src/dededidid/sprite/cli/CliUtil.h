#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/FileSystem.h"

namespace ziredoro::dededidid::sprite::cli {

// The sprite extensions `parse` takes from its inputs, in this order.
inline constexpr std::array<std::string_view, 4> ALL_SPRITE_FILE_EXTENSIONS = {"spr", "s16", "c16", "blk"};

// The file system of a command: a ScopedFileSystem over the roots when at
// least one is given, else the shared local (unscoped) file system.
std::shared_ptr<const vfs::FileSystem> getFileSystem(const std::optional<std::vector<std::string>>& roots = std::nullopt);

// ASCII-only case mapping (extensions, answers, choices); every other byte
// stays as it is.
std::string lowerAscii(std::string text);
std::string upperAscii(std::string text);

// A path from the command line made absolute against the working directory;
// an absolute path stays as it is.
std::string absoluteAgainst(const std::string& workingDirectory, const std::string& path);

}  // namespace ziredoro::dededidid::sprite::cli
