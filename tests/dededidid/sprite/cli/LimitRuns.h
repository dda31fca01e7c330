#pragma once

// Runs of the real program under memory limits and on chosen processors,
// and the large noisy sprites that make such runs hold much memory.

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"

namespace ziredoro::test::limits {

using sprites::Bytes;

// The program as users build it: a sanitized program reserves far more
// address space than any such limit allows before it runs a line of its
// own.
inline std::string programForMemoryLimits() {
#if defined(RODODIRU_ADDRESS_SANITIZER)
    return RODODIRU_USER_BUILD_BIN;
#else
    return RODODIRU_BIN;
#endif
}

// The processors this process may run on, in order.
inline std::vector<int> ownProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    return processors;
}

// `count` of the given processors, from the `first`-th on (wrapping round),
// as a taskset list.
inline std::string processorList(const std::vector<int>& processors, std::size_t first, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < std::min(count, processors.size()); ++i) {
        list += (list.empty() ? "" : ",") + std::to_string(processors[(first + i) % processors.size()]);
    }
    return list;
}

// A 565 S16 of noisy frames of width x height, its pixels written straight
// into the bytes: millions of them are too slow to build one by one.
inline Bytes noisyS16(std::uint32_t seed, std::uint16_t frames, std::uint16_t width, std::uint16_t height) {
    const std::size_t frameBytes = std::size_t{2} * width * height;
    ByteBuilder head;
    head.u32(1).u16(frames);
    for (std::size_t i = 0; i < frames; ++i) head.u32(6 + 8 * std::size_t{frames} + i * frameBytes).u16(width).u16(height);
    Bytes bytes = head.build();
    const std::size_t start = bytes.size();
    bytes.resize(start + frames * frameBytes);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t at = start; at < bytes.size(); at += 2) {
        state = state * 1664525u + 1013904223u;
        bytes[at] = static_cast<std::uint8_t>((state >> 16) | 1u);  // never 0, the transparent value
        bytes[at + 1] = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

inline Bytes noisyS16(std::uint32_t seed, std::uint16_t frames, std::uint16_t side) {
    return noisyS16(seed, frames, side, side);
}

}  // namespace ziredoro::test::limits
