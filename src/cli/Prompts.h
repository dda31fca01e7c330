#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vfs/Overwrite.h"

// The console questions. Each writes its question straight to the console
// and reads the answer with readLine; the lines that reject an answer or
// report its outcome go through the logger. A read error of the console
// raises IllegalStateException, which no question catches.
namespace ziredoro::cli {

// Yes or no. With choices shown the prompt is the question, "?\r\n\t[y]es",
// ", [n]o" (" (default)" after the default one) and ": ". An empty answer, or
// the end of input, gives the default at once, without an outcome line.
// Otherwise only the first character counts, upper-cased: Y is YES, N is NO;
// anything else logs "Invalid input for overwrite file..." and asks again.
// Without a default, the end of input answers NO: nothing is agreed to
// without consent. Every asking that reached a typed (or end-of-input) answer
// logs "Overwriting file..." or "Skipping file..." once the answer is known.
vfs::ShouldOverwrite promptYesNo(const std::string& question, bool showChoices,
                                 std::optional<bool> defaultAnswer);

// Yes, no, and, where the policy allows them, all (a) or none (x) for this
// and every later file. No default: an empty answer is asked again. A when
// allowAll is off gives YES, X when allowNone is off gives NO. At the end of
// input the policy's standing answer becomes NEVER and NEVER is answered, so
// the rest of the run asks no more. Outcome lines as promptYesNo.
vfs::ShouldOverwrite promptOverwrite(const std::string& question, bool showChoices, vfs::OverwriteAllNone& policy);

// False when no two files share a name without extension (letter case
// ignored). Otherwise it does not return: it requests exit 1003 with
// "Conflicting output <sprite|ATTs> file names found in files list: " and,
// per shared name, "\n\t-<name>" and "\n\t\t<path>" for each of its paths.
bool logDuplicatesAndGetHasDuplicates(const std::vector<std::string>& files, const std::string& kind);

}  // namespace ziredoro::cli
