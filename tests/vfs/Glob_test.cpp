#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vfs/Glob.h"
#include "vfs/UnpackPaths.h"
#include "support/Thrown.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using vfs_test::TempDir;
using ziredoro::test::messageOf;

// What each character of the language means, as answered by the matcher the
// project used before (a translation to std::regex); the new matcher gives
// the same answers.
TEST(GlobMatcherTest, EveryPatternCharacterKeepsItsMeaning) {
    struct Case {
        std::string pattern, path;
        bool matches;
    };
    const std::vector<Case> cases = {
        // "*" within one component, empty included
        {"/a/*.c16", "/a/.c16", true},
        {"*", "", true},
        {"*", "/", false},
        {"/a/***x/", "/a/yyx/", true},
        {"/a/***x/", "/a/y/x/", false},
        // "**" as a whole component: whole folder levels, none included
        {"/a/**/*.c16", "/a/b/.c16", true},
        {"/a/**/b", "/a/xb", false},
        {"/a/**/b", "/a//b", true},
        {"/a/**", "/a/", true},
        {"/a/**", "/a", false},
        {"**", "", true},
        {"/a/b/**/*", "/a/b/c", true},
        {"/a/b/**/*", "/a/b/", true},
        // "?": one UTF-8 character, a separator included
        {"x?", "x/", true},
        {"A?C", "a/c", true},
        {"x?", "x\xC3\xA9\xA9", true},
        {"x?", "x\xA9", false},
        {"x??", "x\xC3\xA9", false},
        {"?", "", false},
        // classes: one character, no negation, "?" a full stop, case ignored
        {"[?]", ".", true},
        {"[?]", "?", false},
        {"[!a]", "a", true},
        {"[^a]", "b", false},
        {"[0-9]", "5", true},
        {"[0-9]", "a", false},
        {"[A-C]", "b", true},
        {"[a-c]", "B", true},
        {"[]", "", false},
        {"[]a", "a", false},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"[\\]", "\\", true},
        {"[/]", "/", true},
        {"[.]", "x", false},
        // braces: alternatives, empty ones and separators included
        {"*.{spr,s16}", "x.S16", true},
        {"{}", "", true},
        {"{a,}", "", true},
        {"{,}", "", true},
        {"a{b,c{d,e}}", "acd", true},
        {"a{b,c{d,e}}", "ace", true},
        {"{a,{b,c},d}", "c,d", true},
        {"{a,{b,c},d}", "a", true},
        {"{a/b,c}", "a/b", true},
        {"{*.spr,x}", "q.spr", true},
        {"{**/x,y}", "a/x", true},
        // everything else stands for itself; only ASCII letters change case
        {"x,y", "x,y", true},
        {"a\\b", "a\\b", true},
        {"!$()+./=^|", "!$()+./=^|", true},
        {"-:;_~#%& \xC3\xA9", "-:;_~#%& \xC3\xA9", true},
        {"\xC3\xA9", "\xC3\x89", false},
        {"]", "]", true},
        {"a]b", "a]b", true},
        // Braces inside a class are the characters written (the old
        // translation turned them into parentheses there).
        {"[{}]", "{", true},
        {"[{}]", "(", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.path), c.matches) << c.pattern << " vs " << c.path;
    }
}

