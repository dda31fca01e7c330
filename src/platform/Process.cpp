#include "platform/Process.h"

#include "platform/Console.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace ziredoro::platform {

void terminateProcess(int status) {
    // No static destructors: worker threads may still be using those objects.
    // A closed standard output must not turn the exit into a SIGPIPE death:
    // the status is the one asked for.
    const NoBrokenPipeSignal noSignal;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

std::optional<std::string> executablePath() {
    std::vector<char> buffer(1024);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        if (buffer.size() > (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace ziredoro::platform
