#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dededidid/sprite/cli/CliUtil.h"

using ziredoro::dededidid::sprite::cli::shortName;

// The name "Parsed all images in sprite ..." and the stitch lines give a file:
// where the path has no last component (blank text), the path itself.
TEST(ShortNameTest, LastComponentOrThePathItself) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/work/sprites/walker.c16", "walker.c16"},
        {"walker.c16", "walker.c16"},
        {"sprites/", ""},
        {"/", ""},
        {"", ""},
        {"   ", "   "},
        {"/a b/c d.s16", "c d.s16"},
        {"/dir\\flame.spr", "dir\\flame.spr"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(shortName(path), expected) << "path: '" << path << "'";
}
