#include "dededidid/sprite/cli/Main.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/ReadLine.h"
#include "dededidid/sprite/cli/Runner.h"
#include "platform/Fs.h"
#include "platform/InFlightFiles.h"
#include "platform/cpu/Cpu.h"

namespace ziredoro::dededidid::sprite::cli {

int main(int argc, char** argv) {
    // Both before any other thread runs (the pool starts its threads at its
    // first use): the umask is read once, and an interrupt removes the
    // temporary files of every worker (one per processor, at least two)
    // and of the thread that waits for them.
    ::ziredoro::platform::fs::currentUmask();
    ::ziredoro::platform::installInterruptCleanup(
        static_cast<std::size_t>(std::max(2, ::ziredoro::platform::usableProcessorCount())) + 2);

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    const RunOutcome outcome = runMain(arguments);
    if (outcome.pauseAtExit) ::ziredoro::cli::pauseForEnter("**press enter to exit**");
    // Commands may have left pool tasks behind (drop mode's compiles): end
    // without running static destructors under them.
    app::exitNativeInternal(outcome.status);
}

}  // namespace ziredoro::dededidid::sprite::cli
