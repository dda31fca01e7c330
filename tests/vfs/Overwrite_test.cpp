/*
 * Checks the overwrite answers and standing defaults against fixed ordinals and values, the run
 * policy built from two command flags, and the grouping of paths whose names match once the last
 * extension is dropped. Each table row goes through the free functions value, overwrite and name,
 * and its name is streamed into failures to show which row broke. The grouping cases pin case
 * folding, groups in first-seen order and paths in input order within a group.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vfs/Overwrite.h"
#include "vfs/FileExceptions.h"

using namespace ziredoro::vfs;

TEST(OverwriteTest, AnswersCarryOrdinalValueAndDecision) {
    struct Row {
        ShouldOverwrite answer;
        int32_t ordinal, value;
        bool writes;
        std::string name;
    };
    // value runs one below the ordinal, so NEVER gives -1; only YES and ALWAYS write.
    for (const Row& r : std::vector<Row>{{ShouldOverwrite::NEVER, 0, -1, false, "NEVER"},
                                         {ShouldOverwrite::NO, 1, 0, false, "NO"},
                                         {ShouldOverwrite::YES, 2, 1, true, "YES"},
                                         {ShouldOverwrite::ALWAYS, 3, 2, true, "ALWAYS"}}) {
        EXPECT_EQ(static_cast<int32_t>(r.answer), r.ordinal) << r.name;
        EXPECT_EQ(value(r.answer), r.value) << r.name;
        EXPECT_EQ(overwrite(r.answer), r.writes) << r.name;
    }
    struct DefaultRow {
        OverwriteDefault standing;
        int32_t ordinal, value;
        std::string name;
    };
    // These ordinals differ from the answers', yet ALWAYS and NEVER give the same values as the
    // answers of that name, and ASK gives 0.
    for (const DefaultRow& r : std::vector<DefaultRow>{{OverwriteDefault::ALWAYS, 0, 2, "ALWAYS"},
                                                       {OverwriteDefault::NEVER, 1, -1, "NEVER"},
                                                       {OverwriteDefault::ASK, 2, 0, "ASK"}}) {
        EXPECT_EQ(static_cast<int32_t>(r.standing), r.ordinal) << r.name;
        EXPECT_EQ(value(r.standing), r.value) << r.name;
        EXPECT_EQ(name(r.standing), r.name);
    }
}

TEST(OverwriteTest, PolicyStartsFromTheCommandWishes) {
    // With neither flag no default is set, and both the all and the none choices stay offered.
    const OverwriteAllNone ask(false, false);
    EXPECT_EQ(ask.overwriteDefault, std::nullopt);
    EXPECT_TRUE(ask.allowAll);
    EXPECT_TRUE(ask.allowNone);
    EXPECT_EQ(OverwriteAllNone(true, false).overwriteDefault, OverwriteDefault::ALWAYS);
    EXPECT_EQ(OverwriteAllNone(false, true).overwriteDefault, OverwriteDefault::NEVER);
    // Both flags at once throw from the constructor, so FAIL runs only if it returns.
    try {
        OverwriteAllNone both(true, true);
        FAIL() << "no exception";
    } catch (const IOException& e) {
        EXPECT_STREQ(e.className(), "IOException");
        EXPECT_EQ(e.message(), "Cannot set overwrite default to both ALWAYS and NEVER");
    }
    // A question may change the standing answer for later files.
    OverwriteAllNone policy(false, false);
    policy.overwriteDefault = OverwriteDefault::NEVER;
    EXPECT_EQ(policy.overwriteDefault, OverwriteDefault::NEVER);
}

TEST(DuplicateNamesTest, GroupsPathsSharingANameWithoutExtension) {
    using Groups = std::vector<DuplicateGroup>;
    // The key is the lower-cased name, while each path keeps its own spelling.
    EXPECT_EQ(duplicateFileNamesWithoutExtension({"/a/Arm.c16", "/b/arm.spr"}),
              (Groups{{"arm", {"/a/Arm.c16", "/b/arm.spr"}}}));
    EXPECT_EQ(duplicateFileNamesWithoutExtension({"/a/body.c16"}), Groups{});
    EXPECT_EQ(duplicateFileNamesWithoutExtension({"/x/b.spr", "/x/a.spr", "/y/a.c16", "/z/B.s16", "/z/A.blk"}),
              (Groups{{"b", {"/x/b.spr", "/z/B.s16"}}, {"a", {"/x/a.spr", "/y/a.c16", "/z/A.blk"}}}));
    // No usable name: no key, no group.
    EXPECT_EQ(duplicateFileNamesWithoutExtension({"/a/", "/b/", "/c/.spr", "/d/.spr"}), Groups{});
    // Only the last extension goes; a backslash is part of the name.
    EXPECT_EQ(duplicateFileNamesWithoutExtension({"/a/x.y.spr", "/b/x.y.c16", "/c/x.spr", "/d/q\\x.spr"}),
              (Groups{{"x.y", {"/a/x.y.spr", "/b/x.y.c16"}}}));
    // With a second argument of 5, both names give the key frame, so the two frames group.
    EXPECT_EQ(duplicateFileNamesWithoutExtension({"/a/frame01.spr", "/a/frame02.spr"}, 5),
              (Groups{{"frame", {"/a/frame01.spr", "/a/frame02.spr"}}}));
}