TEST(GlobMatcherTest, PatternsMatchWholePathsIgnoringCase) {
    struct Case {
        std::string pattern, path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"/a/*.c16", "/a/x.c16", true},
        {"/a/*.c16", "/a/sub/x.c16", false},
        {"/A/*.C16", "/a/x.c16", true},
        {"/a/*.c16", "/a/x.c16.bak", false},
        {"/a/**/*.c16", "/a/x.c16", true},
        {"/a/**/*.c16", "/a/x/y/z.c16", true},
        {"/a/**", "/a/x/y", true},
        {"/a/a**b.c16", "/a/axyb.c16", true},
        {"/a/a**b.c16", "/a/ax/yb.c16", false},
        {"/a/x?.spr", "/a/x1.spr", true},
        {"/a/x?.spr", "/a/x/.spr", true},
        {"/a/x?.spr", "/a/x\xC3\xA9.spr", true},
        {"/a/x?.spr", "/a/x.spr", false},
        {"/a/[abc]*.s16", "/a/b01.s16", true},
        {"/a/[abc]*.s16", "/a/d01.s16", false},
        {"/a/[0-9]*.spr", "/a/5.spr", true},
        {"[!a]", "!", true},
        {"[!a]", "b", false},
        {"[^a]", "^", true},
        {"/a/*.{spr,s16}", "/a/x.S16", true},
        {"/a/*.{spr,s16}", "/a/x.c16", false},
        {"/a/x,y.spr", "/a/x,y.spr", true},
        {"/a/x,y.spr", "/a/x.spr", false},
        {"{a,{b,c},d}", "b,d", true},
        {"{a,{b,c},d}", "d", false},
        {"/a/(1)+x.spr", "/a/(1)+x.spr", true},
        {"/a/(1)+x.spr", "/a/11x.spr", false},
        {"/a/x\\y.spr", "/a/x\\y.spr", true},
        {"/a/x\\y.spr", "/a/x/y.spr", false},
        {"*", "abc", true},
        {"*", "a/b", false},
        {"**", "a/b/c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.path), c.matches) << c.pattern << " vs " << c.path;
    }
}

TEST(GlobMatcherTest, MalformedPatternsFailNamingThePattern) {
    const std::vector<std::string> malformed = {"/a/[bc.spr", "/a/*.{spr,s16", "/a/x}.spr", "/a/[z-a].spr", "[?*]",
                                                std::string("/a/") + std::string(100, '{') + "x"};
    for (const auto& pattern : malformed) {
        EXPECT_EQ(messageOf<IOException>([&] { GlobPattern::compile(pattern); }), "Invalid glob pattern: " + pattern);
    }
    EXPECT_EQ(messageOf<IOException>([&] { GlobPattern::compile("/" + std::string(5000, 'a')); }).substr(0, 22),
              "Invalid glob pattern: ");
}

class GlobSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"a.c16", "b.C16", "c.spr", "Upper.SPR", "sub/b.c16", "sub/f.spr", "sub/deep/d.c16",
                                 "other/f.spr", "other/g.s16", "other/deeper/h.spr", "[bc]/k.spr", "br{a,b}/x.spr"}) {
            vfs_test::writeFile(dir / file);
        }
        vfs_test::makeDir(dir / "x.c16");
        vfs_test::makeDir(dir / "empty");
    }
    std::vector<std::string> glob(const std::string& rel) { return globPathsManual(fs, dir / rel); }
    std::vector<std::string> under(const std::vector<std::string>& rels) {
        std::vector<std::string> out;
        for (const auto& rel : rels) out.push_back(dir / rel);
        return out;
    }

    TempDir dir;
    UnscopedFileSystem fs;
};

