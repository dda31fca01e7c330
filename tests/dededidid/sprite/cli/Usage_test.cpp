/*
 * Checks the four help screens of the sprite command line against golden text files. All
 * subcommands are registered on one SpriteCommandLine, then each parser's usage plus a trailing
 * line break must equal its file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dededidid/sprite/cli/Subcommands.h"

using namespace ziredoro::dededidid::sprite::cli;

namespace {

std::string golden(const std::string& name) {
    // RODODIRU_SOURCE_DIR must name the source tree; binary mode keeps the golden file's line
    // endings exactly as stored.
    std::ifstream in(std::string(RODODIRU_SOURCE_DIR) + "/tests/dededidid/sprite/cli/golden/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// What the program prints for help is the usage followed by a line break.
TEST(UsageTest, FourScreensMatchTheGoldenFiles) {
    TaskList tasks;
    SpriteCommandLine line(tasks, {}, {}, {});
    line.registerSubcommands();
    EXPECT_EQ(line.parser.makeUsage() + "\n", golden("main_usage.txt"));
    EXPECT_EQ(line.parse.makeUsage() + "\n", golden("parse_usage.txt"));
    EXPECT_EQ(line.compile.makeUsage() + "\n", golden("compile_usage.txt"));
    EXPECT_EQ(line.convert.makeUsage() + "\n", golden("convert_sprite_usage.txt"));
}
