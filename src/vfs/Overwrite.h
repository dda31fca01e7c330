#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What to do when an output file already exists, and which input names
// would give the same output name.
namespace ziredoro::vfs {

// The answer to one overwrite question; the underlying value is the
// declaration ordinal. NO and YES answer for one file, NEVER and ALWAYS also
// for every later one.
enum class ShouldOverwrite : int32_t { NEVER = 0, NO = 1, YES = 2, ALWAYS = 3 };

// NEVER -1, NO 0, YES 1, ALWAYS 2.
constexpr int32_t value(ShouldOverwrite answer) { return static_cast<int32_t>(answer) - 1; }
// Whether the file is to be written: YES and ALWAYS.
constexpr bool overwrite(ShouldOverwrite answer) {
    return answer == ShouldOverwrite::YES || answer == ShouldOverwrite::ALWAYS;
}

// The standing answer for later questions; the underlying value is the
// declaration ordinal.
enum class OverwriteDefault : int32_t { ALWAYS = 0, NEVER = 1, ASK = 2 };

// Numbered like the ShouldOverwrite answer of the same meaning: ALWAYS 2,
// NEVER -1, ASK 0.
constexpr int32_t value(OverwriteDefault standing) {
    return standing == OverwriteDefault::ALWAYS ? 2 : standing == OverwriteDefault::NEVER ? -1 : 0;
}
// The text form: the entry's name.
const char* name(OverwriteDefault standing);

// The overwrite policy of one command run, shared by all its questions one
// after another (no locking). An absent standing answer means: ask.
struct OverwriteAllNone {
    // IOException "Cannot set overwrite default to both ALWAYS and NEVER"
    // when both wishes are given.
    OverwriteAllNone(bool always, bool never);

    std::optional<OverwriteDefault> overwriteDefault;
    bool allowAll = true;   // the question offers "overwrite all later files"
    bool allowNone = true;  // the question offers "overwrite none of them"
};

// Input paths that share one name key (file name without extension, ASCII
// lower-cased; at most `nameLength` UTF-16 units of it when given).
struct DuplicateGroup {
    std::string key;
    std::vector<std::string> paths;  // in input order

    bool operator==(const DuplicateGroup&) const = default;
};

// The groups of two or more paths sharing a key, in the order in which each
// key first occurs; paths without a usable name take no part.
std::vector<DuplicateGroup> duplicateFileNamesWithoutExtension(const std::vector<std::string>& paths,
                                                               std::optional<std::size_t> nameLength = std::nullopt);

}  // namespace ziredoro::vfs
