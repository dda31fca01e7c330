#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>

// Processors and threads as the system grants them, which may be far fewer
// than the machine has: `taskset` and container CPU sets narrow the
// processors, a process limit (`ulimit -u`) or a small address space
// (`ulimit -v`) refuses threads.
namespace ziredoro::platform {

// How many processors this process may run on: the processors of its CPU
// affinity mask, at least 1.
int usableProcessorCount() noexcept;

// How many more bytes the process may map before its address-space or data
// limit (`ulimit -v`, `ulimit -d`) refuses; none when neither is set.
std::optional<std::size_t> memoryLeftUnderLimits() noexcept;

// Under an address-space limit (`ulimit -v`), has every thread allocate from
// the heap the process started with. Otherwise the C library gives each new
// thread a heap of its own, which reserves 64 MiB of address space at once
// (128 MiB while it is made), so that the same run takes more of the limit
// the more threads it has, and a thread whose heap no longer fits makes a
// mapping of its own for every allocation: a run that fits with one thread
// then runs out of memory with eight. Without that limit it does nothing:
// threads that allocate at once wait for each other on one heap, so they
// keep heaps of their own there. Call it before the process starts a second
// thread.
void shareOneHeapUnderAddressSpaceLimit() noexcept;

// Starts a detached thread that runs `body` on a stack of `stackBytes`, with
// the calling thread's signal mask. False when the system would not make
// one, and then nothing runs.
bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) noexcept;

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
