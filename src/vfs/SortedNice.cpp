#include "vfs/SortedNice.h"

#include <optional>
#include <string_view>

#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "common/util/Utf16.h"

namespace ziredoro::vfs {

using common::util::asciiLower;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first UTF-16 code unit of a code point, and the second (0 when it
// takes only one).
char32_t highUnit(char32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }
char32_t lowUnit(char32_t cp) { return cp < 0x10000 ? 0 : 0xDC00 + ((cp - 0x10000) & 0x3FF); }

// Texts in the order of their UTF-16 code units, a proper prefix first. That
// differs from byte (code point) order only where a character beyond U+FFFF
// meets one from U+E000 to U+FFFF: its leading surrogate sorts first.
int compareText(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j] && static_cast<unsigned char>(a[i]) < 0x80) {
            ++i;
            ++j;
            continue;
        }
        char32_t ca, cb;
        const std::size_t na = common::util::decodeUtf8(a, i, ca);
        const std::size_t nb = common::util::decodeUtf8(b, j, cb);
        if (ca != cb) {
            if (highUnit(ca) != highUnit(cb)) return highUnit(ca) < highUnit(cb) ? -1 : 1;
            return lowUnit(ca) < lowUnit(cb) ? -1 : 1;
        }
        // Equal code points from different invalid bytes (both U+FFFD) still
        // need one fixed order: their bytes decide.
        if (const int c = a.substr(i, na).compare(b.substr(j, nb)); c != 0) return c < 0 ? -1 : 1;
        i += na;
        j += nb;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Digit runs by value, whatever their length: leading zeros go, a longer
// run is larger, runs of one length compare digit by digit.
int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return compareText(a, b);
}

// A name split around its leading number: "12a.spr" -> 12, "a"; "12.spr" ->
// 12, ".spr". The middle is the shortest non-empty text after the digits
// that leaves either nothing or a dot and at least one more character.
struct Leading {
    std::string number;
    std::string middle;
};

std::optional<Leading> splitLeading(const std::string& name) {
    std::size_t digits = 0;
    while (digits < name.size() && isDigit(name[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    Leading parts{name.substr(0, digits), {}};
    const std::string_view rest = std::string_view(name).substr(digits);
    std::size_t k = rest.empty() ? 0 : 1;
    while (k < rest.size() && !(rest[k] == '.' && rest.size() - k >= 2)) ++k;
    parts.middle = std::string(rest.substr(0, k));
    return parts;
}

// A name split around a number at its end, before an optional ".ext":
// "frame12.spr" -> "frame", 12. The shortest non-empty prefix is tried
// first, the empty prefix last; a prefix that starts with a dot counts as
// empty. "12" -> "1", 2; "5.spr" -> "", 5.
struct Trailing {
    std::string prefix;
    std::string number;
};

std::optional<Trailing> splitTrailing(const std::string& name) {
    const auto tryAt = [&](std::size_t start) -> std::optional<Trailing> {
        if (start >= name.size() || !isDigit(name[start])) return std::nullopt;
        std::size_t end = start;
        while (end < name.size() && isDigit(name[end])) ++end;
        const std::size_t tail = name.size() - end;
        if (tail != 0 && !(name[end] == '.' && tail >= 2)) return std::nullopt;
        std::string prefix = name.substr(0, start);
        if (!prefix.empty() && prefix.front() == '.') prefix.clear();
        return Trailing{std::move(prefix), name.substr(start, end - start)};
    };
    for (std::size_t start = 1; start < name.size(); ++start) {
        if (auto parts = tryAt(start)) return parts;
    }
    return tryAt(0);
}

struct Keys {
    std::string name;
    std::optional<std::string> folder;
    std::optional<Leading> leading;
    std::optional<Trailing> trailing;
};

Keys keysOf(const std::string& path) {
    const auto& paths = common::util::PathUtil::host();
    Keys keys;
    keys.name = asciiLower(paths.getLastPathComponent(path).value_or(path));
    if (auto folder = paths.getSelfOrParentDirectory(path)) {
        std::string lowered = asciiLower(*folder);
        keys.folder = lowered == keys.name ? std::string() : common::util::ensureNotEndsWith(lowered, keys.name);
    }
    keys.leading = splitLeading(keys.name);
    keys.trailing = splitTrailing(keys.name);
    return keys;
}

int compareKeys(const Keys& a, const Keys& b) {
    if (a.folder && b.folder && *a.folder != a.name && *b.folder != b.name) {
        if (const int c = compareText(*a.folder, *b.folder); c != 0) return c;
    }
    if (a.leading && b.leading) {
        if (const int c = compareNumbers(a.leading->number, b.leading->number); c != 0) return c;
        if (const int c = compareText(a.leading->middle, b.leading->middle); c != 0) return c;
    }
    if (a.trailing && b.trailing) {
        if (const int c = compareText(a.trailing->prefix, b.trailing->prefix); c != 0) return c;
        if (const int c = compareNumbers(a.trailing->number, b.trailing->number); c != 0) return c;
    }
    return compareText(a.name, b.name);
}

}  // namespace

int sortedFilesNice(const std::string& a, const std::string& b) { return compareKeys(keysOf(a), keysOf(b)); }

void sortFilesNice(std::vector<std::string>& paths) {
    // The keys are worked out once per path, not once per comparison.
    std::vector<std::pair<Keys, std::string>> keyed;
    keyed.reserve(paths.size());
    for (auto& path : paths) {
        Keys keys = keysOf(path);
        keyed.emplace_back(std::move(keys), std::move(path));
    }
    stableSortBy(keyed, [](const auto& a, const auto& b) { return compareKeys(a.first, b.first); });
    for (std::size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

}  // namespace ziredoro::vfs
