// Where oneTBB takes the memory of its own objects (the arena, its task
// dispatchers and task pools, the tasks of a task group) from.
//
// Left to itself, libtbb loads its scalable allocator (libtbbmalloc) with
// dlopen the first time it needs such memory, and that allocator takes
// memory from the system in mappings of a megabyte and more that it keeps
// for itself. Under a memory limit (`ulimit -d`, `ulimit -v`) what is left
// for the work then moves in steps of a megabyte, and a run that works
// under one limit fails under a larger one. So the program never lets it
// load: everything oneTBB holds comes from the heap the rest of the program
// allocates from.
//
// libtbb first asks for the library (already loaded, then loaded from its
// own folder) and only when both fail takes the scalable_* functions the
// process defines itself (weak references in libtbb), falling back to
// malloc where there are none. Defining the functions alone therefore does
// not keep the library out: the program also answers libtbb's dlopen of it
// as a library that is not there, and passes every other dlopen on.
//
// oneTBB does not come back whole from every allocation of its own that
// fails: a task group whose task could not be made waits for ever for the
// tasks it did start. What oneTBB asks for is a few hundred bytes at a time;
// where even that cannot be had, the run ends as any run out of memory
// ends, with "Exception: out of memory" and status 1.
//
// A user may load the library all the same, before the program: oneTBB's
// malloc proxy (LD_PRELOAD=libtbbmalloc_proxy.so.2) brings it in and
// replaces malloc with a malloc that calls scalable_malloc. The process's
// own scalable_malloc, first in the look-up, is then the one it calls, and
// one that called malloc would call itself until the stack ran out. Where
// the library is loaded already, these functions therefore hand everything
// to its own functions, as they are in any program under the proxy, and
// answer as they do (null when there is no memory: the proxy's malloc
// answers the whole program with it, and the program's own handling of a
// failed allocation must see it). Only where it is not do they take from
// the heap. Which of the two holds is known from the first call on: the
// library is loaded before the program starts or never.
//
// Nothing in the program calls these; the linker is told to take this file
// into every program linked with the library (CMakeLists.txt), and exports
// them because libtbb refers to them.

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/Console.h"
#include "platform/Process.h"

namespace {

using DlopenFunction = void* (*)(const char*, int);

// The dlopen the program would have had without the one below.
DlopenFunction nextDlopen() {
    static const DlopenFunction next = reinterpret_cast<DlopenFunction>(::dlsym(RTLD_NEXT, "dlopen"));
    return next;
}

// libtbb names it "libtbbmalloc.so.2" when it asks whether it is loaded, and
// by its full path when it loads it.
bool isTbbScalableAllocator(const char* file) {
    if (file == nullptr) return false;
    const char* slash = std::strrchr(file, '/');
    const char* name = slash != nullptr ? slash + 1 : file;
    static constexpr char LIBRARY[] = "libtbbmalloc.so";
    return std::strncmp(name, LIBRARY, sizeof LIBRARY - 1) == 0;
}

// The scalable allocator's own functions, when the process has it loaded.
// Found without allocating anything, as the first call may come from a
// malloc that is waiting for it: dl_iterate_phdr and a dlsym that finds
// what it looks for take no memory.
struct LoadedAllocator {
    void* (*malloc)(std::size_t);
    void (*free)(void*);
    void* (*alignedMalloc)(std::size_t, std::size_t);
    void (*alignedFree)(void*);
};

enum class Source : int { NOT_YET_KNOWN, HEAP, LOADED_ALLOCATOR };
// Constant-initialised: the first call may come before any constructor of
// the program has run.
std::atomic<Source> source{Source::NOT_YET_KNOWN};
std::atomic<void* (*)(std::size_t)> loadedMalloc{nullptr};
std::atomic<void (*)(void*)> loadedFree{nullptr};
std::atomic<void* (*)(std::size_t, std::size_t)> loadedAlignedMalloc{nullptr};
std::atomic<void (*)(void*)> loadedAlignedFree{nullptr};

template <typename Function>
Function nextNamed(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Threads that ask at once all find the same answer.
Source sourceOfMemory() {
    const Source known = source.load(std::memory_order_acquire);
    if (known != Source::NOT_YET_KNOWN) return known;
    const bool loaded = ::dl_iterate_phdr(
                            [](dl_phdr_info* object, std::size_t, void*) {
                                return isTbbScalableAllocator(object->dlpi_name) ? 1 : 0;
                            },
                            nullptr) != 0;
    Source found = Source::HEAP;
    if (loaded) {
        const auto malloc = nextNamed<void* (*)(std::size_t)>("scalable_malloc");
        const auto free = nextNamed<void (*)(void*)>("scalable_free");
        const auto alignedMalloc = nextNamed<void* (*)(std::size_t, std::size_t)>("scalable_aligned_malloc");
        const auto alignedFree = nextNamed<void (*)(void*)>("scalable_aligned_free");
        if (malloc != nullptr && free != nullptr && alignedMalloc != nullptr && alignedFree != nullptr) {
            loadedMalloc.store(malloc, std::memory_order_relaxed);
            loadedFree.store(free, std::memory_order_relaxed);
            loadedAlignedMalloc.store(alignedMalloc, std::memory_order_relaxed);
            loadedAlignedFree.store(alignedFree, std::memory_order_relaxed);
            found = Source::LOADED_ALLOCATOR;
        }
    }
    source.store(found, std::memory_order_release);
    return found;
}

// The runner's line for a failure from outside the system, written as it
// is (reporting a lack of memory must not need any), and the run's end.
void* orEndOutOfMemory(void* block) {
    if (block != nullptr) return block;
    ziredoro::platform::writeStdout("Exception: out of memory\n");
    ziredoro::platform::terminateProcess(1);
}

}  // namespace

extern "C" {

void* dlopen(const char* file, int mode) {
    if (isTbbScalableAllocator(file)) return nullptr;
    const DlopenFunction next = nextDlopen();
    return next != nullptr ? next(file, mode) : nullptr;
}

void* scalable_malloc(std::size_t size) {
    if (sourceOfMemory() == Source::LOADED_ALLOCATOR) return loadedMalloc.load(std::memory_order_relaxed)(size);
    return orEndOutOfMemory(std::malloc(size));
}

void scalable_free(void* block) {
    if (sourceOfMemory() == Source::LOADED_ALLOCATOR) return loadedFree.load(std::memory_order_relaxed)(block);
    std::free(block);
}

// As libtbbmalloc answers: null with EINVAL for no size or an alignment that
// is not a power of two. aligned_alloc is given a size that is a multiple of
// the alignment, and an alignment no smaller than malloc's own.
void* scalable_aligned_malloc(std::size_t size, std::size_t alignment) {
    if (sourceOfMemory() == Source::LOADED_ALLOCATOR)
        return loadedAlignedMalloc.load(std::memory_order_relaxed)(size, alignment);
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    if (size > static_cast<std::size_t>(-1) - (alignment - 1)) return orEndOutOfMemory(nullptr);
    return orEndOutOfMemory(std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1)));
}

void scalable_aligned_free(void* block) {
    if (sourceOfMemory() == Source::LOADED_ALLOCATOR) return loadedAlignedFree.load(std::memory_order_relaxed)(block);
    std::free(block);
}

}  // extern "C"
