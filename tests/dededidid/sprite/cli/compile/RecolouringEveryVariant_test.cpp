// The recolouring options of compile reach an S16 or C16 file for every game
// variant, not only for C1: each pixel's value is looked up in the variant's
// recoloured palette and that colour encoded again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/cli/compile/CompileTestSupport.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "support/ByteBuilder.h"

using namespace ziredoro::test;
using namespace ziredoro::test::compile;
using ziredoro::dededidid::common::structs::GameVariant;
using ziredoro::dededidid::sprite::util::ColorEncoding;
using ziredoro::dededidid::sprite::util::PaletteTransform;
namespace platform = ziredoro::platform;

namespace {

struct Option {
    std::vector<std::string> arguments;
    std::optional<int> red, green, blue, swap, rotation;
};

const std::vector<Option> OPTIONS = {
    {{"--tint", "40:200:90"}, 40, 200, 90, std::nullopt, std::nullopt},
    {{"--swap", "0"}, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt},
    {{"--rotation", "60"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 60},
};

}  // namespace

TEST(RecolouringEveryVariantTest, S16AndC16AreRecolouredForEveryVariant) {
    TempDir work;
    const std::vector<platform::Rgba> colours = {RED, TEAL, GREY};
    writePng(work / "walker.png", imageOf(3, 1, colours));

    std::size_t next = 0;
    for (const GameVariant& variant : GameVariant::values()) {
        for (const std::string type : {"S16", "C16"}) {
            // The options take turns, so each meets each type.
            const Option& option = OPTIONS[next++ % OPTIONS.size()];
            SCOPED_TRACE(type + " " + std::string(variant.code()) + " " + option.arguments[0]);
            std::vector<std::string> arguments = {"compile", type, "-f", "walk", "walker.png", "--transform-target",
                                                  std::string(variant.code())};
            arguments.insert(arguments.end(), option.arguments.begin(), option.arguments.end());
            const ProcessResult r = runProgram(work.path(), arguments);
            ASSERT_EQ(r.exitStatus, 0) << r.out;

            const Bytes bytes = readBytes(work / (type == "S16" ? "walk.s16" : "walk.c16"));
            // One row of three colours: S16 values follow the 14-byte header;
            // C16 puts a colour run of three (word 7) first.
            std::size_t at = 14;
            if (type == "C16") {
                ASSERT_EQ(u16At(bytes, 14), 7u);
                at = 16;
            }
            const PaletteTransform transform(variant, option.red, option.green, option.blue, option.swap,
                                             option.rotation);
            const auto palette = transform.transform(ColorEncoding::X_565, false);
            bool changed = false;
            for (std::size_t i = 0; i < colours.size(); ++i) {
                const platform::Rgba c = colours[i];
                const std::int32_t plain =
                    ColorEncoding::X_565.encode(platform::red(c), platform::green(c), platform::blue(c));
                const platform::Rgba recoloured = palette->get(plain);
                const std::int32_t expected = ColorEncoding::X_565.encode(
                    platform::red(recoloured), platform::green(recoloured), platform::blue(recoloured));
                ASSERT_NE(expected, 0) << i;  // no stand-in for 0 in play
                EXPECT_EQ(u16At(bytes, at + 2 * i), static_cast<std::uint32_t>(expected)) << "pixel " << i;
                changed = changed || expected != plain;
            }
            EXPECT_TRUE(changed) << "the option changes no colour here, so it shows nothing";
        }
    }
}
