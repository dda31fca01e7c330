/*
 * Table tests for PathUtil's two rule sets, reached through PathUtil::windows() and
 * PathUtil::posix(). They cover absolute-path checks, combining parts, resolving against a base,
 * normalizing user-typed paths and taking paths apart. On Windows both separators are read, quotes
 * and backslash escapes are handled, and ".." may stay above a drive root. On POSIX a backslash is
 * an ordinary character and ".." is clamped at "/". The last tests cover free helpers for lexical
 * normalization, path components and whether a path lies below a folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/util/PathUtil.h"

using ziredoro::common::util::lexicallyNormal;
using ziredoro::common::util::PathUtil;
using ziredoro::common::util::pathSeparator;

namespace {

using Opt = std::optional<std::string>;
// A short name for nullopt, so that the expected column of a table can read "none".
constexpr std::nullopt_t none = std::nullopt;

// One call of combineAll: the parts are joined in order and compared with expected.
struct CombineCase {
    std::vector<std::string_view> parts;
    std::string expected;
};

// A path resolved against base, where nullopt means it cannot be made absolute.
struct AbsoluteCase {
    std::string path;
    std::string base;
    Opt expected;
};

// One input and the expected result for any single-argument PathUtil query.
struct UnaryCase {
    std::string path;
    Opt expected;
};

using Unary = Opt (PathUtil::*)(std::string_view) const;

// The query is called through a pointer to member, so this one loop serves every unary method. The
// brackets around the input make leading and trailing spaces visible in a failure message.
void expectUnaryTable(const PathUtil& util, Unary op, const char* name, const std::vector<UnaryCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ((util.*op)(c.path), c.expected) << name << " of [" << c.path << "]";
    }
}

}  // namespace

// ---------------------------------------------------------------- Windows

TEST(PathUtilWindows, IsAbsolute) {
    // Absolute on Windows means a drive letter followed by a colon and a separator, a leading "/",
    // or "~/". A bare "C:", the drive-relative "C:x", "\x", a UNC share and a digit in place of
    // the drive letter are all relative.
    const auto& w = PathUtil::windows();
    for (const char* p : {R"(C:\x)", "c:/x", R"(C:\)", "/usr", "~/x", R"(C:\\x)", "z://x"})
        EXPECT_TRUE(w.isAbsolute(p)) << p;
    for (const char* p : {"C:", "C:x", R"(\\srv\share)", R"(\x)", "~", R"(1:\x)", "", "ab", "C:\\\nx"})
        EXPECT_FALSE(w.isAbsolute(p)) << p;
}

TEST(PathUtilWindows, Combine) {
    const auto& w = PathUtil::windows();
    // Joins use a backslash. A trailing backslash on the left and a leading one on the right merge
    // into one, but a forward slash at the join does not: "C:\a" plus "/b" gives "C:\a\\b". Empty
    // parts still add a separator, so "a", "", "b" gives "a\\b". A ".." given as its own later
    // part removes the previous component, while one inside the first part is kept. Past the drive
    // root, ".." stays, as in "C:\..\c".
    const std::vector<CombineCase> cases = {
        {{}, ""},
        {{"C:/x/y"}, "C:/x/y"},
        {{R"(C:\a\..\b)"}, R"(C:\a\..\b)"},
        {{R"(C:\a/b)"}, R"(C:\a\b)"},
        {{R"(C:\a)", "b"}, R"(C:\a\b)"},
        {{R"(C:\a\)", "b"}, R"(C:\a\b)"},
        {{R"(C:\a\)", R"(\b)"}, R"(C:\a\b)"},
        {{"C:", "x"}, R"(C:\x)"},
        {{"", "x"}, R"(\x)"},
        {{R"(C:\a)", R"(b\)"}, R"(C:\a\b\)"},
        {{R"(C:\a)", "b", R"(c\)"}, R"(C:\a\b\c\)"},
        {{R"(C:\a)", R"(b\\)"}, R"(C:\a\b\\)"},
        {{"a", ""}, R"(a\)"},
        {{"a", "", "b"}, R"(a\\b)"},
        {{R"(C:\a)", "/b"}, R"(C:\a\\b)"},
        {{"C:/a/", "b"}, R"(C:\a\\b)"},
        {{"/usr/x", "y"}, R"(\usr\x\y)"},
        {{R"(C:\a\b)", "..", "c"}, R"(C:\a\c)"},
        {{R"(a\b)", ".", "c"}, R"(a\b\c)"},
        {{R"(C:\a)", "..", "..", "c"}, R"(C:\..\c)"},
        {{"a", ".."}, R"(a\..)"},
        {{R"(a\b)", "..", "..", ".."}, R"(a\)"},
        {{"C:/a/../b", "c"}, R"(C:\a\..\b\c)"},
        {{R"(\\srv\share)", "x"}, R"(\\srv\share\x)"},
        // A leading tilde is kept: there is no home folder to put in its place.
        {{"~", "x"}, R"(~\x)"},
        {{"~"}, "~"},
        {{R"(~\docs)", "x"}, R"(~\docs\x)"},
        {{"x", "~"}, R"(x\~)"},
    };
    for (const auto& c : cases) {
        std::string label;
        // The label brackets every part, so empty parts show up in a failure message.
        for (const std::string_view p : c.parts) label.append("[").append(p).append("]");
        EXPECT_EQ(w.combineAll(c.parts), c.expected) << "combine " << label;
    }
    // The variadic form is the same operation.
    EXPECT_EQ(w.combine(), "");
    // The variadic form accepts strings, string_views and literals mixed together.
    EXPECT_EQ(w.combine(R"(C:\a)", std::string("b"), std::string_view("c")), R"(C:\a\b\c)");
}

TEST(PathUtilWindows, EnsureAbsolutePath) {
    const auto& w = PathUtil::windows();
    const std::string base = R"(C:\base)";
    // A relative path is joined to the base with ".." resolved: "..\y" on "C:\base" gives "C:\y".
    // A second ".." that climbs past the drive is kept, as "C:\..\y". A leading backslash still
    // joins the base rather than the drive root. Already absolute paths come back unchanged. A
    // tilde path, a relative base or an empty base each give nullopt.
    const std::vector<AbsoluteCase> cases = {
        {R"(x\y)", base, R"(C:\base\x\y)"},
        {R"(..\y)", base, R"(C:\y)"},
        {R"(..\..\y)", base, R"(C:\..\y)"},
        {R"(\x)", base, R"(C:\base\x)"},
        {R"(D:\x)", base, R"(D:\x)"},
        {"/x", base, "/x"},
        // A path starting with a tilde cannot be made absolute.
        {"~/x", base, none},
        {"~", base, none},
        {R"(~\x)", base, none},
        {"x", "rel", none},
        {"x", "", none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.ensureAbsolutePath(c.path, c.base), c.expected) << c.path << " on " << c.base;
}

TEST(PathUtilWindows, GetEscape) {
    // The token has one more ';' on each side than any copy of itself found in the text. The text
    // "C:\a" gives the three-';' form, a text containing that form gives four, and a text
    // containing both gives five.
    EXPECT_EQ(PathUtil::getEscape("C:\\a"), ";;;quote;;;");
    EXPECT_EQ(PathUtil::getEscape("x;;;quote;;;y"), ";;;;quote;;;;");
    EXPECT_EQ(PathUtil::getEscape(";;;quote;;; ;;;;quote;;;;"), ";;;;;quote;;;;;");
}

TEST(PathUtilWindows, NormalizePath) {
    const auto& w = PathUtil::windows();
    // The string is trimmed, and one pair of double or single quotes around it is removed. Whether
    // surrounding spaces are present changes the outcome: "C:\a b" is refused but " C:\a b" is
    // accepted, and " x " is refused but " xy " is accepted. Escapes are read: "\\" gives "\",
    // "\t" a tab, "\n" a carriage return and line feed, and "\(" a parenthesis, while a backslash
    // before other letters stays. A lone trailing backslash is doubled. A caret-protected quote
    // and a getEscape token are kept as written.
    const std::vector<UnaryCase> cases = {
        {"", ""},
        {"   ", ""},
        {"a", "a"},
        {"C:/a/b", "C:/a/b"},
        {R"(C:\a/b)", R"(C:\a\b)"},
        {R"(C:\\x)", R"(C:\x)"},
        {R"( "C:\my dir" )", R"(C:\my dir)"},
        {R"('C:\my dir')", R"(C:\my dir)"},
        {R"(C:\a b)", none},
        {R"( C:\a b)", R"(C:\a b)"},
        {" x ", none},
        {" xy ", "xy"},
        {R"( " )", ""},
        {" ' ", ""},
        {R"(C:\dir^"x)", R"(C:\dir^"x)"},
        {R"(;;;quote;;;C:\dir^"x)", R"(;;;quote;;;C:\dir^"x)"},
        {"C:\\new\\x", "C:\r\new\\x"},
        {"C:\\path\\tab", "C:\\path\tab"},
        {R"(C:\a\(1\))", R"(C:\a(1))"},
        {R"(C:\dir\)", R"(C:\dir\\)"},
        // The escape is read first, so the unquoted text then holds two words.
        {R"(C:\my\ dir)", none},
        {R"("C:\my\ dir")", R"(C:\my dir)"},
        // An unquoted stray quote goes; a protected one inside quotes stays.
        {R"(C:\a"b)", R"(C:\ab)"},
        {R"("C:\a^"b")", R"(C:\a^"b)"},
        // Several quoted pieces are not one path.
        {R"("C:\a" "C:\b")", none},
        {R"("C:\a"b")", none},
        // Quotes go before the tokens come back: a token that the removal of
        // a stray quote brings together turns into a quote as well.
        {R"(;;;;quote;;;";)", R"(")"},
        {R"(a;;;quo"te;;;b)", R"(a"b)"},
    };
    expectUnaryTable(w, &PathUtil::normalizePath, "normalizePath", cases);
}

TEST(PathUtilWindows, TakingApart) {
    const auto& w = PathUtil::windows();
    // A path ending in a separator has an empty last component, and blank input gives nullopt.
    expectUnaryTable(w, &PathUtil::getLastPathComponent, "getLastPathComponent",
                     {{R"(C:\a\b.spr)", "b.spr"},
                      {R"(C:\a\)", ""},
                      {"\\", ""},
                      {"/", ""},
                      {"abc", "abc"},
                      {R"(a/b\c)", "c"},
                      {"a/b", "b"},
                      {"", none},
                      {"  ", none}});
    // Dotfiles, names with a leading space and paths ending in a separator have no usable name, so
    // they give nullopt.
    expectUnaryTable(w, &PathUtil::getFileNameWithoutExtension, "getFileNameWithoutExtension",
                     {{R"(C:\a\b.c.spr)", "b.c"},
                      {R"(C:\a\b)", "b"},
                      {R"(C:\a\x)", "x"},
                      {R"(C:\a.d\b)", "b"},
                      {"b.spr", "b"},
                      {"/usr/a.b", "a"},
                      {R"(C:\a\.hidden)", none},
                      {".spr", none},
                      {R"(C:\a\)", none},
                      {" .spr", none}});
    // The extension keeps its case, is taken after the last dot and only within the last
    // component. A trailing dot, or a dot followed only by a space, gives nullopt.
    expectUnaryTable(w, &PathUtil::getExtension, "getExtension",
                     {{R"(C:\a\b.SPR)", "SPR"},
                      {"a.tar.gz", "gz"},
                      {".spr", "spr"},
                      {R"(C:\a\b)", none},
                      {R"(C:\a.d\b)", none},
                      {"C:/a.d/b", none},
                      {"b.", none},
                      {". ", none}});
    // A last component with an extension is treated as a file, and its folder is returned without
    // a trailing separator. Otherwise the path comes back unchanged. A bare "b.spr" gives nullopt
    // because it names no folder.
    expectUnaryTable(w, &PathUtil::getSelfOrParentDirectory, "getSelfOrParentDirectory",
                     {{R"(C:\a\b.spr)", R"(C:\a)"},
                      {R"(C:\a\b)", R"(C:\a\b)"},
                      {R"(C:\a\)", R"(C:\a\)"},
                      {R"(C:\a.d\b)", R"(C:\a.d\b)"},
                      {"/usr/a/b.png", "/usr/a"},
                      {"b", "b"},
                      {"b.spr", none}});
    // The result keeps its trailing separator, and doubled trailing separators are dropped before
    // the cut. A drive alone, with or without a backslash, gives "C:\". A single name or "/" gives
    // nullopt.
    expectUnaryTable(w, &PathUtil::getWithoutLastPathComponent, "getWithoutLastPathComponent",
                     {{R"(C:\a\b)", R"(C:\a\)"},
                      {R"(C:\a\b\\)", R"(C:\a\)"},
                      {R"(C:\a)", R"(C:\)"},
                      {R"(C:\)", R"(C:\)"},
                      {"C:", R"(C:\)"},
                      {"/usr/x", "/usr/"},
                      {"abc", none},
                      {"/", none},
                      {"c:/", none},
                      {R"(C:\my dir/a\ b)", R"(C:\)"}});
}

// ------------------------------------------------------------------ POSIX

TEST(PathUtilPosix, HostIsPosix) {
    // The host rule set is the very same object as the POSIX one, checked by address.
    EXPECT_EQ(&PathUtil::host(), &PathUtil::posix());
    EXPECT_EQ(PathUtil::host().separator(), '/');
    EXPECT_EQ(pathSeparator, "/");
    EXPECT_EQ(PathUtil::windows().separator(), '\\');
}

TEST(PathUtilPosix, IsAbsolute) {
    const auto& p = PathUtil::posix();
    // Only a leading "/" makes a POSIX path absolute. Tildes, drive letters, a backslash and a
    // leading space all leave it relative.
    for (const char* path : {"/a/b", "/", "//x", "/~"}) EXPECT_TRUE(p.isAbsolute(path)) << path;
    for (const char* path : {"a/b", "", "~/x", "~", R"(C:\x)", "c:/x", R"(\x)", " /x"})
        EXPECT_FALSE(p.isAbsolute(path)) << path;
}

TEST(PathUtilPosix, Combine) {
    const auto& p = PathUtil::posix();
    // Once there are two or more parts, the whole result is normalized: "/a/./b/" with "c/" gives
    // "/a/b/c/", and "//" collapses. A single part is returned untouched. The last part's trailing
    // slash is kept. ".." stops at "/", so "/a", "..", "..", "c" gives "/c", and "/data" with
    // "../etc" leaves the base to give "/etc". In relative paths a surplus ".." stays, and "a"
    // with ".." gives ".".
    const std::vector<CombineCase> cases = {
        {{}, ""},
        {{"/a/b"}, "/a/b"},
        {{"/a/../b"}, "/a/../b"},
        {{"/a", "b"}, "/a/b"},
        {{"/a/", "b"}, "/a/b"},
        {{"/a/", "/b"}, "/a/b"},
        {{"/a", "b/"}, "/a/b/"},
        {{"/a", "b", "c/"}, "/a/b/c/"},
        {{"/a/./b/", "c/"}, "/a/b/c/"},
        {{"/a//b", "c"}, "/a/b/c"},
        // Empty parts add nothing; an empty base never makes a path absolute.
        {{"", "x"}, "x"},
        {{"/a", ""}, "/a"},
        {{"a", "", "b"}, "a/b"},
        {{"", ""}, ""},
        {{"/a/b", "..", "c"}, "/a/c"},
        {{"a/b", ".", "c"}, "a/b/c"},
        {{"/a", "..", "..", "c"}, "/c"},
        {{"/data", "../etc"}, "/etc"},
        {{"/", ".."}, "/"},
        {{"a", ".."}, "."},
        {{"a/b", "..", "..", ".."}, ".."},
        {{"..", "x"}, "../x"},
        {{"../..", "x/.."}, "../.."},
        // Backslashes and tildes are ordinary characters.
        {{"/a", R"(b\c)"}, R"(/a/b\c)"},
        {{R"(/a\)", "b"}, R"(/a\/b)"},
        {{R"(/a\..\b)", "c"}, R"(/a\..\b/c)"},
        {{"~", "x"}, "~/x"},
        {{"/x", "~"}, "/x/~"},
    };
    for (const auto& c : cases) {
        std::string label;
        // The label brackets each part, so empty parts and spaces are visible in a failure
        // message.
        for (const std::string_view part : c.parts) label.append("[").append(part).append("]");
        EXPECT_EQ(p.combineAll(c.parts), c.expected) << "combine " << label;
    }
    EXPECT_EQ(p.combine("/out", std::string("sprites"), "a.spr"), "/out/sprites/a.spr");
}

TEST(PathUtilPosix, EnsureAbsolutePath) {
    const auto& p = PathUtil::posix();
    // Unlike Windows, ".." past the root is clamped: "../../y" on "/base" gives "/y". Absolute
    // input is returned as is, even with "..". "~/x" is relative here and goes under the base. An
    // empty path gives the base itself.
    const std::vector<AbsoluteCase> cases = {
        {"x/y", "/base", "/base/x/y"},
        {"../y", "/base", "/y"},
        {"../../y", "/base", "/y"},
        {"/x", "/base", "/x"},
        {"/x/../y", "/base", "/x/../y"},
        {"~/x", "/base", "/base/~/x"},
        {R"(x\y)", "/base", R"(/base/x\y)"},
        {"", "/base", "/base"},
        {"x", "rel", none},
        {"x", "", none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.ensureAbsolutePath(c.path, c.base), c.expected) << c.path << " on " << c.base;
}

TEST(PathUtilPosix, NormalizePath) {
    const auto& p = PathUtil::posix();
    expectUnaryTable(p, &PathUtil::normalizePath, "normalizePath",
                     {{"", ""},
                      {"   ", ""},
                      {"/a/b", "/a/b"},
                      {R"( "/my dir" )", "/my dir"},
                      {"'/my dir'", "/my dir"},
                      {"/a b", none},
                      {" /a b", "/a b"},
                      {" x ", none},
                      {" xy ", "xy"},
                      {R"( " )", ""},
                      // No escapes: a backslash is part of the name.
                      {R"(/dir\n)", R"(/dir\n)"},
                      {R"(/a\\b)", R"(/a\\b)"},
                      {R"(/a\ b)", none},
                      {R"('/a\ b')", R"(/a\ b)"},
                      {R"(/a"b)", R"(/a"b)"},
                      {R"("/a" "/b")", none}});
}

TEST(PathUtilPosix, TakingApart) {
    const auto& p = PathUtil::posix();
    // A backslash is an ordinary character, so "a\b" is a single component.
    expectUnaryTable(p, &PathUtil::getLastPathComponent, "getLastPathComponent",
                     {{"/a/b.spr", "b.spr"},
                      {"/a/", ""},
                      {"/", ""},
                      {"abc", "abc"},
                      {R"(a\b)", R"(a\b)"},
                      {R"(/a/b\c)", R"(b\c)"},
                      {"", none},
                      {" ", none}});
    expectUnaryTable(p, &PathUtil::getFileNameWithoutExtension, "getFileNameWithoutExtension",
                     {{"/a/b.c.spr", "b.c"},
                      {"/a/b", "b"},
                      {"/a.d/b", "b"},
                      {"b.spr", "b"},
                      {R"(/a/b\c.spr)", R"(b\c)"},
                      {R"(/a/b\)", R"(b\)"},
                      {"/a/.hidden", none},
                      {".spr", none},
                      {"/a/", none},
                      {"/a/ .spr", none}});
    // The extension is whatever follows the last dot in the last component, backslashes included:
    // "a.b\c" gives "b\c".
    expectUnaryTable(p, &PathUtil::getExtension, "getExtension",
                     {{"/a/b.SPR", "SPR"},
                      {"a.tar.gz", "gz"},
                      {".spr", "spr"},
                      {"/a.d/b", none},
                      {"b.", none},
                      {"a. ", none},
                      {R"(a.b\c)", R"(b\c)"}});
    // A file directly in the root has "/" as its folder, so the root is never emptied.
    expectUnaryTable(p, &PathUtil::getSelfOrParentDirectory, "getSelfOrParentDirectory",
                     {{"/a/b.spr", "/a"},
                      {"/a/b", "/a/b"},
                      {"/a/", "/a/"},
                      {"/a.d/b", "/a.d/b"},
                      {"/x.png", "/"},
                      {R"(/a/b\c.png)", "/a"},
                      {"b", "b"},
                      {"b.spr", none}});
    // Unlike Windows' drive root, "/" gives nullopt, and Windows-style paths have no separator
    // here at all.
    expectUnaryTable(p, &PathUtil::getWithoutLastPathComponent, "getWithoutLastPathComponent",
                     {{"/a/b", "/a/"},
                      {"/a/b//", "/a/"},
                      {"/a", "/"},
                      {"/", none},
                      {"abc", none},
                      {R"(/a\ b/c)", R"(/a\ b/)"},
                      {R"(C:\a)", none},
                      {"C:", none}});
}

TEST(PathUtilPosix, LexicallyNormalResolvesDotsWithoutTheDisk) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/./b/../c/", "/a/c"}, {"/..", "/"}, {"/a/../..", "/"}, {"//a//b", "/a/b"},
        {"a/../../b", "../b"},    {"", "."},    {"/", "/"},         {"/a\\b/..", "/"},
    };
    // Dots are resolved on the text alone, without touching the disk. ".." above "/" disappears,
    // while above a relative start it stays: "a/../../b" gives "../b". An empty path gives ".",
    // and a trailing slash is dropped.
    for (const auto& [in, out] : cases) EXPECT_EQ(lexicallyNormal(in), out) << in;
}

TEST(PathUtilPosix, ComponentsLeaveEmptyNamesOut) {
    using ziredoro::common::util::pathComponents;
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
        {"/a//b/", {"a", "b"}}, {"", {}}, {"/", {}}, {"a", {"a"}}, {"./a\\b", {".", "a\\b"}},
    };
    // Empty names between or around slashes are left out, while "." is kept as a component.
    for (const auto& [in, out] : cases) EXPECT_EQ(pathComponents(in), out) << in;
}

TEST(PathUtilPosix, WhereAPathLiesBelowAFolder) {
    using ziredoro::common::util::asFolder;
    using ziredoro::common::util::liesAtOrBelow;
    using ziredoro::common::util::pathBelow;
    // pathBelow returns the remainder relative to the folder. A name only counts when it is split
    // at a slash, so "/outside" is not under "/out" and "/out/ab" is not under "/out/a". Trailing
    // slashes on either argument are tolerated.
    const std::vector<std::tuple<std::string, std::string, Opt>> cases = {
        {"/out", "/out", ""},
        {"/out", "/out/walker", "walker"},
        {"/out", "/out/a/b", "a/b"},
        {"/out", "/outside", std::nullopt},  // a longer name is not a folder below
        {"/out", "/", std::nullopt},
        {"/out/a", "/out", std::nullopt},
        {"/", "/out/a", "out/a"},
        {"/", "/", ""},
        {"/out/", "/out/a", "a"},
        {"/out", "/out/", ""},
        {"/out/a", "/out/ab", std::nullopt},
    };
    for (const auto& [folder, path, below] : cases) {
        EXPECT_EQ(pathBelow(folder, path), below) << folder << " " << path;
        // liesAtOrBelow must agree with pathBelow having a value, case by case.
        EXPECT_EQ(liesAtOrBelow(folder, path), below.has_value()) << folder << " " << path;
    }
    // asFolder adds a slash only when none ends the path, so "/" stays "/".
    EXPECT_EQ(asFolder("/out"), "/out/");
    EXPECT_EQ(asFolder("/out/"), "/out/");
    EXPECT_EQ(asFolder("/"), "/");
    using ziredoro::common::util::withoutTrailingSlashes;
    // All trailing slashes go except one lone root slash: "///" gives "/".
    EXPECT_EQ(withoutTrailingSlashes("/out//"), "/out");
    EXPECT_EQ(withoutTrailingSlashes("/out"), "/out");
    EXPECT_EQ(withoutTrailingSlashes("///"), "/");
}

// A file's folder named without its trailing slash, and a name put into that
// folder: a file in the root keeps "/" as its folder, so the name becomes
// "/walker.c16", neither "//walker.c16" nor the relative "walker.c16".
TEST(PathUtilPosix, AFilesFolderTakesANameBesideIt) {
    using ziredoro::common::util::withoutTrailingSlashes;
    const auto& p = PathUtil::posix();
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/usr/bin/rododiru", "/usr/bin", "/usr/bin/walker.c16"},
        {"/opt//rododiru", "/opt", "/opt/walker.c16"},
        {"/rododiru", "/", "/walker.c16"},
    };
    for (const auto& [file, folder, beside] : cases) {
        const Opt parent = p.getWithoutLastPathComponent(file);
        // ASSERT stops this case before *parent is read from an empty optional.
        ASSERT_TRUE(parent) << file;
        EXPECT_EQ(withoutTrailingSlashes(*parent), folder) << file;
        // Whatever slashes the parent ends with are stripped first, so combine adds exactly one
        // separator before the name.
        EXPECT_EQ(p.combine(withoutTrailingSlashes(*parent), "walker.c16"), beside) << file;
    }
}