TEST_F(GlobSearchTest, EachSearchKindFindsItsFilesInListingOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        // folder listing: files only
        {"*", {"Upper.SPR", "a.c16", "b.C16", "c.spr"}},
        // last component: case ignored, folders and deeper files left out
        {"*.c16", {"a.c16", "b.C16"}},
        {"UPPER.*", {"Upper.SPR"}},
        {"sub/[a-c]*.c16", {"sub/b.c16"}},
        {"?.spr", {"c.spr"}},
        {"*.{spr,c16}", {"Upper.SPR", "a.c16", "b.C16", "c.spr"}},
        // recursive
        {"**/*.c16", {"a.c16", "b.C16", "sub/b.c16", "sub/deep/d.c16"}},
        {"sub/**", {"sub/b.c16", "sub/deep/d.c16", "sub/f.spr"}},
        {"**/*.{s16,SPR}",
         {"Upper.SPR", "[bc]/k.spr", "br{a,b}/x.spr", "c.spr", "other/deeper/h.spr", "other/f.spr", "other/g.s16",
          "sub/f.spr"}},
        // layered: exactly two levels, or a named folder one level down
        {"*/*.spr", {"[bc]/k.spr", "br{a,b}/x.spr", "other/f.spr", "sub/f.spr"}},
        {"*/deep/*.c16", {"sub/deep/d.c16"}},
        {"*/*/*.spr", {"other/deeper/h.spr"}},
        // folders before the first wildcard are taken literally
        {"[bc]/*.spr", {"[bc]/k.spr"}},
        {"br{a,b}/*.spr", {"br{a,b}/x.spr"}},
        // nothing to find
        {"missing/*.spr", {}},
        {"empty/*", {}},
        {"a*b/x.spr", {}},
    };
    for (const auto& [pattern, expected] : table) {
        EXPECT_EQ(glob(pattern), under(expected)) << pattern;
    }
}

namespace {

// A pattern below a test's folder and the files it names there, in order.
struct Found {
    const char* pattern;
    std::vector<const char*> files;
};

// Each pattern's expansion, taking files of `extension`, is its files below
// `dir`, in natural order; one that names none is reported as naming none.
void expectFound(const TempDir& dir, const std::vector<Found>& table, const std::string& extension) {
    UnscopedFileSystem fs;
    for (const Found& row : table) {
        SCOPED_TRACE(row.pattern);
        std::vector<std::string> expected;
        for (const char* file : row.files) expected.push_back(dir / file);
        try {
            EXPECT_EQ(unpackPathsInternal(fs, {dir / row.pattern}, {extension}), expected);
        } catch (const MissingFilesException& e) {
            EXPECT_TRUE(expected.empty()) << e.message().value_or("");
        }
    }
}

}  // namespace

// A pattern finds every file it matches wherever its wildcards stand: "?",
// a bracket class, braces or a star beside other characters in a folder
// level, and any number of levels after a star. Each file comes once, and
// the expansion puts them in natural order.
TEST(GlobLevelsTest, WildcardsWorkInEveryFolderLevel) {
    TempDir dir;
    for (const char* file : {"in/a/walk00.png", "in/a/walk01.png", "in/b/walk02.png", "in/b/walk03.png",
                             "in/a/x/y/walk04.png", "in/b/x/y/walk05.png", "in/a/x/walk06.png", "in/c/walk07.png",
                             "in/ab/walk08.png", "in/a/x/y/z/walk09.png", "in/c/notes.txt"}) {
        vfs_test::writeFile(dir / file);
    }
    expectFound(dir, {
        // wildcards in a folder level other than a lone star
        {"in/?/walk*.png", {"in/a/walk00.png", "in/a/walk01.png", "in/b/walk02.png", "in/b/walk03.png", "in/c/walk07.png"}},
        {"in/[ab]/walk*.png", {"in/a/walk00.png", "in/a/walk01.png", "in/b/walk02.png", "in/b/walk03.png"}},
        {"in/{a,b}/walk*.png", {"in/a/walk00.png", "in/a/walk01.png", "in/b/walk02.png", "in/b/walk03.png"}},
        {"in/a*/walk*.png", {"in/a/walk00.png", "in/a/walk01.png", "in/ab/walk08.png"}},
        {"in/{a,a*}/walk0[01].png", {"in/a/walk00.png", "in/a/walk01.png"}},
        {"in/*b/*.png", {"in/ab/walk08.png", "in/b/walk02.png", "in/b/walk03.png"}},
        {"in/{a,c}/*", {"in/a/walk00.png", "in/a/walk01.png", "in/c/walk07.png"}},
        // more than one level after a lone star
        {"in/*/x/y/walk*.png", {"in/a/x/y/walk04.png", "in/b/x/y/walk05.png"}},
        {"in/*/*/y/walk*.png", {"in/a/x/y/walk04.png", "in/b/x/y/walk05.png"}},
        {"in/*/x/*/walk*.png", {"in/a/x/y/walk04.png", "in/b/x/y/walk05.png"}},
        {"in/?/x/{y,q}/*/walk*.png", {"in/a/x/y/z/walk09.png"}},
        {"in/a/x/?/walk*.png", {"in/a/x/y/walk04.png"}},
        // forms that found their files before
        {"in/*/walk*.png", {"in/a/walk00.png", "in/a/walk01.png", "in/ab/walk08.png", "in/b/walk02.png",
                            "in/b/walk03.png", "in/c/walk07.png"}},
        {"in/*/x/walk*.png", {"in/a/x/walk06.png"}},
        {"in/*/*/walk*.png", {"in/a/x/walk06.png"}},
        {"in/a/walk*.png", {"in/a/walk00.png", "in/a/walk01.png"}},
        {"in/a/walk0?.png", {"in/a/walk00.png", "in/a/walk01.png"}},
        {"in/**/walk0[4-6].png", {"in/a/x/walk06.png", "in/a/x/y/walk04.png", "in/b/x/y/walk05.png"}},
        {"in/{a,b}/**/walk*.png", {"in/a/walk00.png", "in/a/walk01.png", "in/a/x/walk06.png", "in/a/x/y/walk04.png",
                                   "in/a/x/y/z/walk09.png", "in/b/walk02.png", "in/b/walk03.png",
                                   "in/b/x/y/walk05.png"}},
        {"in/?/**/y/*.png", {"in/a/x/y/walk04.png", "in/b/x/y/walk05.png"}},
        // "?" stands for "/" too, as in every match
        {"in/a?walk00.png", {"in/a/walk00.png"}},
        // nothing there
        {"in/[de]/walk*.png", {}},
        {"in/*/q/walk*.png", {}},
    }, "png");
}

