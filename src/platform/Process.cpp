#include "platform/Process.h"

#include "platform/Console.h"
#include "platform/InFlightFiles.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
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

namespace {

// The points reached so far and what each point awaits, from
// RODODIRU_TEST_POINT_WAITS. Never destroyed: threads may still pass points
// while the process ends.
struct PointWaits {
    std::mutex mutex;
    std::condition_variable reachedOne;
    std::set<std::string> reached;
    std::multimap<std::string, std::string> awaits;
};

PointWaits& pointWaits() {
    static PointWaits* const waits = [] {
        auto* made = new PointWaits();
        const char* text = std::getenv("RODODIRU_TEST_POINT_WAITS");
        std::string pairs = text != nullptr ? text : "";
        std::size_t start = 0;
        while (start < pairs.size()) {
            std::size_t end = pairs.find(',', start);
            if (end == std::string::npos) end = pairs.size();
            const std::string pair = pairs.substr(start, end - start);
            const std::size_t colon = pair.find(':');
            if (colon != std::string::npos) made->awaits.emplace(pair.substr(0, colon), pair.substr(colon + 1));
            start = end + 1;
        }
        return made;
    }();
    return *waits;
}

}  // namespace

void stopPointForTesting(const char* point) {
    PointWaits& waits = pointWaits();
    if (!waits.awaits.empty()) {
        std::unique_lock lock(waits.mutex);
        waits.reached.insert(point);
        waits.reachedOne.notify_all();
        const auto [first, last] = waits.awaits.equal_range(point);
        for (auto await = first; await != last; ++await) {
            waits.reachedOne.wait(lock, [&] { return waits.reached.contains(await->second); });
        }
    }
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
