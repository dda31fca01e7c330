/*
 * Chooses between drop mode and the command parser for a run, then turns its result or its failure
 * into a RunOutcome. runMain builds a SpriteCommandLine over one TaskList and clears the shared
 * mIsCLIPointer flag before any handler can run. In drop mode it calls the drop handler directly.
 * Otherwise parser.parse dispatches to a subcommand whose execute only starts tasks, and awaitAll
 * collects their int results. Anything thrown on either path is captured and passed to
 * handleFailure, which sorts it by type; the request and illegal-state branches set the flag back
 * to true.
 */
#include "dededidid/sprite/cli/Runner.h"

#include <exception>
#include <optional>

#include "app/Exit.h"
#include "cli/ArgParser.h"
#include "cli/IllegalStateException.h"
#include "cli/ReadLine.h"
#include "common/coroutines/MapAsync.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/Commands.h"
#include "log/Log.h"
#include "platform/Console.h"

namespace ziredoro::dededidid::sprite::cli {

using app::AppRequestTermination;
using app::AppRequestTerminationOK;
using app::exitStatusFor;
using app::mIsCLIPointer;
using log::Log;
using ::ziredoro::common::util::asciiLower;
using ::ziredoro::common::util::causeChain;
using ::ziredoro::common::util::messageOf;
using ::ziredoro::common::util::nameAndMessage;

namespace {

// Code sent through failureStatus for illegal-state failures, so the reported status is whatever
// exitStatusFor maps it to, or 1.
constexpr int ILLEGAL_STATE_CODE = 5000;

// A failure outcome never ends with 0.
int failureStatus(int code) {
    // exitStatusFor turns an application code into a process status; only a mapped 0 is replaced.
    const int status = exitStatusFor(code);
    return status == 0 ? 1 : status;
}

// A failure from outside the system shows as a plain "Exception".
std::string failureLine(const std::exception& e) {
    // The program's own exceptions keep their class name and message; e.g. a std::runtime_error
    // with what() "disk full" logs "Exception: disk full", and an empty what() logs just
    // "Exception".
    if (dynamic_cast<const ::ziredoro::Exception*>(&e) != nullptr) return nameAndMessage(e);
    const std::string what = messageOf(e).value_or("");
    return what.empty() ? "Exception" : "Exception: " + what;
}

std::string errorRequestText(const AppRequestTermination& request) {
    // A request that carries its own message logs only that text; the class name and the cause
    // chain appear only when there is no message.
    if (request.message()) return *request.message();
    std::string text = request.className();
    // There are no stack frames to show; the chain of causes is what helps.
    if (Log::instance().hasMode("DEBUG")) text += "\n" + std::string(request.className()) + causeChain(request);
    return text;
}

// Coroutine cancellation is reported the same way as the parser's illegal-state error.
bool isIllegalState(const std::exception& e) {
    return dynamic_cast<const ::ziredoro::cli::IllegalStateException*>(&e) != nullptr ||
           dynamic_cast<const ::ziredoro::common::coroutines::CancellationException*>(&e) != nullptr;
}

// The captured failure is rethrown so the catch clauses pick its handling by type; they are tried
// in order, so the specific types must stay above std::exception.
RunOutcome handleFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ::ziredoro::cli::ArgParserExit& e) {
        // The parser's help or error text goes to stdout here and its own status is used unmapped,
        // with no closing pause.
        platform::writeStdout(e.output());
        return {e.status(), false};
    } catch (const AppRequestTermination& request) {
        // Restores the flag that runMain cleared, ending the mode in which exit functions raise
        // requests back to this runner.
        mIsCLIPointer.store(true);
        // A success request ends with 0 and logs nothing.
        if (dynamic_cast<const AppRequestTerminationOK*>(&request) != nullptr) return {0, false};
        Log::e(errorRequestText(request));
        return {failureStatus(request.code()), true};
    } catch (const std::exception& e) {
        if (isIllegalState(e)) {
            const std::optional<std::string> message = messageOf(e);
            if (!message || ::ziredoro::common::util::isBlank(*message)) {
                Log::e(std::string("An error occurred preventing execution"));
            } else {
                Log::e("Hmmn... " + *message);
            }
            ::ziredoro::cli::pauseForEnter("Press enter key to exit");
            mIsCLIPointer.store(true);
            return {failureStatus(ILLEGAL_STATE_CODE), false};
        }
        // Any other std::exception gives status 1 directly, without exitStatusFor.
        Log::e(failureLine(e));
        return {1, false};
    } catch (...) {
        Log::e(std::string("Exception: unknown failure"));
        return {1, false};
    }
}

}  // namespace

CommandHandlers CommandHandlers::program() {
    // Order matches the CommandHandlers fields: parse, compile, convert, dropMode.
    return CommandHandlers{&runParse, &runCompile, &runConvert, &runDropMode};
}

bool isDropModeArguments(const vfs::FileSystem& fileSystem, const std::vector<std::string>& arguments) {
    // With no arguments the run always goes to the parser.
    if (arguments.empty()) return false;
    const auto& paths = ::ziredoro::common::util::PathUtil::host();
    try {
        for (const std::string& argument : arguments) {
            // One relative path is enough to reject drop mode; folders skip the extension test.
            if (!paths.isAbsolute(argument)) return false;
            if (fileSystem.isDirectory(argument)) continue;
            const std::optional<std::string> extension = paths.getExtension(argument);
            // A file with no extension, such as "/x/readme", rejects drop mode.
            if (!extension) return false;
            const std::string lower = asciiLower(*extension);
            if (lower != "bmp" && lower != "png") return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

RunOutcome runMain(const std::vector<std::string>& arguments, const CommandHandlers& handlers) {
    // The flag is true only while the command line is built and is cleared before subcommands
    // register or any handler runs.
    mIsCLIPointer.store(true);
    TaskList tasks;
    SpriteCommandLine commandLine(tasks, handlers.parse, handlers.compile, handlers.convert);
    // From here on every exit function raises a request that comes back here.
    mIsCLIPointer.store(false);
    commandLine.registerSubcommands();

    // The same file system serves both the drop-mode check and the drop handler.
    const std::shared_ptr<const vfs::FileSystem> fileSystem = getFileSystem();

    if (isDropModeArguments(*fileSystem, arguments)) {
        DropModeEnd end;
        try {
            // A throw from the drop handler takes the same handleFailure path as a command
            // failure.
            end = handlers.dropMode(fileSystem, arguments);
        } catch (...) {
            return handleFailure(std::current_exception());
        }
        // Drop mode's own early ends close the process without more pauses.
        if (!end.closingPauses) return {exitStatusFor(end.status), false};
        ::ziredoro::cli::pauseForEnter("Press enter key to exit");
        // The status is mapped with exitStatusFor alone, so a drop-mode end can report 0 here.
        return {exitStatusFor(end.status), true};
    }

    try {
        // parse dispatches to the chosen subcommand's execute, which starts its task on tasks.
        commandLine.parser.parse(arguments);
        // The first non-zero result decides: results {0, 3} return failureStatus(3) and later
        // results are not checked.
        for (int result : tasks.awaitAll()) {
            if (result != 0) return {failureStatus(result), false};
        }
        return {0, false};
    } catch (...) {
        // Exceptions from parsing or from awaiting the tasks end up here.
        return handleFailure(std::current_exception());
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
