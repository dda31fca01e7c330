#include "dededidid/sprite/cli/Main.h"

#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/ReadLine.h"
#include "common/coroutines/MapAsync.h"
#include "dededidid/sprite/cli/Runner.h"
#include "platform/Fs.h"
#include "platform/InFlightFiles.h"

namespace ziredoro::dededidid::sprite::cli {

int main(int argc, char** argv) {
    // Both before any other thread runs: the umask is read once, and an
    // interrupt removes the temporary files of every worker (and the thread
    // that waits for them).
    ::ziredoro::platform::fs::currentUmask();
    ::ziredoro::platform::installInterruptCleanup(
        static_cast<std::size_t>(::ziredoro::common::coroutines::backgroundThreadCount()) + 2);

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    const RunOutcome outcome = runMain(arguments);
    if (outcome.pauseAtExit) ::ziredoro::cli::pauseForEnter("**press enter to exit**");
    // Commands may have left pool tasks behind (drop mode's compiles): end
    // without running static destructors under them.
    app::exitNativeInternal(outcome.status);
}

}  // namespace ziredoro::dededidid::sprite::cli
