#pragma once

#include <optional>
#include <string>

namespace ziredoro::platform {

// Flushes C stdio and ends the process with `status` at once, without static
// destructors (worker threads may still be running).
[[noreturn]] void terminateProcess(int status);

// Absolute path of the running executable (from /proc/self/exe).
std::optional<std::string> executablePath();

}  // namespace ziredoro::platform
