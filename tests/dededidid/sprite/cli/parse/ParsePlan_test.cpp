/*
 * Tests that planParseFiles turns input paths, an output folder, an optional prefix and two flags
 * into one plan per input, in input order, each with an output folder, a file prefix and a stitch
 * choice. It also tests how frameImageName numbers frames, and how gameVariantOfPath and
 * readerTypeOf classify a path by its extension. Expect mirrors the three checked plan fields, and
 * expectPlans compares whole lists.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/ParseCommand.h"

using namespace ziredoro::dededidid::sprite::cli;

namespace {

// A nullopt folder means the plan has none, as for "/in/.spr" among several inputs.
struct Expect {
    std::optional<std::string> folder;
    std::string prefix;
    bool stitch;
};

// Sizes are asserted first so the loop never indexes past expected; each mismatch streams the
// plan's path so a failure names its input.
void expectPlans(const std::vector<ParseFilePlan>& plans, const std::vector<Expect>& expected) {
    ASSERT_EQ(plans.size(), expected.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(plans[i].outputFolder, expected[i].folder) << plans[i].path;
        EXPECT_EQ(plans[i].prefix, expected[i].prefix) << plans[i].path;
        EXPECT_EQ(plans[i].stitch, expected[i].stitch) << plans[i].path;
    }
}

}  // namespace

TEST(ParsePlan, OneFileWritesIntoTheOutputFolder) {
    // With one input the folder is the output folder with a trailing slash, and without a prefix
    // the prefix is the stem plus "-", so "/in/a.c16" gives "a-".
    expectPlans(planParseFiles({"/in/a.c16"}, "/out", std::nullopt, true, false), {{"/out/", "a-", false}});
    expectPlans(planParseFiles({"/in/a.c16"}, "/out/", std::string("abc-"), true, false), {{"/out/", "abc-", false}});
    // Background-like: stitched unless stitching is off; back.c16 never is.
    expectPlans(planParseFiles({"/in/Back.S16"}, "/out", std::nullopt, true, false), {{"/out/", "Back-", true}});
    // With the fourth argument false, even a BLK file is not stitched.
    expectPlans(planParseFiles({"/in/x.BLK"}, "/out", std::nullopt, false, false), {{"/out/", "x-", false}});
    expectPlans(planParseFiles({"/in/back.c16"}, "/out", std::nullopt, true, false), {{"/out/", "back-", false}});
    expectPlans(planParseFiles({"/in/a.s16"}, "/out", std::nullopt, true, true), {{"/out/", "a-", true}});
    // A name that is only an extension still gives a readable prefix.
    expectPlans(planParseFiles({"/in/.spr"}, "/out", std::nullopt, true, false), {{"/out/", "unnamed-", false}});
}

// With several inputs each file gets a subfolder named by its stem, or stem_ext when stems clash
// in any letter case (Foo.spr, foo.s16). The prefix gains the extension, with the given "x" put in
// front unchanged. The stitched BLK goes straight into the output folder.
TEST(ParsePlan, SeveralFilesGetSubFolders) {
    expectPlans(planParseFiles({"/in/a.c16", "/in/b.spr", "/in/Foo.spr", "/in/foo.s16", "/in/bg.blk", "/in/.spr"},
                               "/out", std::string("x"), true, false),
                {{"/out/a/", "xa-c16-", false},
                 {"/out/b/", "xb-spr-", false},
                 {"/out/Foo_spr/", "xFoo-spr-", false},
                 {"/out/foo_s16/", "xfoo-s16-", false},
                 {"/out/", "xbg-blk-", true},
                 {std::nullopt, "xunnamed-spr-", false}});
}

TEST(ParsePlan, SameNameAndExtensionFromDifferentFoldersStayApart) {
    const std::vector<ParseFilePlan> plans =
        planParseFiles({"/one/foo.c16", "/two/foo.c16", "/three/FOO.C16", "/one/back.blk", "/two/back.blk",
                        "/one/.blk", "/two/unnamed.blk"},
                       "/out", std::nullopt, true, false);
    // Repeats get a counter: the second foo.c16 gets foo_c16_2, and FOO.C16 gets FOO_c16_3,
    // keeping the stem's case but lowering the extension. Stitched files share /out, so their
    // counter goes into the prefix instead ("back-blk-2-"). ".blk" clashes with "unnamed.blk"
    // because an empty stem becomes "unnamed".
    expectPlans(plans, {{"/out/foo_c16/", "foo-c16-", false},
                        {"/out/foo_c16_2/", "foo-c16-", false},
                        {"/out/FOO_c16_3/", "FOO-C16-", false},
                        {"/out/", "back-blk-", true},
                        {"/out/", "back-blk-2-", true},
                        {"/out/", "unnamed-blk-", true},
                        {"/out/", "unnamed-blk-2-", true}});
    // Display names tell repeats apart with a " (2)" suffix.
    EXPECT_EQ(plans[0].displayName, "foo.c16");
    EXPECT_EQ(plans[1].displayName, "foo.c16 (2)");
}

TEST(ParsePlan, DotNamesNeverNameTheOutputFolderOrItsParent) {
    // The stems ".." and "." would name the parent or the folder itself, so they get "_spr" and
    // the paths stay below /out.
    expectPlans(planParseFiles({"/in/...spr", "/in/..spr", "/in/a.c16"}, "/out", std::nullopt, true, false),
                {{"/out/.._spr/", "..-spr-", false}, {"/out/._spr/", ".-spr-", false}, {"/out/a/", "a-c16-", false}});
}

TEST(ParsePlan, FrameNamesAndVariants) {
    // Without a width the index is zero-padded to the digits the count needs, two for 12 and three
    // for 150. Width 5 gives "00002", zero or a negative width gives no padding, and 1234 with
    // width 2 keeps all four digits.
    EXPECT_EQ(frameImageName("abc-", 0, 12, std::nullopt), "abc-00.png");
    EXPECT_EQ(frameImageName("abc-", 149, 150, std::nullopt), "abc-149.png");
    EXPECT_EQ(frameImageName("abc-", 2, 3, 5), "abc-00002.png");
    EXPECT_EQ(frameImageName("abc-", 8, 9, 0), "abc-8.png");
    EXPECT_EQ(frameImageName("abc-", 8, 9, -3), "abc-8.png");
    EXPECT_EQ(frameImageName("", 1234, 10, 2), "1234.png");  // never cut

    EXPECT_EQ(gameVariantOfPath("/a/x.SPR"), GameVariant::C1);
    EXPECT_EQ(gameVariantOfPath("/a/x.s16"), GameVariant::C2);
    EXPECT_EQ(gameVariantOfPath("/a/x.c16"), GameVariant::C3);
    EXPECT_EQ(gameVariantOfPath("/a/x.blk"), GameVariant::C3);
}

// The reader a file is parsed with (and the frames its memory is planned
// for) comes from its extension, in any letter case; every extension parse
// takes from its inputs names the reader of its own type.
TEST(ParsePlan, ReaderTypeByName) {
    using ziredoro::dededidid::sprite::util::SpriteType;
    // ".back" also reads as BLK. A bare name, a trailing dot, a png, or a dot only in a folder
    // name gives no type.
    const std::vector<std::pair<std::string, std::optional<SpriteType>>> cases = {
        {"/a/walker.spr", SpriteType::SPR},  {"/a/walker.S16", SpriteType::S16}, {"/a/walker.c16", SpriteType::C16},
        {"/a/garden.BLK", SpriteType::BLK},  {"/a/garden.back", SpriteType::BLK}, {"/a/back", std::nullopt},
        {"/a/walker.png", std::nullopt},     {"/a/walker.", std::nullopt},       {"/a/spr", std::nullopt},
        {"/a.spr/walker", std::nullopt},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(readerTypeOf(path), type) << path;
    // Each listed extension must map to a type whose extension() gives back the same string.
    for (const std::string_view extension : ALL_SPRITE_FILE_EXTENSIONS) {
        const std::optional<SpriteType> type = readerTypeOf("/a/walker." + std::string(extension));
        ASSERT_TRUE(type) << extension;
        EXPECT_EQ(type->extension(), extension);
    }
}
