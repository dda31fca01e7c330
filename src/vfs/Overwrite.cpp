/*
 * Gives each overwrite standing its name, builds the run's overwrite default from two flags that
 * may not both be set, and groups paths whose file names without extension clash once lowered in
 * ASCII (and cut to a UTF-16 prefix when a length is given).
 */
#include "vfs/Overwrite.h"

#include <unordered_map>

#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "common/util/Utf16.h"
#include "vfs/FileExceptions.h"

namespace ziredoro::vfs {

const char* name(OverwriteDefault standing) {
    switch (standing) {
        case OverwriteDefault::ALWAYS: return "ALWAYS";
        case OverwriteDefault::NEVER: return "NEVER";
        case OverwriteDefault::ASK: return "ASK";
    }
    return "";
}

OverwriteAllNone::OverwriteAllNone(bool always, bool never) {
    // Both flags are refused before either is applied; with neither set, the default stays as
    // initialized.
    if (always && never) throw IOException("Cannot set overwrite default to both ALWAYS and NEVER");
    if (always) overwriteDefault = OverwriteDefault::ALWAYS;
    if (never) overwriteDefault = OverwriteDefault::NEVER;
}

std::vector<DuplicateGroup> duplicateFileNamesWithoutExtension(const std::vector<std::string>& paths,
                                                               std::optional<std::size_t> nameLength) {
    std::vector<DuplicateGroup> groups;
    std::unordered_map<std::string, std::size_t> indexOfKey;
    for (const auto& path : paths) {
        auto name = common::util::PathUtil::host().getFileNameWithoutExtension(path);
        // A path with no file name joins no group.
        if (!name) continue;
        std::string key = common::util::asciiLower(*name);
        if (nameLength) key = common::util::utf16Prefix(key, *nameLength);
        // emplace keeps a key's first index, so groups follow the order of their first path, and
        // paths keep input order.
        auto [it, added] = indexOfKey.emplace(key, groups.size());
        if (added) groups.push_back(DuplicateGroup{std::move(key), {}});
        groups[it->second].paths.push_back(path);
    }
    std::vector<DuplicateGroup> shared;
    for (auto& group : groups) {
        // Keys held by a single path are dropped: only real clashes are returned.
        if (group.paths.size() >= 2) shared.push_back(std::move(group));
    }
    return shared;
}

}  // namespace ziredoro::vfs
