/*
 * Ends the program or asks for its end. While mIsCLIPointer is set, the exit functions log and
 * terminate the process. Otherwise they throw an AppRequestTermination subclass carrying the code,
 * message and cause for the command runner to catch.
 */
#include "app/Exit.h"

#include <cstdio>
#include <cstdlib>

#include "log/Log.h"
#include "platform/Process.h"

namespace ziredoro::app {

std::atomic<bool> mIsCLIPointer{false};

int exitStatusFor(int code) noexcept {
    // For example, 256 and -1 both give 1, while 0 and 42 pass through unchanged.
    if (code >= 0 && code <= 255) return code;
    return 1;
}

void exitNativeInternal(int code) {
    platform::terminateProcess(exitStatusFor(code));
}

void exitNative(int code) {
    if (mIsCLIPointer.load()) exitNativeInternal(code);
    if (code == 0) throw AppRequestTerminationOK();
    throw AppRequestTerminationError(code);
}

void exitNativeWithError(int code, const std::string& message) { exitNativeWithError(code, message, nullptr); }

void exitNativeWithError(int code, const std::function<std::string()>& message) {
    exitNativeWithError(code, message());
}

void exitNativeWithError(int code, const std::string& message, std::exception_ptr cause) {
    if (mIsCLIPointer.load()) {
        log::Log::e(message);
        // exitNative does not return here, so the throw below runs only outside CLI mode.
        exitNative(code);
    }
    throw AppRequestTerminationError(message, code, std::move(cause));
}

void exitNativeOk(const std::optional<std::string>& message) {
    if (mIsCLIPointer.load()) {
        if (message) log::Log::e(*message);
        exitNative(0);
    }
    throw AppRequestTerminationOK(message, 0);
}

const std::optional<std::string>& applicationPath() {
    static const std::optional<std::string> path = platform::executablePath();
    return path;
}

}  // namespace ziredoro::app
