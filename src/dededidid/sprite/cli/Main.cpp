#include "dededidid/sprite/cli/Main.h"

#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/ReadLine.h"
#include "dededidid/sprite/cli/Runner.h"

namespace ziredoro::dededidid::sprite::cli {

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    const RunOutcome outcome = runMain(arguments);
    if (outcome.pauseAtExit) ::ziredoro::cli::pauseForEnter("**press enter to exit**");
    // Commands may have left pool tasks behind (drop mode's compiles): end
    // without running static destructors under them.
    app::exitNativeInternal(outcome.status);
}

}  // namespace ziredoro::dededidid::sprite::cli
