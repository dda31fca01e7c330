#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/CommandOptions.h"
#include "vfs/FileSystem.h"

// The work behind each subcommand and drop mode. Each function is the body
// of its command and lives in its own source file.
//
// The three command bodies run as one task each on the worker pool, while
// command-line mode is off: exit functions raise exit requests, which travel
// to the runner. Their result is the command's outcome: 0 for success, any
// other value is a failure code that the runner turns into the process status
// (without printing anything more). An error request that reaches the runner
// is printed by it and ends the process with its mapped code after
// "**press enter to exit**"; other failures are printed as class name and
// message (status 1).
namespace ziredoro::dededidid::sprite::cli {

// `parse` (ParseCommand.cpp).
int runParse(const ParseOptions& options);
// `compile` (CompileCommand.cpp).
int runCompile(const CompileOptions& options);
// `convert-sprite` (ConvertCommand.cpp).
int runConvert(const ConvertOptions& options);

// How drop mode ended.
struct DropModeEnd {
    // 1 when any of its compiles failed (or it could not go on), else 0.
    int status = 0;
    // True after drop mode's own closing pause: the runner then shows
    // "Press enter key to exit", the entry "**press enter to exit**". False
    // when drop mode ended early on its own (the sprite-type question
    // cancelled, an image without a name, a set without an output folder):
    // the process ends at once with `status`, without further pauses.
    bool closingPauses = true;
};

// Drop mode (DropMode.cpp): runs on the runner's thread (not a pool thread)
// with the unchanged arguments and the file system the drop test used. Every
// compile it started has ended when it returns.
DropModeEnd runDropMode(const std::shared_ptr<const vfs::FileSystem>& fileSystem,
                        const std::vector<std::string>& arguments);

}  // namespace ziredoro::dededidid::sprite::cli
