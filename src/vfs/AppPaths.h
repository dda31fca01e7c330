#pragma once

#include <optional>
#include <string>

namespace ziredoro::vfs {

// The process's working directory; none when it cannot be read. Logs
// "Getting current working directory" and "Got current working directory: "
// under the "DEBUG" mode key.
std::optional<std::string> getCurrentWorkingDirectory();

}  // namespace ziredoro::vfs
