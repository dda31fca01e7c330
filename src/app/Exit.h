#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "common/exceptions/Exception.h"

namespace ziredoro::app {

// CLI-mode flag: true means an exit function really ends the process; false
// means it throws an exit request for the command runner to handle.
extern std::atomic<bool> mIsCLIPointer;

// An exit request: carries the requested code and an optional message.
class AppRequestTermination : public ::ziredoro::Exception {
public:
    AppRequestTermination(std::optional<std::string> message, int code, std::exception_ptr cause = nullptr)
        : Exception(std::move(message), std::move(cause)), code_(code) {}
    int code() const noexcept { return code_; }
    const char* className() const noexcept override { return "AppRequestTermination"; }

private:
    int code_;
};

class AppRequestTerminationOK : public AppRequestTermination {
public:
    explicit AppRequestTerminationOK(std::optional<std::string> message = std::nullopt, int code = 0)
        : AppRequestTermination(std::move(message), code) {}
    const char* className() const noexcept override { return "AppRequestTerminationOK"; }
};

class AppRequestTerminationError : public AppRequestTermination {
public:
    AppRequestTerminationError(std::optional<std::string> message, int code)
        : AppRequestTermination(std::move(message), code) {}
    explicit AppRequestTerminationError(int code) : AppRequestTermination(std::nullopt, code) {}
    const char* className() const noexcept override { return "AppRequestTerminationError"; }
};

// The process exit status for a requested code: 0 stays 0, 1..255 stay
// themselves, every other code (1001.., 5000, negative) becomes 1.
int exitStatusFor(int code) noexcept;

[[noreturn]] void exitNative(int code);
[[noreturn]] void exitNativeWithError(int code, const std::string& message);
[[noreturn]] void exitNativeWithError(int code, const std::function<std::string()>& message);
[[noreturn]] void exitNativeOk(const std::optional<std::string>& message = std::nullopt);
// Always ends the process: flushes standard output and exits with the mapped
// status without running static destructors (other threads may still run).
[[noreturn]] void exitNativeInternal(int code);

// Full path of the running executable, computed once; none when unreadable.
const std::optional<std::string>& applicationPath();

}  // namespace ziredoro::app