// The search against a scan from below: every file of the whole tree that
// the matcher says the pattern matches, and no other, for patterns made at
// random (a fixed seed) of every kind of level, wildcards anywhere. The
// search lists only the folders the pattern may match below, and looks at
// only what the pattern may match; the scan looks at everything.
TEST(GlobLevelsTest, TheSearchFindsWhatAScanOfTheWholeTreeMatches) {
    TempDir dir;
    const std::vector<std::string> folders = {"", "a/", "b/", "ab/", "a/x/", "a/x/y/", "b/x/", "b/y/", "ab/x/y/"};
    for (const std::string& folder : folders) {
        for (const char* file : {"walk00.png", "walk01.png", "notes.txt"}) vfs_test::writeFile(dir / (folder + file));
    }
    std::vector<std::string> tree;  // every file, as the scan finds it
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) tree.push_back(entry.path().string());
    }
    const std::vector<std::string> levels = {"a", "b", "x", "y", "*", "?", "[ab]", "{a,x}", "a*", "*b", "{b,y}*", "**"};
    const std::vector<std::string> lasts = {"*.png", "walk0?.png", "*", "w*", "{walk01,notes}.*", "[n]*", "a?walk00.png"};
    std::uint32_t state = 7;
    const auto pick = [&](std::size_t n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::size_t>(state >> 16) % n;
    };
    UnscopedFileSystem fs;
    for (int round = 0; round < 300; ++round) {
        std::string pattern;
        for (std::size_t depth = pick(4); depth > 0; --depth) pattern += levels[pick(levels.size())] + "/";
        pattern += lasts[pick(lasts.size())];
        SCOPED_TRACE(pattern);
        const GlobPattern matcher = GlobPattern::compile(pattern, dir.path() + "/");
        std::vector<std::string> scanned;
        for (const std::string& file : tree) {
            if (matcher.matches(file)) scanned.push_back(file);
        }
        std::sort(scanned.begin(), scanned.end());
        std::vector<std::string> found = globPathsManual(fs, dir / pattern);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, scanned);
    }
}

