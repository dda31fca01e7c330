#pragma once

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

// Starts a detached thread that runs `body` on a stack of `stackBytes`, with
// the calling thread's signal mask. False when the system would not make
// one, and then nothing runs.
bool startDetachedThread(std::function<void()> body, std::size_t stackBytes) noexcept;

}  // namespace ziredoro::platform
