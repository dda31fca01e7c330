#pragma once

namespace ziredoro::platform {

// Lets freed memory stay with the process for its next allocations instead
// of going back to the system at once: blocks up to 32 MiB come from the
// process's own heaps, and free space at their top is kept. A run that makes
// and drops the same buffers for file after file then takes no page faults
// (and no zeroing of fresh pages) for them again. Larger blocks still come
// from the system and go back to it when freed, so one huge picture is not
// held after its use. Calling it again changes nothing. Under a memory limit
// it does nothing: there every large block goes back to the system when it
// is freed (boundTheHeapUnderLimits in platform/cpu/Cpu.h), since blocks
// kept in the heap leave gaps that the next ones may not fit in.
void keepFreedMemoryForReuse();

// Without a memory limit, has blocks under MAPPED_BLOCK_BYTES_UNDER_LIMITS
// (4 MiB, platform/cpu/Cpu.h) come from the heaps from the start, and lets
// each heap keep up to twice that free at its top.
//
// The C library maps each block of its mapping threshold or more on its own,
// and gives the free space at a heap's top back to the system once it
// passes the trim threshold. It starts both at 128 KiB and raises them only
// when it frees a mapped block larger than the mapping threshold: to that
// block's size, and twice that. A run whose largest blocks are a
// few hundred KiB so stays with a small trim threshold: compiling 400
// pictures of 300 x 300 (a file and its pixels of 270 and 360 KiB), each
// thread's heap gave 600 to 950 KiB back after nearly every picture, which
// the next picture faulted in again page by page: 1.5 to 2.2 times the page
// faults of a run under a generous limit, and 1.15 to 1.22 times its CPU
// time.
//
// Freeing one mapped block just under 4 MiB starts the mapping threshold
// there and the trim threshold at twice that, and leaves the library to
// raise them further as it does: a block of 4 MiB or more is still a
// mapping of its own (compile keeps its encoded frames in such blocks, away
// from the heap: compilers::FrameKeeper) until a larger one was freed, and
// from then on blocks of that size are used again from the heap, as before.
// Fixed thresholds (mallopt) would end that adjustment: with 4 MiB every
// larger picture was mapped and faulted in anew (compiling 20 pictures of
// 1200 x 1200 on one processor: 2.3 times the page faults and 1.08 times
// the CPU time), and with 32 MiB compile's kept frames lay in the heap among
// its pictures' buffers (7 to 28% more memory at the peak for those 400
// pictures). Calling it again changes nothing.
//
// Under a memory limit it does nothing: boundTheHeapUnderLimits sets fixed
// thresholds there. Where another allocator serves malloc (oneTBB's malloc
// proxy) or the thresholds were set through the environment, the freed
// block changes nothing either.
void keepSmallBlocksInTheHeap() noexcept;

// Whether the failure of an allocation can still be reported. It is reported
// by throwing std::bad_alloc, and the throw needs memory of its own: the C++
// runtime sets a reserve aside for that as the program loads (about 72 KiB),
// out of the same address space. Under a limit so tight that the reserve
// could not be made, the first failed allocation would end the process
// without a word (std::terminate). Asks for twice as much, and gives it back.
bool roomToReportAnAllocationFailure() noexcept;

}  // namespace ziredoro::platform
