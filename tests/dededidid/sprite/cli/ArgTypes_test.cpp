/*
 * Tests the sprite tool's command-line argument types: tint parsing, the choice types for game,
 * sprite type and colour encoding, and the overwrite flags on the compile and convert task
 * records. A refused tint raises AppRequestTerminationError with code 3004 and a message that
 * depends on the cause. A refused choice raises ParsingException naming the option, the allowed
 * values and the given text, while GameArgType::toVariant has its own wording. The task records
 * must refuse to have both overwrite-none and overwrite-existing set true.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/ArgParser.h"
#include "dededidid/cli/GameArgType.h"
#include "dededidid/sprite/cli/ArgTypes.h"
#include "dededidid/sprite/cli/CompileSpriteTask.h"
#include "dededidid/sprite/cli/ConvertSpriteTask.h"

using namespace ziredoro::dededidid::sprite::cli;
using ziredoro::app::AppRequestTerminationError;
using ziredoro::cli::ParsingException;
using ziredoro::dededidid::cli::GameArgType;
using ziredoro::dededidid::common::structs::GameVariant;
using ziredoro::dededidid::sprite::util::ColorEncoding;
using ziredoro::dededidid::sprite::util::SpriteType;

TEST(TintArgTypeTest, AcceptedForms) {
    // convert takes the raw text and the option name. Any of ',', '|', ';' or ':' separates the
    // three values, even mixed in one input, and a leading plus sign is allowed.
    const auto& tint = *TintArgType::instance();
    EXPECT_EQ(tint.convert("255,0,128", "tint"), (TintValues{255, 0, 128}));
    EXPECT_EQ(tint.convert("255|0;128", "tint"), (TintValues{255, 0, 128}));
    EXPECT_EQ(tint.convert("+1:2:3", "tint"), (TintValues{1, 2, 3}));
    EXPECT_EQ(tint.convert("0:0:255", "tint"), (TintValues{0, 0, 255}));
}

TEST(TintArgTypeTest, RefusalsAreErrorRequests3004) {
    // Three messages by cause. A wrong number of parts gives the format message with the input
    // appended. An empty or non-integer part, including one too large for an int, gives the
    // integer message. An integer outside 0..255 gives the range message.
    const std::string format = "Invalid tint argument. Expected format: r:g:b; For: ";
    const std::string integers = "Invalid tint argument; Values are expected to be integers";
    const std::string range = "Invalid tint argument. Values are expected to be integers 0..255; 128 = no change";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1:2", format + "1:2"},
        {"1:2:3:4", format + "1:2:3:4"},
        {"", format},
        {"1:a:3", integers},
        {"1::3", integers},
        {"1:2:", integers},
        {"1:2:99999999999", integers},
        {"1:2:256", range},
        {"-1:2:3", range},
    };
    for (const auto& [value, message] : cases) {
        // Every value here must throw; reaching ADD_FAILURE means the value was accepted.
        try {
            TintArgType::instance()->convert(value, "tint");
            ADD_FAILURE() << value;
        } catch (const AppRequestTerminationError& e) {
            EXPECT_EQ(e.code(), 3004) << value;
            EXPECT_EQ(e.message(), message) << value;
        }
    }
}

TEST(ChoiceArgTypesTest, GameSpriteAndEncoding) {
    const auto& game = *GameArgType::instance();
    // The game choice ignores case, and the description lists the variants in values() order.
    EXPECT_EQ(game.convert("c3", "transform-target"), GameVariant::C3);
    EXPECT_EQ(game.convert("Sm", "transform-target"), GameVariant::SM);
    EXPECT_EQ(game.description(), "{ Value should be one of [C1, C2, CV, C3, DS, SM] }");

    const auto& sprite = *SpriteArgType::instance();
    // Sprite type matches in any case, and a space may stand in for the underscore.
    EXPECT_EQ(sprite.convert("photo album", "type"), SpriteType::PHOTO_ALBUM);
    EXPECT_EQ(sprite.convert("PHOTO_ALBUM", "type"), SpriteType::PHOTO_ALBUM);
    EXPECT_EQ(sprite.convert("c16", "type"), SpriteType::C16);

    // EncodingArgType is built directly rather than through an instance. Both "x565" and "555" are
    // accepted.
    const EncodingArgType encoding;
    EXPECT_EQ(encoding.convert("x565", "encoding"), ColorEncoding::X_565);
    EXPECT_EQ(encoding.convert("555", "encoding"), ColorEncoding::X_555);

    // Returns the ParsingException message, or "accepted" when convert did not throw, so a single
    // EXPECT_EQ covers both outcomes.
    auto refused = [](auto& type, const std::string& value, const std::string& name) -> std::string {
        try {
            type.convert(value, name);
        } catch (const ParsingException& e) {
            return e.message().value_or("");
        }
        return "accepted";
    };
    EXPECT_EQ(refused(game, "C4", "transform-target"),
              "Option transform-target is expected to be one of [C1, C2, CV, C3, DS, SM]. C4 is provided.");
    EXPECT_EQ(refused(sprite, "SPR_SET", "type"),
              "Option type is expected to be one of [SPR, SPR_SET, S16, C16, BLK, PHOTO_ALBUM]. SPR_SET is provided.");
    EXPECT_EQ(refused(encoding, "556", "encoding"),
              "Option encoding is expected to be one of [555, 565]. 556 is provided.");
}

TEST(GameArgTypeTest, OwnRefusalText) {
    try {
        // toVariant throws ziredoro::Exception with a bracketed, pipe-separated list, which
        // differs from the ParsingException text of convert.
        GameArgType::toVariant("C4");
        FAIL();
    } catch (const ziredoro::Exception& e) {
        EXPECT_EQ(e.message(), "Invalid game variant argument. Expected [C1|C2|CV|C3|DS|SM]");
    }
}

TEST(TaskRecordsTest, OverwriteSettersNeverAllowBoth) {
    // A null type stays unset. A type string is parsed on construction: blank text gives no type
    // and unknown text throws InvalidSpriteTypeException.
    CompileSpriteTask compile(std::nullopt, {});
    EXPECT_EQ(compile.type, std::nullopt);
    compile.withOverwriteExisting(true);
    // While overwrite existing is set, setting overwrite none to false or null is still allowed;
    // only true conflicts.
    EXPECT_NO_THROW(compile.withOverwriteNone(false));
    EXPECT_NO_THROW(compile.withOverwriteNone(std::nullopt));
    try {
        compile.withOverwriteNone(true);
        FAIL();
    } catch (const ziredoro::Exception& e) {
        EXPECT_EQ(e.message(), "Cannot set overwrite none. Overwrite existing is already set");
    }
    // The refused call leaves overwrite none unset, so a failed setter changes nothing.
    EXPECT_EQ(compile.overwriteNone(), std::nullopt);  // unchanged by the refused call

    CompileSpriteTask other(std::string("s16"), {"/a.png"});
    EXPECT_EQ(other.type, SpriteType::S16);
    other.withOverwriteNone(true);
    EXPECT_THROW(other.withOverwriteExisting(true), ziredoro::Exception);
    EXPECT_EQ(CompileSpriteTask(std::string("  "), {}).type, std::nullopt);
    EXPECT_THROW(CompileSpriteTask(std::string("png"), {}), ziredoro::dededidid::sprite::util::InvalidSpriteTypeException);

    // ConvertSpriteTask uses set-prefixed setters but enforces the same rule, checked here in the
    // other direction.
    ConvertSpriteTask convert;
    convert.setOverwriteNone(true);
    try {
        convert.setOverwriteExisting(true);
        FAIL();
    } catch (const ziredoro::Exception& e) {
        EXPECT_EQ(e.message(), "Cannot set overwrite existing. Overwrite none is already set");
    }
    EXPECT_NO_THROW(convert.setOverwriteExisting(false));
    EXPECT_EQ(convert.overwriteExisting(), false);
}
