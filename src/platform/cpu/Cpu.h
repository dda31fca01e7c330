#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

// Processors and threads as the system grants them, which may be far fewer
// than the machine has: `taskset` and container CPU sets narrow the
// processors, a process limit (`ulimit -u`) or a small address space
// (`ulimit -v`) refuses threads.
namespace ziredoro::platform {

// How many processors this process may run on: the processors of its CPU
// affinity mask, at least 1.
int usableProcessorCount() noexcept;

// Whether the process runs under an address-space or data limit
// (`ulimit -v`, `ulimit -d`).
bool underMemoryLimits() noexcept;

// How many more bytes the process may map before its address-space or data
// limit refuses; none when neither is set. What the process uses is read
// from /proc/self/status (see memoryLeftGiven).
std::optional<std::size_t> memoryLeftUnderLimits() noexcept;

// What an address-space limit and a data limit leave (each empty when not
// set; none when neither is), given the text of /proc/self/status, whose
// VmSize and VmData lines tell how much of each the process uses. A use the
// text does not tell (the file could not be read) counts as the whole limit:
// nothing is left. That is the cautious answer: the run then has no pool
// thread of its own (the main thread does the work) and holds one piece of
// work at a time, which works wherever the run can work at all, whereas
// taking the whole limit as free would size threads and work for memory
// that may already be in use, and run out of it.
std::optional<std::size_t> memoryLeftGiven(std::optional<std::size_t> addressSpaceLimit,
                                           std::optional<std::size_t> dataLimit, std::string_view status) noexcept;

// Under an address-space or data limit, how many bytes the work a run holds
// in flight at once may take (files read ahead, pictures being decoded,
// frames waiting for their encoding, strips being compressed): half of what
// the limits leave now. The other half stays for what no work counts: the
// threads' stacks and the buffers each keeps for itself, the allocator's
// own. Every such kind of work is sized from this rather than from the
// thread count, so that a run that fits on one processor fits on all of
// them. None without a limit.
std::optional<std::size_t> workMemoryUnderLimits() noexcept;

// The stack of each of the worker pool's threads, what oneTBB gives its own
// workers.
inline constexpr std::size_t POOL_THREAD_STACK_BYTES = std::size_t{4} << 20;
// Under a memory limit, what each of the pool's threads is counted to take
// from the work memory: its stack, and room for what a thread holds of its
// own (the task scheduler's state, the allocator's per-thread cache). It
// keeps no buffers from one piece of work to the next there (see the PNG
// encoder), so what it takes does not depend on what it did before.
inline constexpr std::size_t POOL_THREAD_BYTES_UNDER_LIMITS = std::size_t{8} << 20;

// How many items of work of `eachBytes` each to have in flight at once:
// `usual` without a limit; under one, no more than usual and no more than
// fit in the work memory, but always one.
std::size_t inFlightUnderLimits(std::size_t usual, std::size_t eachBytes) noexcept;

// Whether this thread does a piece of work alone: a piece that ran out of
// memory beside other work is done again with nothing else in flight
// (common/coroutines/DoneAlone.h), and then its own parts too are done one
// at a time, as on one processor: whatever would run several at once (the
// pool's maps, the PNG encoder's strips) runs one after another on this
// thread, and nothing sizes itself for more than one thread.
bool workingAlone() noexcept;
// Marks the calling thread as working alone while it lives.
class WorkAlone {
public:
    WorkAlone() noexcept;
    ~WorkAlone();
    WorkAlone(const WorkAlone&) = delete;
    WorkAlone& operator=(const WorkAlone&) = delete;

private:
    bool previous_;
};

// Under an address-space or data limit (`ulimit -v`, `ulimit -d`), keeps
// what the heap takes close to what the run holds:
// - Every thread allocates from the heap the process started with.
//   Otherwise the C library gives each new thread a heap of its own. That
//   heap reserves 64 MiB of address space at once (128 MiB while it is
//   made), so that the same run takes more of an address-space limit the
//   more threads it has, and a thread whose heap no longer fits makes a
//   mapping of its own for every allocation. And what a thread's heap once
//   held stays counted against a data limit after it is freed (the
//   allocator keeps it for that thread, or gives its pages back but not the
//   mapping): each thread holds its own highest use, and a run that fits
//   with one thread runs out of memory with eight.
// - Every block of MAPPED_BLOCK_BYTES_UNDER_LIMITS or more is a mapping of
//   its own, given back to the system when it is freed, and no more than
//   that much free space is kept at the top of the heap. Otherwise the
//   allocator, once it has given back a large block, takes every later block
//   up to that size (up to 32 MiB) from the heap: the large blocks of pieces
//   of work then lie between each other there, a block that goes leaves a
//   gap the next piece's larger block does not fit in, and the heap grows
//   past what the work holds. Parsing four sprites of one 2000 x 2000 frame
//   on two threads, the heap had 25 of its 64 MiB free when a 16 MiB block
//   did not fit in it; with 32 MiB blocks in the heap, even one thread
//   needed 15 MB more than with mappings. Smaller blocks (a frame up to
//   about 1000 x 1000, a file up to 4 MiB) stay in the heap and are used
//   again: a mapping made and cleared for each of them costs a page fault
//   for every 4 KiB, which made a batch of 3,000 small sprites 6 to 20
//   times slower (a mapping at 128 KiB and above) where it now takes about
//   as long as without a limit.
// Without a limit it does nothing: threads that allocate at once would wait
// for each other on one heap, and a mapping made and cleared for every
// large block costs a page fault for every 4 KiB of it (there the library's
// own thresholds start at 4 MiB instead: keepSmallBlocksInTheHeap in
// platform/Memory.h). Call it before the process starts a second thread.
inline constexpr std::size_t MAPPED_BLOCK_BYTES_UNDER_LIMITS = std::size_t{4} << 20;
void boundTheHeapUnderLimits() noexcept;

// Under a memory limit, gives the free memory at the top of the heap back
// to the system, however little (on its own the heap keeps up to
// MAPPED_BLOCK_BYTES_UNDER_LIMITS of it for later blocks): for a step that
// needs its room elsewhere, as one large mapping, once the work before it
// has freed its buffers. Without a limit it does nothing.
void giveBackFreeHeapUnderLimits() noexcept;

// Starts a detached thread that runs `body` on a stack of `stackBytes`, with
// the calling thread's signal mask. False when the system would not make
// one, and then nothing runs.
bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) noexcept;
// The same for `body(argument)`, without a block on the heap to carry the
// body: for threads that run until the process ends, whose start would
// otherwise leave such a block in the heap for good, wherever its top is
// then, and keep the heap from giving back what lies below it.
bool startDetachedThread(void* (*body)(void*), void* argument, std::size_t stackBytes) noexcept;

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU (the CPU-time limit,
// `ulimit -t`): the signals that interrupt a run (see InFlightFiles.h), as a
// list and as a set.
inline constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};
sigset_t interruptSignalSet() noexcept;

// The pool's threads hold the interrupt signals back while they are idle and
// take them only while they run a task, so that a signal for the whole
// process goes to a thread that is doing the run's work or waiting for it
// (the main thread), never to an idle thread, which the run could finish and
// end the process beside while that thread is about to handle the signal.
void holdInterruptsOnThisThread() noexcept;
class AcceptInterrupts {
public:
    AcceptInterrupts() noexcept;
    ~AcceptInterrupts();
    AcceptInterrupts(const AcceptInterrupts&) = delete;
    AcceptInterrupts& operator=(const AcceptInterrupts&) = delete;

private:
    sigset_t previous_;
};

}  // namespace ziredoro::platform
