#include "platform/cpu/Cpu.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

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
        if (got == 0) return std::max(1, count);
        if (errno != EINVAL) break;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

namespace {

// A "Vm...:  1234 kB" line of /proc/self/status, in bytes.
std::optional<std::size_t> statusBytes(const char* field) noexcept {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return std::nullopt;
    std::optional<std::size_t> bytes;
    char line[256];
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long long kib = 0;
        if (std::strncmp(line, field, length) == 0 && line[length] == ':' &&
            std::sscanf(line + length + 1, "%llu", &kib) == 1) {
            bytes = static_cast<std::size_t>(kib) * 1024;
            break;
        }
    }
    std::fclose(status);
    return bytes;
}

}  // namespace

bool underMemoryLimits() noexcept {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit value {};
        if (::getrlimit(resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

std::optional<std::size_t> memoryLeftUnderLimits() noexcept {
    std::optional<std::size_t> least;
    const struct {
        int resource;
        const char* used;
    } limits[] = {{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}};
    for (const auto& limit : limits) {
        struct rlimit value {};
        if (::getrlimit(limit.resource, &value) != 0 || value.rlim_cur == RLIM_INFINITY) continue;
        const std::size_t used = statusBytes(limit.used).value_or(0);
        const std::size_t allowed = static_cast<std::size_t>(value.rlim_cur);
        const std::size_t left = allowed > used ? allowed - used : 0;
        least = least ? std::min(*least, left) : left;
    }
    return least;
}

std::optional<std::size_t> workMemoryUnderLimits() noexcept {
    const std::optional<std::size_t> left = memoryLeftUnderLimits();
    if (!left) return std::nullopt;
    return *left / 2;
}

std::size_t inFlightUnderLimits(std::size_t usual, std::size_t eachBytes) noexcept {
    const std::optional<std::size_t> work = workMemoryUnderLimits();
    if (!work || usual <= 1) return usual;
    return std::clamp<std::size_t>(*work / std::max<std::size_t>(1, eachBytes), 1, usual);
}

void shareOneHeapUnderLimits() noexcept {
    if (underMemoryLimits()) ::mallopt(M_ARENA_MAX, 1);
}

namespace {

void* runBody(void* argument) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) noexcept {
    auto* held = new (std::nothrow) std::function<void()>(std::move(body));
    if (held == nullptr) return false;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        delete held;
        return false;
    }
    bool started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                   ::pthread_attr_setstacksize(&attributes, stackBytes) == 0;
    pthread_t thread;
    started = started && ::pthread_create(&thread, &attributes, runBody, held) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!started) delete held;
    return started;
}

sigset_t interruptSignalSet() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : INTERRUPT_SIGNALS) sigaddset(&set, signal);
    return set;
}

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
