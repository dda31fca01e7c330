#include "dededidid/sprite/cli/Main.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/ReadLine.h"
#include "dededidid/sprite/cli/Runner.h"
#include "platform/Console.h"
#include "platform/Fs.h"
#include "platform/InFlightFiles.h"
#include "platform/Memory.h"
#include "platform/cpu/Cpu.h"

namespace ziredoro::dededidid::sprite::cli {

namespace {

// The runner's line for a failure from outside the system, written as it
// is: reporting a lack of memory must not need any.
[[noreturn]] void endOutOfMemory() {
    ::ziredoro::platform::writeStdout("Exception: out of memory\n");
    app::exitNativeInternal(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The program builds nothing before this point (its tables are
    // constants), so the first allocation that fails does so below, and is
    // reported here at the latest; under a limit that leaves no room to
    // report it at all, the run ends now.
    if (!::ziredoro::platform::roomToReportAnAllocationFailure()) endOutOfMemory();
    try {
        // Both before any other thread runs (the pool starts its threads at
        // its first use): the umask is read once, and an interrupt removes
        // the temporary files of every worker (one per processor, at least
        // two) and of the thread that waits for them.
        ::ziredoro::platform::fs::currentUmask();
        ::ziredoro::platform::installInterruptCleanup(
            static_cast<std::size_t>(std::max(2, ::ziredoro::platform::usableProcessorCount())) + 2);
        // Before the work's first block.
        ::ziredoro::platform::keepSmallBlocksInTheHeap();

        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

        const RunOutcome outcome = runMain(arguments);
        if (outcome.pauseAtExit) ::ziredoro::cli::pauseForEnter("**press enter to exit**");
        // Commands may have left pool tasks behind (drop mode's compiles):
        // end without running static destructors under them.
        app::exitNativeInternal(outcome.status);
    } catch (const std::bad_alloc&) {
        endOutOfMemory();
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
