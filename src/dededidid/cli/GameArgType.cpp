/*
 * Supplies the shared game-variant argument type: a choice parser over every GameVariant::values()
 * entry that reads typed text with toVariant and shows each variant by its code.
 */
#include "dededidid/cli/GameArgType.h"

#include "common/util/StringUtil.h"

namespace ziredoro::dededidid::cli {

using common::structs::GameVariant;

std::shared_ptr<const GameArgType> GameArgType::instance() {
    static const auto type = std::make_shared<const GameArgType>();
    return type;
}

GameArgType::GameArgType()
    : ChoiceArgType<GameVariant>(GameVariant::values(), &GameArgType::toVariant,
                                 [](const GameVariant& v) { return v.toString(); }) {}

GameVariant GameArgType::toVariant(const std::string& text) {
    // Upper-casing first lets "cv" or "Cv" match CV, since fromCode compares codes exactly.
    if (auto v = GameVariant::fromCode(::ziredoro::common::util::asciiUpper(text))) return *v;
    std::string codes;
    for (const GameVariant& v : GameVariant::values()) {
        if (!codes.empty()) codes += "|";
        codes += v.toString();
    }
    throw ::ziredoro::Exception("Invalid game variant argument. Expected [" + codes + "]");
}

}  // namespace ziredoro::dededidid::cli
