/*
 * Asks the console whether to overwrite a file, loops until an answer counts, and checks a file
 * list for clashing output names. Both questions use readLine and firstUpper, and pass the number
 * of askings to logOutcome, so each asking that got a typed answer logs one outcome line.
 * promptOverwrite also writes the all/none choice into the caller's OverwriteAllNone policy, so
 * later files can use it. The duplicate check either returns false or hands the run to
 * app::exitNativeWithError.
 */
#include "cli/Prompts.h"

#include "app/Exit.h"
#include "cli/ReadLine.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"

namespace ziredoro::cli {

using log::Log;
using vfs::OverwriteDefault;
using vfs::ShouldOverwrite;

namespace {

// An empty line gives the upper-cased '\0', which matches no answer letter, so callers reject it
// (or promptYesNo uses its default).
char firstUpper(const std::string& line) {
    return ::ziredoro::common::util::asciiUpper(line.empty() ? '\0' : line.front());
}

void logRejected() { Log::e(std::string("Invalid input for overwrite file...")); }

// Each asking that got a typed answer reports the final outcome once.
ShouldOverwrite logOutcome(ShouldOverwrite answer, int times) {
    // times counts askings: two rejected answers and then "y" give times 3, so "Overwriting
    // file..." is logged three times.
    const std::string line = vfs::overwrite(answer) ? "Overwriting file..." : "Skipping file...";
    for (int i = 0; i < times; ++i) Log::i(line);
    return answer;
}

}  // namespace

ShouldOverwrite promptYesNo(const std::string& question, bool showChoices, std::optional<bool> defaultAnswer) {
    // Comparing the optional with true or false marks nothing when there is no default.
    const std::string yesMarker = defaultAnswer == true ? " (default)" : "";
    const std::string noMarker = defaultAnswer == false ? " (default)" : "";
    const std::string prompt =
        showChoices ? question + "?\r\n\t[y]es" + yesMarker + ", [n]o" + noMarker + ": " : question;
    int rejected = 0;
    for (;;) {
        const std::optional<std::string> line = readLine(prompt);
        // Only the askings rejected so far log here; the asking answered by the default adds no
        // line.
        if ((!line || line->empty()) && defaultAnswer) {
            // Earlier rejected askings still report the outcome.
            return logOutcome(*defaultAnswer ? ShouldOverwrite::YES : ShouldOverwrite::NO, rejected);
        }
        // Only end of input reaches here without a default; an empty line goes on to firstUpper
        // and is rejected.
        if (!line) return logOutcome(ShouldOverwrite::NO, rejected + 1);
        const char c = firstUpper(*line);
        if (c == 'Y') return logOutcome(ShouldOverwrite::YES, rejected + 1);
        if (c == 'N') return logOutcome(ShouldOverwrite::NO, rejected + 1);
        logRejected();
        ++rejected;
    }
}

ShouldOverwrite promptOverwrite(const std::string& question, bool showChoices, vfs::OverwriteAllNone& policy) {
    std::string extra;
    if (policy.allowAll && policy.allowNone) {
        extra = ", [a]ll overwrite all, [x] overwrite none";
    } else if (policy.allowAll) {
        extra = ", [a]ll overwrite all";
    } else if (policy.allowNone) {
        extra = ", [x] overwrite none";
    }
    const std::string prompt = showChoices ? question + "?\r\n\t[y]es" + ", [n]o" + extra + ": " : question;
    int rejected = 0;
    for (;;) {
        const std::optional<std::string> line = readLine(prompt);
        if (!line) {
            // No one is there to answer: overwrite nothing, and stop asking.
            policy.overwriteDefault = OverwriteDefault::NEVER;
            return logOutcome(ShouldOverwrite::NEVER, rejected + 1);
        }
        switch (firstUpper(*line)) {
            case 'Y':
                return logOutcome(ShouldOverwrite::YES, rejected + 1);
            case 'N':
                return logOutcome(ShouldOverwrite::NO, rejected + 1);
            case 'A':
                // When "all" is not offered, A counts as a plain YES for this file and leaves the
                // policy unchanged.
                if (!policy.allowAll) return logOutcome(ShouldOverwrite::YES, rejected + 1);
                // The policy's standing answer is what lets the rest of the run skip asking.
                policy.overwriteDefault = OverwriteDefault::ALWAYS;
                return logOutcome(ShouldOverwrite::ALWAYS, rejected + 1);
            case 'X':
                if (!policy.allowNone) return logOutcome(ShouldOverwrite::NO, rejected + 1);
                policy.overwriteDefault = OverwriteDefault::NEVER;
                return logOutcome(ShouldOverwrite::NEVER, rejected + 1);
            default:
                logRejected();
                ++rejected;
        }
    }
}

bool logDuplicatesAndGetHasDuplicates(const std::vector<std::string>& files, const std::string& kind) {
    const std::vector<vfs::DuplicateGroup> groups = vfs::duplicateFileNamesWithoutExtension(files);
    if (groups.empty()) return false;
    // kind is compared ignoring case, so "ATT" gives "ATTs"; any other kind gives "sprite".
    const std::string word = ::ziredoro::common::util::asciiLower(kind) == "att" ? "ATTs" : "sprite";
    std::string message = "Conflicting output " + word + " file names found in files list: ";
    for (const vfs::DuplicateGroup& group : groups) {
        message += "\n\t-" + ::ziredoro::common::util::shownName(group.key);
        for (const std::string& path : group.paths) message += "\n\t\t" + ::ziredoro::common::util::shownName(path);
    }
    // Each group adds its shared name, then each of its paths on its own indented line, before
    // exit 1003 is requested.
    app::exitNativeWithError(1003, message);
}

}  // namespace ziredoro::cli
