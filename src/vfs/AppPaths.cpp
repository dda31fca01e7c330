/*
 * Reads the process's working directory through the platform layer, logging before and after under
 * the DEBUG key; an unreadable directory is logged as empty.
 */
#include "vfs/AppPaths.h"

#include "common/util/ShownText.h"
#include "log/Log.h"
#include "platform/Fs.h"

namespace ziredoro::vfs {

using common::util::shownName;

std::optional<std::string> getCurrentWorkingDirectory() {
    log::iIf("DEBUG", [] { return std::string("Getting current working directory"); });
    auto dir = platform::fs::currentDirectory();
    log::iIf("DEBUG", [&] { return "Got current working directory: " + shownName(dir.value_or("")); });
    return dir;
}

}  // namespace ziredoro::vfs
