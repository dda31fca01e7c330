#pragma once

#include <atomic>
#include <functional>
#include <utility>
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
    explicit AppRequestTerminationOK(std::optional<std::string> message = std::nullopt, int code = 0,
                                     std::exception_ptr cause = nullptr)
        : AppRequestTermination(std::move(message), code, std::move(cause)) {}
    explicit AppRequestTerminationOK(int code, std::exception_ptr cause = nullptr)
        : AppRequestTermination(std::nullopt, code, std::move(cause)) {}
    const char* className() const noexcept override { return "AppRequestTerminationOK"; }
};

class AppRequestTerminationError : public AppRequestTermination {
public:
    AppRequestTerminationError(std::optional<std::string> message, int code, std::exception_ptr cause = nullptr)
        : AppRequestTermination(std::move(message), code, std::move(cause)) {}
    explicit AppRequestTerminationError(int code, std::exception_ptr cause = nullptr)
        : AppRequestTermination(std::nullopt, code, std::move(cause)) {}
    const char* className() const noexcept override { return "AppRequestTerminationError"; }
};

// The process exit status for a requested code: 0 stays 0, 1..255 stay
// themselves, every other code (1001.., 5000, negative) becomes 1.
int exitStatusFor(int code) noexcept;

// In CLI mode ends the process with `code`; otherwise throws
// AppRequestTerminationOK (code 0) or AppRequestTerminationError (no message).
[[noreturn]] void exitNative(int code);
// In CLI mode ends the process with `code`; otherwise throws what
// `mapping(code)` returns.
template <typename Mapping>
[[noreturn]] void exitNative(int code, Mapping&& mapping);
// Outside CLI mode: throws AppRequestTerminationError(message, code). In CLI
// mode: prints the message as an error line, then ends the process.
[[noreturn]] void exitNativeWithError(int code, const std::string& message);
[[noreturn]] void exitNativeWithError(int code, const std::function<std::string()>& message);
// The same, with the failure that ends the work as the request's cause, so
// that what it was (running out of memory, say) can still be told from the
// request; the message alone is printed.
[[noreturn]] void exitNativeWithError(int code, const std::string& message, std::exception_ptr cause);
// Outside CLI mode: throws AppRequestTerminationOK(message, 0). In CLI mode:
// prints the message (when there is one) as an error line and ends with 0.
[[noreturn]] void exitNativeOk(const std::optional<std::string>& message = std::nullopt);
// Always ends the process, whatever the mode and whichever thread calls:
// flushes standard output and exits with exitStatusFor(code), without running
// static destructors (other threads may still run).
[[noreturn]] void exitNativeInternal(int code);

template <typename Mapping>
void exitNative(int code, Mapping&& mapping) {
    if (mIsCLIPointer.load()) exitNativeInternal(code);
    throw std::forward<Mapping>(mapping)(code);
}

// Full path of the running executable, computed once; none when unreadable.
const std::optional<std::string>& applicationPath();

}  // namespace ziredoro::app
