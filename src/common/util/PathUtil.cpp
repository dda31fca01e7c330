#include "common/util/PathUtil.h"

#include "common/util/StringUtil.h"
#include "common/util/Utf16.h"

namespace ziredoro::common::util {

namespace {

bool has(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The whole text is a drive path: a letter, a colon, one or two separators
// of either kind, then anything but line terminators.
bool matchesDrive(std::string_view path) {
    if (path.size() < 3 || !isAsciiLetter(path[0]) || path[1] != ':') return false;
    if (path[2] != '\\' && path[2] != '/') return false;
    for (std::size_t i = 3; i < path.size(); ++i)
        if (lineTerminatorAt(path, i)) return false;
    return true;
}

// Windows style: when both kinds of separator meet, slashes become backslashes.
std::string normalizeSlashes(std::string_view path) {
    std::string out(path);
    if (has(out, '/') && has(out, '\\'))
        for (char& c : out)
            if (c == '/') c = '\\';
    return out;
}

// Windows style: resolves "." and ".." of a backslash-joined path. The first
// component is kept as it is (a drive, a share's empty head, a relative
// name); a ".." removes the last retained component, whatever it is, and is
// kept when nothing is left to remove.
std::string removeNestingWindows(std::string_view path) {
    const std::vector<std::string_view> pieces = split(path, '\\');
    std::vector<std::string_view> kept;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        if (piece == ".") continue;
        if (piece == "..") {
            if (!kept.empty()) {
                kept.pop_back();
                continue;
            }
        }
        kept.push_back(piece);
    }
    std::string out(pieces[0]);
    out.push_back('\\');
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out.push_back('\\');
        out.append(kept[i]);
    }
    return out;
}

// POSIX style: lexical normalisation, with a trailing separator kept.
std::string removeNestingPosix(std::string_view path) {
    std::string out = lexicallyNormal(path);
    if (path.size() > 1 && path.ends_with('/') && out != "/" && out != ".") out.push_back('/');
    return out;
}

// Replaces every double quote that directly follows ^, ` or \ by that
// character and the token.
std::string protectEscapedQuotes(std::string_view text, std::string_view token) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char prev = i > 0 ? text[i - 1] : '\0';
        if (text[i] == '"' && (prev == '^' || prev == '`' || prev == '\\')) {
            out.append(token);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Takes surrounding white space and one pair of matching quotes off.
std::string stripQuotes(std::string_view s) {
    const std::string_view t = trim(s);
    if (utf16Length(t) == 1) return (t == "\"" || t == "'") ? std::string() : std::string(s);
    if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\'')))
        return std::string(trim(t.substr(1, t.size() - 2)));
    return std::string(t);
}

// A text wrapped in double quotes that still holds another, unprotected
// double quote is several quoted pieces or broken quoting, never one path.
bool ambiguouslyQuoted(std::string_view s) {
    const std::string_view t = trim(s);
    return t.size() >= 2 && t.front() == '"' && t.back() == '"' && has(t.substr(1, t.size() - 2), '"');
}

// An unquoted, unchanged text must not hold two words.
bool holdsSeveralWords(std::string_view o) {
    for (const std::string_view piece : split(o, ' ')) {
        if (isBlank(piece)) continue;
        return piece != o;
    }
    return false;
}

}  // namespace

const PathUtil& PathUtil::windows() {
    static const PathUtil instance(Style::Windows);
    return instance;
}

const PathUtil& PathUtil::posix() {
    static const PathUtil instance(Style::Posix);
    return instance;
}

const PathUtil& PathUtil::host() { return posix(); }

char PathUtil::separatorOf(std::string_view path) const {
    if (style_ == Style::Posix) return '/';
    if (isBlank(path) || has(path, '\\')) return '\\';
    return has(path, '/') ? '/' : '\\';
}

bool PathUtil::isAbsolute(std::string_view path) const {
    if (style_ == Style::Posix) return path.starts_with('/');
    return path.starts_with('/') || path.starts_with("~/") || matchesDrive(path);
}

std::string PathUtil::combineAll(std::span<const std::string_view> parts) const { return combineViews(parts); }

std::string PathUtil::combineViews(std::span<const std::string_view> given) const {
    const char sep = separator();
    std::vector<std::string_view> parts;
    for (const std::string_view part : given) {
        // POSIX: an empty part adds nothing (it must not turn "" + "x" into
        // the absolute "/x").
        if (style_ == Style::Posix && part.empty()) continue;
        parts.push_back(part);
    }
    if (parts.empty()) return {};
    if (parts.size() == 1) return style_ == Style::Windows ? normalizeSlashes(parts[0]) : std::string(parts[0]);

    std::string joined(parts[0]);
    if (joined.ends_with(sep)) joined.pop_back();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (!part.starts_with(sep)) joined.push_back(sep);
        if (part.ends_with(sep)) part.remove_suffix(1);
        joined.append(part);
    }
    if (parts.back().ends_with(sep)) joined.push_back(sep);
    if (style_ == Style::Posix) return removeNestingPosix(joined);
    return normalizeSlashes(removeNestingWindows(joined));
}

std::optional<std::string> PathUtil::ensureAbsolutePath(std::string_view path, std::string_view base) const {
    // Windows style: there is no home folder to put in place of "~", so a
    // path that starts with one cannot be made absolute.
    if (style_ == Style::Windows && path.starts_with('~')) return std::nullopt;
    if (isAbsolute(path)) return std::string(path);
    std::string combined = combine(base, path);
    if (isAbsolute(combined)) return combined;
    return std::nullopt;
}