// A folder named before the last level that is there as written is that
// folder, wildcard characters and all, as a file so named is that file;
// where no such folder is there, the characters are wildcards.
TEST(GlobLevelsTest, AFolderThereAsWrittenIsThatFolder) {
    TempDir dir;
    for (const char* file : {"sprites [old]/walker.c16", "sprites o/flame.c16", "{a,b}/ball.c16", "a/garden.c16",
                             "b/walker.c16"}) {
        vfs_test::writeFile(dir / file);
    }
    expectFound(dir, {
        {"sprites [old]/*.c16", {"sprites [old]/walker.c16"}},
        {"sprites [xo]/*.c16", {"sprites o/flame.c16"}},
        {"{a,b}/*.c16", {"{a,b}/ball.c16"}},
        {"{a,b}/**/*.c16", {"{a,b}/ball.c16"}},
        {"{b,a}/*.c16", {"a/garden.c16", "b/walker.c16"}},
    }, "c16");
}

TEST_F(GlobSearchTest, RefusesRootsForeignScopesAndRelativePatterns) {
    EXPECT_EQ(messageOf<IOException>([&] { globPathsManual(fs, "/*.spr"); }), "Cannot search from root path: /");
    EXPECT_EQ(messageOf<IOException>([&] { globPathsManual(fs, "/./*"); }), "Cannot search from root path: /./");
    EXPECT_EQ(messageOf<IOException>([&] { globFolderFiles(fs, "/"); }), "Cannot search from root path: /");
    // ".." is resolved before the base folder is judged.
    for (const char* pattern : {"/x/*/../../*", "/x/*/../../*.spr", "/x/y/*/../../../**/*.spr"}) {
        EXPECT_EQ(messageOf<IOException>([&] { globPathsManual(fs, pattern); }), "Cannot search from root path: /")
            << pattern;
    }
    ScopedFileSystem scoped({dir / "other"});
    EXPECT_EQ(messageOf<IOException>([&] { globPathsManual(scoped, dir / "sub/*.spr"); }),
              "Cannot glob files outside allowed sources roots");
    EXPECT_EQ(messageOf<IOException>([&] { globPathsManual(scoped, dir / "other/../sub/*.spr"); }),
              "Cannot glob files outside allowed sources roots");
    EXPECT_EQ(globPathsManual(scoped, dir / "other/*.spr"), under({"other/f.spr"}));
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { globPathsManual(fs, "resource:*.spr"); }),
              "Cannot glob files without absolute path");
    EXPECT_EQ(globPathsManual(fs, "*.spr", dir / "sub"), under({"sub/f.spr"}));
    EXPECT_EQ(messageOf<IOException>([&] { glob("*.{spr"); }), "Invalid glob pattern: " + (dir / "*.{spr"));
}

TEST_F(GlobSearchTest, ResultsAreTheSameOnEveryRun) {
    const auto first = glob("**/*");
    EXPECT_EQ(first.size(), 12u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(glob("**/*"), first);
}

// Folder links never make a search visit a folder twice: a link to a folder
// already seen ("self" -> ".", "back" -> "..", "0alias" -> a real folder of
// the tree) is not gone into, so each sprite comes once, under its real path,
// and the search ends. A link to a folder not seen yet is followed ("ext",
// and "up" -> "..", whose own entries are all seen by then).
TEST(GlobLinkTest, EachRealFolderIsVisitedOnce) {
    TempDir dir;
    const std::string tree = dir / "tree";
    vfs_test::writeFile(tree + "/a.spr");
    vfs_test::writeFile(tree + "/sub/b.spr");
    vfs_test::writeFile(dir / "outside/c.spr");
    for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
             {"/self", "."}, {"/up", ".."}, {"/0alias", "sub"}, {"/sub/back", ".."}, {"/ext", "../outside"}}) {
        ASSERT_EQ(::symlink(target.c_str(), (tree + link).c_str()), 0) << link;
    }
    UnscopedFileSystem fs;
    const std::vector<std::string> sprites = {tree + "/a.spr", tree + "/ext/c.spr", tree + "/sub/b.spr"};
    for (int run = 0; run < 3; ++run) EXPECT_EQ(globPathsManual(fs, tree + "/**/*.spr"), sprites);
    EXPECT_EQ(fs.listAllFiles(tree, true, [](const std::string& p) { return p.ends_with(".spr"); }), sprites);
    // Every entry is listed once, links included; folders after their content.
    EXPECT_EQ(fs.listAllFiles(tree, true),
              (std::vector<std::string>{tree + "/0alias", tree + "/a.spr", tree + "/ext/c.spr", tree + "/ext",
                                        tree + "/self", tree + "/sub/b.spr", tree + "/sub/back", tree + "/sub",
                                        tree + "/up/outside", tree + "/up/tree", tree + "/up"}));
}

