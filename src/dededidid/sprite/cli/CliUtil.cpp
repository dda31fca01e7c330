#include "dededidid/sprite/cli/CliUtil.h"

namespace ziredoro::dededidid::sprite::cli {

std::shared_ptr<const vfs::FileSystem> getFileSystem(const std::optional<std::vector<std::string>>& roots) {
    if (roots && !roots->empty()) return std::make_shared<const vfs::ScopedFileSystem>(*roots);
    if (auto local = vfs::localFileSystem()) return local;
    return std::make_shared<const vfs::UnscopedFileSystem>();
}

}  // namespace ziredoro::dededidid::sprite::cli
