#include "dededidid/sprite/cli/CliUtil.h"

#include "common/util/PathUtil.h"

namespace ziredoro::dededidid::sprite::cli {

std::shared_ptr<const vfs::FileSystem> getFileSystem(const std::optional<std::vector<std::string>>& roots) {
    if (roots && !roots->empty()) return std::make_shared<const vfs::ScopedFileSystem>(*roots);
    if (auto local = vfs::localFileSystem()) return local;
    return std::make_shared<const vfs::UnscopedFileSystem>();
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string absoluteAgainst(const std::string& workingDirectory, const std::string& path) {
    const auto& paths = ::ziredoro::common::util::PathUtil::host();
    return paths.isAbsolute(path) ? path : paths.combine(workingDirectory, path);
}

}  // namespace ziredoro::dededidid::sprite::cli
