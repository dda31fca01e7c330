#include "platform/Memory.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>

#include "platform/cpu/Cpu.h"

namespace ziredoro::platform {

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

bool roomToReportAnAllocationFailure() noexcept {
    constexpr std::size_t ROOM = 144 * 1024;
    // Through pointers whose value the compiler may not assume: a block that
    // is only given back could otherwise be left unmade (clang drops such a
    // malloc and free), and the answer would always be yes.
    static void* (*volatile const allocate)(std::size_t) = std::malloc;
    static void (*volatile const release)(void*) = std::free;
    void* room = allocate(ROOM);
    release(room);
    return room != nullptr;
}

}  // namespace ziredoro::platform
