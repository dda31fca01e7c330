/*
 * Measures what the system grants this process: processors from its affinity mask, and memory left
 * under address-space and data limits from getrlimit and /proc/self/status. Work is sized along
 * one path: memoryLeftUnderLimits, then half of that in workMemoryUnderLimits, then
 * inFlightUnderLimits divides by the bytes of one item. The malloc tuning and trimming act only
 * when a limit is set, and boundTheHeapUnderLimits must run before a second thread starts.
 * Per-thread state is a thread_local flag kept by WorkAlone and the signal mask kept by
 * AcceptInterrupts; both restore what they found, so they nest.
 */
#include "platform/cpu/Cpu.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <utility>

namespace ziredoro::platform {

int usableProcessorCount() noexcept {
    // The mask grows until it can hold every processor the kernel knows of.
    for (int capacity = 1024; capacity <= (1 << 20); capacity *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(capacity));
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(capacity));
        CPU_ZERO_S(size, set);
        const int got = ::sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        // A successful call that counts no processors still answers 1.
        if (got == 0) return std::max(1, count);
        // EINVAL means the mask is smaller than the kernel's, so the next pass doubles it; any
        // other error, or a failed CPU_ALLOC, falls back to hardware_concurrency.
        if (errno != EINVAL) break;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

namespace {

// The bytes of a "Vm...:  1234 kB" line of /proc/self/status, if the text
// has that line.
std::optional<std::size_t> statusBytes(std::string_view status, std::string_view field) noexcept {
    for (std::size_t at = 0; at < status.size();) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        // For a last line without a newline, end is status.size(), so at passes the end and the
        // loop stops.
        at = end + 1;
        // The name must be followed directly by ':', so a longer field that merely starts with the
        // same letters is skipped.
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':') continue;
        line.remove_prefix(field.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::size_t kib = 0;
        std::size_t digits = 0;
        for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
            // The bound keeps both kib * 10 + 9 and the final kib * 1024 from overflowing; too
            // large a number counts as not known.
            if (kib > SIZE_MAX / 1024 / 10 - 1) return std::nullopt;
            kib = kib * 10 + static_cast<std::size_t>(line[digits] - '0');
        }
        // Example: "VmSize:\t 1234 kB" gives 1234 * 1024 = 1263616 bytes. A malformed matching
        // line gives none at once, without looking at later lines.
        if (digits == 0 || line.substr(digits) != " kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

// The limit's current value, if it is set.
std::optional<std::size_t> limitOf(int resource) noexcept {
    struct rlimit value {};
    // A failing getrlimit counts as no limit, as RLIM_INFINITY does.
    if (::getrlimit(resource, &value) != 0 || value.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::size_t>(value.rlim_cur);
}

}  // namespace

bool underMemoryLimits() noexcept { return limitOf(RLIMIT_AS) || limitOf(RLIMIT_DATA); }

std::optional<std::size_t> memoryLeftGiven(std::optional<std::size_t> addressSpaceLimit,
                                           std::optional<std::size_t> dataLimit, std::string_view status) noexcept {
    std::optional<std::size_t> least;
    // Each limit is compared with its own use line, and the answer is the smaller of what they
    // leave.
    for (const auto& [limit, field] : {std::pair{addressSpaceLimit, std::string_view("VmSize")},
                                       std::pair{dataLimit, std::string_view("VmData")}}) {
        if (!limit) continue;
        // A use not known counts as the whole limit.
        const std::size_t used = statusBytes(status, field).value_or(*limit);
        // A use above the limit leaves 0 rather than wrapping. Example: a 256 MiB address-space
        // limit with VmSize 300 MiB leaves 0, so the least is 0 whatever the data limit leaves.
        const std::size_t left = *limit > used ? *limit - used : 0;
        least = least ? std::min(*least, left) : left;
    }
    return least;
}

std::optional<std::size_t> memoryLeftUnderLimits() noexcept {
    const std::optional<std::size_t> addressSpace = limitOf(RLIMIT_AS);
    const std::optional<std::size_t> data = limitOf(RLIMIT_DATA);
    if (!addressSpace && !data) return std::nullopt;
    // Read onto the stack, without a buffer of the C library's, which a tight
    // limit could refuse too. The file is a few KiB; a text cut short may lack
    // a line, whose use then counts as not known.
    char text[16384];
    std::size_t length = 0;
    const int file = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        // Stops at end of file, on an error, or once the 16 KiB buffer is full.
        while (length < sizeof text) {
            const ssize_t got = ::read(file, text + length, sizeof text - length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            length += static_cast<std::size_t>(got);
        }
        ::close(file);
    }
    // When open fails, length stays 0 and each set limit counts as wholly used.
    return memoryLeftGiven(addressSpace, data, std::string_view(text, length));
}

std::optional<std::size_t> workMemoryUnderLimits() noexcept {
    const std::optional<std::size_t> left = memoryLeftUnderLimits();
    if (!left) return std::nullopt;
    // Example: 200 MiB left gives 100 MiB for the work.
    return *left / 2;
}

std::size_t inFlightUnderLimits(std::size_t usual, std::size_t eachBytes) noexcept {
    const std::optional<std::size_t> work = workMemoryUnderLimits();
    // A usual count of 0 or 1 comes back unchanged, since there is nothing to lower.
    if (!work || usual <= 1) return usual;
    // A zero eachBytes counts as 1. Example: 100 MiB of work memory, 16 MiB each, usual 8 gives 6;
    // with 10 MiB the quotient 0 is raised to 1.
    return std::clamp<std::size_t>(*work / std::max<std::size_t>(1, eachBytes), 1, usual);
}

namespace {
// Each thread starts not working alone.
thread_local bool tlsWorkingAlone = false;
}  // namespace

bool workingAlone() noexcept { return tlsWorkingAlone; }

// The previous value is kept so that an inner WorkAlone leaves the flag as the outer one set it.
WorkAlone::WorkAlone() noexcept : previous_(tlsWorkingAlone) { tlsWorkingAlone = true; }
WorkAlone::~WorkAlone() { tlsWorkingAlone = previous_; }

void boundTheHeapUnderLimits() noexcept {
    if (!underMemoryLimits()) return;
    ::mallopt(M_ARENA_MAX, 1);
    // A fixed threshold also stops the allocator from raising it by itself.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(MAPPED_BLOCK_BYTES_UNDER_LIMITS));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(MAPPED_BLOCK_BYTES_UNDER_LIMITS));
}

void giveBackFreeHeapUnderLimits() noexcept {
    // A pad of 0 keeps none of the free top of the heap.
    if (underMemoryLimits()) ::malloc_trim(0);
}

namespace {

void* runFunction(void* argument) {
    // Owns the function that startDetachedThread allocated and deletes it once the body returns.
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

bool startDetachedThread(void* (*body)(void*), void* argument, std::size_t stackBytes) noexcept {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    // Each step runs only if the ones before succeeded, and the attributes are destroyed whatever
    // happened after init succeeded.
    bool started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                   ::pthread_attr_setstacksize(&attributes, stackBytes) == 0;
    pthread_t thread;
    started = started && ::pthread_create(&thread, &attributes, body, argument) == 0;
    ::pthread_attr_destroy(&attributes);
    return started;
}

bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) noexcept {
    auto* held = new (std::nothrow) std::function<void()>(std::move(body));
    if (held == nullptr) return false;
    // If no thread started, nothing took ownership of the copy, so it is deleted here; otherwise
    // runFunction deletes it.
    if (startDetachedThread(runFunction, held, stackBytes)) return true;
    delete held;
    return false;
}

sigset_t interruptSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : INTERRUPT_SIGNALS) sigaddset(&set, signal);
    return set;
}

// SIG_BLOCK adds these signals to the mask and leaves the others as they were.
void holdInterruptsOnThisThread() noexcept {
    const sigset_t held = interruptSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

AcceptInterrupts::AcceptInterrupts() noexcept {
    const sigset_t accepted = interruptSignalSet();
    ::pthread_sigmask(SIG_UNBLOCK, &accepted, &previous_);
}

AcceptInterrupts::~AcceptInterrupts() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace ziredoro::platform
