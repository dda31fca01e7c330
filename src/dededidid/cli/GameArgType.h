#pragma once

#include <memory>

#include "cli/ArgParser.h"
#include "dededidid/common/structs/GameVariant.h"

namespace ziredoro::dededidid::cli {

// The game variant argument: a choice of C1, C2, CV, C3, DS, SM, typed in any
// letter case and shown as the code.
class GameArgType final : public ::ziredoro::cli::ChoiceArgType<common::structs::GameVariant> {
public:
    // The one object of the program.
    static std::shared_ptr<const GameArgType> instance();
    GameArgType();

    // Upper-cases the text and answers the variant with that code; any other
    // text throws "Invalid game variant argument. Expected [C1|C2|CV|C3|DS|SM]"
    // (the parser shows its own choice message instead).
    static common::structs::GameVariant toVariant(const std::string& text);
};

}  // namespace ziredoro::dededidid::cli