std::string PathUtil::getEscape(std::string_view text) {
    std::string token = ";;;quote;;;";
    while (text.find(token) != std::string_view::npos) token = ";" + token + ";";
    return token;
}

std::optional<std::string> PathUtil::normalizePath(std::string_view path) const {
    if (style_ == Style::Posix) {
        // Backslashes are ordinary characters here: no escapes, no quote
        // protection, and quotes inside a name stay.
        if (isBlank(path)) return std::string();
        if (ambiguouslyQuoted(path)) return std::nullopt;
        const std::string g = stripQuotes(path);
        if (g == path && holdsSeveralWords(g)) return std::nullopt;
        return g;
    }

    const std::string s0 = superUnescape(path);
    if (isBlank(s0)) return std::string();
    const std::string token = getEscape(s0);
    const std::string s = protectEscapedQuotes(s0, token);
    if (ambiguouslyQuoted(s)) return std::nullopt;
    const std::string g = stripQuotes(s);
    const bool unchanged = g == s;
    const std::string o = superUnescape(g, " ");
    if (unchanged && holdsSeveralWords(o)) return std::nullopt;

    // Stray double quotes go first, then each token becomes a double quote
    // again (also a token that only the removal of a quote brought together).
    std::string cleaned;
    cleaned.reserve(o.size());
    for (const char c : o)
        if (c != '"') cleaned.push_back(c);
    return combine(replaceAll(cleaned, token, "\""));
}

std::optional<std::string> PathUtil::getLastPathComponent(std::string_view path) const {
    if (isBlank(path)) return std::nullopt;
    const char sep = separatorOf(path);
    if (path.size() == 1 && path[0] == sep) return std::string();
    std::size_t i = path.rfind(sep);
    if (i == std::string_view::npos && style_ == Style::Windows) i = path.rfind('/');
    if (i == std::string_view::npos) return std::string(path);
    return std::string(path.substr(i + 1));
}

std::optional<std::string> PathUtil::getFileNameWithoutExtension(std::string_view path) const {
    const char sep = separatorOf(path);
    const std::size_t lastSep = path.rfind(sep);
    const std::size_t start = lastSep == std::string_view::npos ? 0 : lastSep + 1;
    if (start == path.size()) return std::nullopt;
    const std::size_t d = path.rfind('.');
    std::string_view name;
    if (d == std::string_view::npos || d < start) {
        name = path.substr(start);
    } else if (d == start) {
        return std::nullopt;
    } else {
        name = path.substr(start, d - start);
    }
    if (isBlank(name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> PathUtil::getExtension(std::string_view path) const {
    const std::size_t d = path.rfind('.');
    if (d == std::string_view::npos || d + 1 == path.size()) return std::nullopt;
    const std::string_view ext = path.substr(d + 1);
    if (has(ext, '/') || (style_ == Style::Windows && has(ext, '\\'))) return std::nullopt;
    if (isBlank(ext)) return std::nullopt;
    return std::string(ext);
}

std::optional<std::string> PathUtil::getSelfOrParentDirectory(std::string_view path) const {
    const char sep = separatorOf(path);
    if (path.ends_with(sep)) return std::string(path);
    const std::size_t i = path.rfind(sep);
    if (i == std::string_view::npos) {
        if (has(path, '.')) return std::nullopt;
        return std::string(path);
    }
    if (!has(path.substr(i), '.')) return std::string(path);
    // POSIX: the folder of "/x.png" is the root, not the empty text.
    if (i == 0 && style_ == Style::Posix) return std::string("/");
    return std::string(path.substr(0, i));
}

std::optional<std::string> PathUtil::getWithoutLastPathComponent(std::string_view path) const {
    std::string text(path);
    if (style_ == Style::Windows && has(text, '/') && has(text, '\\')) {
        text = replaceAll(text, "\\ ", " ");
        text = replaceAll(text, "\\\t", "\t");
    }
    const char sep = separatorOf(text);
    std::string_view t = text;
    while (t.ends_with(sep)) t.remove_suffix(1);
    if (style_ == Style::Windows && sep == '\\' && t.size() == 2 && isAsciiLetter(t[0]) && t[1] == ':')
        return std::string(t) + '\\';
    const std::size_t i = t.rfind(sep);
    if (i == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(0, i + 1));
}

std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    for (const std::string_view piece : split(path, '/')) {
        if (!piece.empty()) parts.push_back(piece);
    }
    return parts;
}

std::string lexicallyNormal(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> kept;
    for (const std::string_view piece : pathComponents(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (absolute) continue;
        }
        kept.push_back(piece);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(kept[i]);
    }
    return out.empty() ? std::string(".") : out;
}

std::string asFolder(std::string_view folder) { return ensureEndsWith(folder, '/'); }

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::optional<std::string> pathBelow(std::string_view folder, std::string_view path) {
    if (path == folder) return std::string();
    const std::string base = asFolder(folder);
    if (!path.starts_with(base)) return std::nullopt;
    return std::string(path.substr(base.size()));
}

bool liesAtOrBelow(std::string_view folder, std::string_view path) noexcept {
    if (!path.starts_with(folder)) return false;
    if (path.size() == folder.size() || folder.ends_with('/')) return true;
    return path[folder.size()] == '/';
}

}  // namespace ziredoro::common::util
