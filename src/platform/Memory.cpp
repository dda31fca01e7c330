#include "platform/Memory.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>

#include "platform/cpu/Cpu.h"

namespace ziredoro::platform {

namespace {

// Through pointers whose value the compiler may not assume: a block that is
// only given back could otherwise be left unmade (clang drops such a malloc
// and free).
void* (*volatile const allocate)(std::size_t) = std::malloc;
void (*volatile const release)(void*) = std::free;

}  // namespace

void keepFreedMemoryForReuse() {
    if (underMemoryLimits()) return;
    static std::once_flag once;
    std::call_once(once, [] {
        // Fixed settings also stop the allocator's own adjustment, which
        // raises the mapping threshold only after the first large block went
        // back to the system.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    });
}

void keepSmallBlocksInTheHeap() noexcept {
    if (underMemoryLimits()) return;
    // 64 KiB under 4 MiB: with the library's header and the rounding up to
    // whole pages (of up to 64 KiB) the mapping is at most 4 MiB, so that a
    // block of 4 MiB still gets one.
    constexpr std::size_t JUST_UNDER = MAPPED_BLOCK_BYTES_UNDER_LIMITS - 64 * 1024;
    release(allocate(JUST_UNDER));
}

bool roomToReportAnAllocationFailure() noexcept {
    constexpr std::size_t ROOM = 144 * 1024;
    // Made and given back through `allocate` and `release`, or the answer
    // would always be yes.
    void* room = allocate(ROOM);
    release(room);
    return room != nullptr;
}

}  // namespace ziredoro::platform
