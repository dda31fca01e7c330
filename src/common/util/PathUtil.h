#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ziredoro::common::util {

// Arithmetic on path text. Never touches the file system: every operation is
// a pure function of its arguments and is safe on any thread.
//
// Two styles share the same operations:
// - Windows: backslash separator, drive letters ("C:\"), a forward slash
//   accepted as a second separator. Pure text, runs on any host; used where
//   Windows-style paths must be handled.
// - POSIX: what the program uses on Linux. "/" is the only separator, a
//   backslash is an ordinary character, absolute means a leading "/",
//   `combine` joins with "/" and resolves "." and ".." lexically, no slash
//   rewriting, and "~" is an ordinary character.
//
// Code above this class builds paths only through it, normally through
// `PathUtil::host()`.
class PathUtil {
public:
    enum class Style { Windows, Posix };

    static const PathUtil& windows();
    static const PathUtil& posix();
    // The style of the machine the program runs on (POSIX here).
    static const PathUtil& host();

    Style style() const noexcept { return style_; }
    // The separator `combine` inserts: '\\' or '/'.
    char separator() const noexcept { return style_ == Style::Windows ? '\\' : '/'; }

    bool isAbsolute(std::string_view path) const;

    // Joins parts into one path: combine(), combine(a), combine(a, b, c), ...
    template <typename... Parts>
        requires(std::convertible_to<const Parts&, std::string_view> && ...)
    std::string combine(const Parts&... parts) const {
        const std::string_view views[sizeof...(Parts) + 1] = {std::string_view(parts)..., std::string_view()};
        return combineAll(std::span<const std::string_view>(views, sizeof...(Parts)));
    }
    std::string combineAll(std::span<const std::string_view> parts) const;

    // `path` when already absolute, else `base` combined with `path` when that
    // is absolute; no result otherwise.
    std::optional<std::string> ensureAbsolutePath(std::string_view path, std::string_view base) const;

    // Cleans a path a user typed (surrounding white space and quotes, escapes
    // in the Windows style). The empty text for blank input; no result for
    // text that cannot be read as one path.
    std::optional<std::string> normalizePath(std::string_view path) const;

    // "C:\a\b.spr" -> "b.spr", "/a/" -> ""; no result for a blank path.
    std::optional<std::string> getLastPathComponent(std::string_view path) const;
    // "/a/b.c.spr" -> "b.c"; no result for ".hidden", "/a/" or a blank name.
    std::optional<std::string> getFileNameWithoutExtension(std::string_view path) const;
    // "a.tar.gz" -> "gz" (case kept); no result without one.
    std::optional<std::string> getExtension(std::string_view path) const;
    // A path naming a file (its last component has a full stop) becomes its
    // folder, without trailing separator; other paths come back whole.
    std::optional<std::string> getSelfOrParentDirectory(std::string_view path) const;
    // The parent folder with its trailing separator: "/usr/x" -> "/usr/".
    std::optional<std::string> getWithoutLastPathComponent(std::string_view path) const;

    // A token, made of semicolons around the word "quote", that `text` does
    // not contain (used while quotes are stripped).
    static std::string getEscape(std::string_view text);

private:
    explicit PathUtil(Style style) : style_(style) {}
    char separatorOf(std::string_view path) const;
    std::string combineViews(std::span<const std::string_view> parts) const;

    Style style_;
};

// The host style's separator, "/". A constant: nothing is built before main().
inline constexpr std::string_view pathSeparator = "/";

// The names of a POSIX path, empty ones left out: "/a//b/" -> "a", "b". The
// views point into `path`.
std::vector<std::string_view> pathComponents(std::string_view path);

// A POSIX path with "." and ".." resolved and repeated or trailing slashes
// dropped, without looking at the disk: "/a/./b/../c/" -> "/a/c"; "/.." ->
// "/". A relative text keeps the ".." it cannot resolve; an empty one gives
// ".". This is the normalisation `combine` applies in the POSIX style.
std::string lexicallyNormal(std::string_view path);

// A POSIX folder path as text that names it as a folder: with one trailing
// "/" ("/out" and "/out/" -> "/out/"). Prefix tests and messages that show
// a folder use this form.
std::string asFolder(std::string_view folder);

// A POSIX path without the slashes it ends with ("/" stays "/"): how the
// output code names a folder.
std::string withoutTrailingSlashes(std::string path);

// Where a POSIX path lies below a folder, both lexically normal: "" for the
// folder itself, "b/c" for "/a/b/c" below "/a"; no result when the path is
// neither the folder nor below it ("/ab" is not below "/a").
std::optional<std::string> pathBelow(std::string_view folder, std::string_view path);

// Whether pathBelow() has a result: the path is the folder or lies below it.
// Allocates nothing, so that code that must not fail (letting a folder go)
// can ask it.
bool liesAtOrBelow(std::string_view folder, std::string_view path) noexcept;

}  // namespace ziredoro::common::util
