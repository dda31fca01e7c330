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
// Nothing in the program calls these; the linker is told to take this file
// into every program linked with the library (CMakeLists.txt), and exports
// them because libtbb refers to them.

#include <dlfcn.h>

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

void* scalable_malloc(std::size_t size) { return orEndOutOfMemory(std::malloc(size)); }

void scalable_free(void* block) { std::free(block); }

// As libtbbmalloc answers: null with EINVAL for no size or an alignment that
// is not a power of two. aligned_alloc is given a size that is a multiple of
// the alignment, and an alignment no smaller than malloc's own.
void* scalable_aligned_malloc(std::size_t size, std::size_t alignment) {
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
    if (size > static_cast<std::size_t>(-1) - (alignment - 1)) return orEndOutOfMemory(nullptr);
    return orEndOutOfMemory(std::aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1)));
}

void scalable_aligned_free(void* block) { std::free(block); }

}  // extern "C"
