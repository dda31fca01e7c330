/*
 * Collects the troubles that input expansion reports and turns them into sorted, deduplicated
 * error lines. The listener appends under the mutex from any thread. takeLines swaps the pending
 * list out under that same lock, so it formats the lines and updates named_ without holding it.
 * tell logs whatever takeLines yields.
 */
#include "dededidid/sprite/cli/UnreadInputs.h"

#include <algorithm>
#include <utility>

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "log/Log.h"
#include "platform/Fs.h"

namespace ziredoro::dededidid::sprite::cli {

using ::ziredoro::common::util::lexicallyNormal;
using ::ziredoro::common::util::shownName;

vfs::FolderTroubleSeen UnreadInputs::listener() {
    return [this](const vfs::FolderTrouble& trouble) {
        const std::lock_guard lock(mutex_);
        met_.push_back(trouble);
    };
}

bool UnreadInputs::takeLines(std::vector<std::string>& told) {
    std::vector<vfs::FolderTrouble> met;
    {
        const std::lock_guard lock(mutex_);
        met.swap(met_);
    }
    // What is named (a folder, `more` and `more/` alike, or an entry), and its line.
    std::vector<std::pair<std::string, std::string>> lines;
    for (const vfs::FolderTrouble& trouble : met) {
        // An entry marked unsearchable is told as "the entries of" its folder, not as the entry
        // itself. A trouble with no entry at all means the folder could not be opened.
        const bool entry = trouble.entry && !trouble.unsearchable;
        const std::string named = lexicallyNormal(entry ? *trouble.entry : trouble.folder);
        const std::string what = !trouble.entry ? "Failed to open folder "
                                 : entry       ? "Failed to examine "
                                               : "Failed to examine the entries of folder ";
        lines.emplace_back(named, platform::fs::withReason(what + shownName(named), trouble.err));
    }
    // Pairs sort by the named path first, so the lines come out in path order. When one path is
    // met twice, only the first line after sorting is kept.
    std::sort(lines.begin(), lines.end());
    for (auto& [named, line] : lines) {
        if (named_.insert(named).second) told.push_back(std::move(line));
    }
    // True even when every line was dropped because its path had been named in an earlier call.
    return !met.empty();
}

bool UnreadInputs::tell() {
    std::vector<std::string> lines;
    const bool met = takeLines(lines);
    for (const std::string& line : lines) log::Log::e(line);
    return met;
}

}  // namespace ziredoro::dededidid::sprite::cli
