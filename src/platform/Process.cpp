#include "platform/Process.h"

#include "platform/Console.h"
#include "platform/InFlightFiles.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace ziredoro::platform {

void terminateProcess(int status) {
    // No static destructors: worker threads may still be using those objects.
    // A closed standard output must not turn the exit into a SIGPIPE death:
    // the status is the one asked for.
    const NoBrokenPipeSignal noSignal;
    // A worker may still be writing an output: its temporary file goes.
    removeFilesInFlight();
    // An interrupt being handled ends the process by its signal, even when
    // the run has just finished.
    awaitInterruptEnd();
    // Everything goes out through C stdio or straight to the descriptors
    // (the C++ streams, never used, would write through C stdio too).
    std::fflush(nullptr);
    std::_Exit(status);
}

#ifdef RODODIRU_TEST_SEAMS
void writeStepForTesting() {
    static const long stopAt = [] {
        const char* text = std::getenv("RODODIRU_TEST_STOP_AT_WRITE_STEP");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    static std::atomic<long> steps{0};
    if (stopAt <= 0) return;
    // Sent to this thread, so that it stops before it takes another step; a
    // signal to the process could be taken by another thread meanwhile.
    if (steps.fetch_add(1) + 1 == stopAt) std::raise(SIGSTOP);
}

void stopPointForTesting(const char* point) {
    static const char* const wanted = std::getenv("RODODIRU_TEST_STOP_AT_POINT");
    static std::atomic<bool> stopped{false};
    if (wanted == nullptr || std::strcmp(wanted, point) != 0) return;
    if (!stopped.exchange(true)) std::raise(SIGSTOP);
}
#endif

std::optional<std::string> executablePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() > (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace ziredoro::platform
