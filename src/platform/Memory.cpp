#include "platform/Memory.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>

namespace ziredoro::platform {

void keepFreedMemoryForReuse() {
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
    void* room = std::malloc(ROOM);
    std::free(room);
    return room != nullptr;
}

}  // namespace ziredoro::platform
