#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/Commands.h"
#include "dededidid/sprite/cli/Subcommands.h"
#include "vfs/FileSystem.h"

namespace ziredoro::dededidid::sprite::cli {

using DropModeHandler =
    std::function<DropModeEnd(const std::shared_ptr<const vfs::FileSystem>&, const std::vector<std::string>&)>;

// The work behind each command; the program uses runParse, runCompile,
// runConvert and runDropMode (Commands.h), tests put in their own.
struct CommandHandlers {
    ParseHandler parse;
    CompileHandler compile;
    ConvertHandler convert;
    DropModeHandler dropMode;

    static CommandHandlers program();
};

// How the process is to end.
struct RunOutcome {
    int status = 0;              // already a process status (0..255)
    bool pauseAtExit = false;    // the entry shows "**press enter to exit**" first
};

// The command runner. Runs on the calling thread (the main thread), starts the
// chosen command's work on the worker pool, waits for it and decides how the
// process ends:
// - parser errors 127, help 0 (their text printed here);
// - an error request: its message (or its class name) logged as an error,
//   then the closing pause, status = its mapped code, never 0;
// - a success request, or every task ending with 0: status 0;
// - a task ending with a non-zero result: that result mapped, no pause;
// - an illegal-state error: "Hmmn... " + message (or "An error occurred
//   preventing execution"), "Press enter key to exit", status 1;
// - any other failure: its class name and message, status 1;
// - drop mode: its status after "Press enter key to exit" and the closing
//   pause, or at once when it ended early on its own.
RunOutcome runMain(const std::vector<std::string>& arguments, const CommandHandlers& handlers = CommandHandlers::program());

// Drop mode is chosen when there is at least one argument and every argument
// is absolute and names a folder or has the extension png or bmp (any case).
// Any failure while checking means no.
bool isDropModeArguments(const vfs::FileSystem& fileSystem, const std::vector<std::string>& arguments);

}  // namespace ziredoro::dededidid::sprite::cli