TEST(GlobLimitTest, FourThousandVisitsPassAndOneMoreFails) {
    TempDir dir;
    // 40 folders holding 99 files each: 4000 paths below the base folder.
    for (int f = 0; f < 40; ++f) {
        const std::string folder = dir / ("f" + std::to_string(f));
        vfs_test::makeDir(folder);
        for (int i = 0; i < 99; ++i) vfs_test::writeFile(folder + "/" + std::to_string(i) + ".spr", "");
    }
    UnscopedFileSystem fs;
    EXPECT_EQ(globPathsManual(fs, dir / "**/*.spr").size(), 3960u);
    vfs_test::writeFile(dir / "f7/extra.spr", "");
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(messageOf<IOException>([&] { globPathsManual(fs, dir / "**/*.spr"); }),
                  "Glob cannot handle so many files; Max: 4000");
    }
    // The searches that count nothing are not limited.
    EXPECT_EQ(globPathsManual(fs, dir / "f7/*").size(), 100u);
}

// A search through folder levels without "**" counts every entry of the
// folders one level below the folder it starts from, and of the deeper
// folders it looks through for folders to go into: a pattern whose folders
// there hold 4000 entries passes, one more fails, wherever its wildcards
// stand. The last level's entries, matched only as files, count nothing,
// as in the folder it starts from.
TEST(GlobLimitTest, ASearchThroughFolderLevelsCountsTheLevelsBelowItsStart) {
    TempDir dir;
    // 40 folders holding 99 files and a folder each: 4000 entries one level
    // below; each inner folder holds 120 files, 4800 in all.
    for (int f = 0; f < 40; ++f) {
        const std::string folder = dir / ("f" + std::to_string(f));
        for (int i = 0; i < 99; ++i) vfs_test::writeFile(folder + "/" + std::to_string(i) + ".spr", "");
        for (int i = 0; i < 120; ++i) vfs_test::writeFile(folder + "/deep/" + std::to_string(i) + ".c16", "");
    }
    UnscopedFileSystem fs;
    const struct {
        const char* pattern;
        std::size_t found;
    } passing[] = {
        {"*/*.spr", 3960}, {"f*/*.spr", 3960}, {"{f,g}*/*.spr", 3960}, {"*/deep/*.c16", 4800}, {"?*/deep/1*.c16", 1240},
    };
    for (const auto& row : passing) EXPECT_EQ(globPathsManual(fs, dir / row.pattern).size(), row.found) << row.pattern;
    vfs_test::writeFile(dir / "f7/extra.spr", "");
    for (const auto& row : passing) {
        EXPECT_EQ(messageOf<IOException>([&] { globPathsManual(fs, dir / row.pattern); }),
                  "Glob cannot handle so many files; Max: 4000")
            << row.pattern;
    }
    // Only the start folder's listing and a last level: nothing counted.
    EXPECT_EQ(globPathsManual(fs, dir / "f7/deep/*.c16").size(), 120u);
    EXPECT_EQ(globPathsManual(fs, dir / "f[7]/deep/*.c16").size(), 120u);
}
