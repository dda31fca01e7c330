#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cli/ArgParser.h"
#include "dededidid/cli/GameArgType.h"
#include "dededidid/sprite/cli/ArgTypes.h"
#include "dededidid/sprite/cli/CommandOptions.h"
#include "dededidid/sprite/cli/TaskList.h"

namespace ziredoro::dededidid::sprite::cli {

using ParseHandler = std::function<int(const ParseOptions&)>;
using CompileHandler = std::function<int(const CompileOptions&)>;
using ConvertHandler = std::function<int(const ConvertOptions&)>;

// The program's parser name.
inline constexpr const char* PROGRAM_NAME = "Rododiru";

// `parse`: sprite files to PNG images.
class ParseSpriteCLI final : public ::ziredoro::cli::Subcommand {
public:
    ParseSpriteCLI(TaskList& tasks, ParseHandler handler);
    // Adds the "DEBUG" mode key when asked, then starts the parse task.
    void execute() override;
    ParseOptions options() const;

    ::ziredoro::cli::OptionValue<std::string> output;
    ::ziredoro::cli::OptionValue<std::string> prefix;
    ::ziredoro::cli::OptionValue<std::int32_t> numberPadding;
    ::ziredoro::cli::OptionValue<bool> progress;
    ::ziredoro::cli::OptionValue<bool> noStitch;
    ::ziredoro::cli::OptionValue<bool> stitchC1e;
    ::ziredoro::cli::OptionValue<bool> keepBlack;
    ::ziredoro::cli::ArgumentList<std::string> input;
    ::ziredoro::cli::OptionValue<std::int32_t> swap;
    ::ziredoro::cli::OptionValue<std::int32_t> rotation;
    ::ziredoro::cli::OptionValue<TintValues> tint;
    ::ziredoro::cli::OptionValue<GameVariant> transformTarget;
    ::ziredoro::cli::OptionValue<bool> debug;

private:
    TaskList& tasks_;
    ParseHandler handler_;
};

// `compile`: images to one sprite.
class CompileCLI final : public ::ziredoro::cli::Subcommand {
public:
    CompileCLI(TaskList& tasks, CompileHandler handler);
    void execute() override;
    CompileOptions options() const;

    ::ziredoro::cli::ArgumentValue<util::SpriteType> type;
    ::ziredoro::cli::OptionValue<util::ColorEncoding> encoding;
    ::ziredoro::cli::ArgumentValue<std::string> outputFile;
    ::ziredoro::cli::OptionValue<bool> overwriteExisting;
    ::ziredoro::cli::OptionValue<bool> overwriteNone;
    ::ziredoro::cli::ArgumentList<std::string> files;
    ::ziredoro::cli::OptionValue<bool> keepBlack;
    ::ziredoro::cli::OptionValue<std::int32_t> expectedFrameCount;
    ::ziredoro::cli::OptionValue<std::int32_t> swap;
    ::ziredoro::cli::OptionValue<std::int32_t> rotation;
    ::ziredoro::cli::OptionValue<TintValues> tint;
    ::ziredoro::cli::OptionValue<GameVariant> transformTarget;
    ::ziredoro::cli::OptionValue<std::int32_t> alphaCutoff;
    ::ziredoro::cli::OptionValue<bool> transparencyDither;
    ::ziredoro::cli::OptionValue<bool> transparencyDitherJitter;

private:
    TaskList& tasks_;
    CompileHandler handler_;
};

// `convert-sprite`: sprites to another sprite type or encoding.
class ConvertSpriteCLI final : public ::ziredoro::cli::Subcommand {
public:
    ConvertSpriteCLI(TaskList& tasks, ConvertHandler handler);
    void execute() override;
    ConvertOptions options() const;

    ::ziredoro::cli::ArgumentValue<util::SpriteType> outputType;
    ::ziredoro::cli::OptionValue<util::ColorEncoding> encoding;
    ::ziredoro::cli::OptionValue<std::string> outputDirectory;
    ::ziredoro::cli::OptionValue<bool> overwriteExisting;
    ::ziredoro::cli::OptionValue<bool> overwriteNone;
    ::ziredoro::cli::OptionValue<bool> ignoreErrors;
    ::ziredoro::cli::OptionValue<bool> quiet;
    ::ziredoro::cli::OptionValue<bool> progress;
    ::ziredoro::cli::OptionValue<bool> keepBlack;
    ::ziredoro::cli::ArgumentList<std::string> files;
    ::ziredoro::cli::OptionValue<std::int32_t> swap;
    ::ziredoro::cli::OptionValue<std::int32_t> rotation;
    ::ziredoro::cli::OptionValue<TintValues> tint;
    ::ziredoro::cli::OptionValue<GameVariant> transformTarget;

private:
    TaskList& tasks_;
    ConvertHandler handler_;
};

// The whole command line: the parser "Rododiru" with its three subcommands
// registered in the order parse, compile, convert-sprite.
class SpriteCommandLine {
public:
    SpriteCommandLine(TaskList& tasks, ParseHandler parse, CompileHandler compile, ConvertHandler convert);
    // Adds the subcommands to the parser (after their construction).
    void registerSubcommands();

    ::ziredoro::cli::ArgParser parser;
    ParseSpriteCLI parse;
    CompileCLI compile;
    ConvertSpriteCLI convert;
};

}  // namespace ziredoro::dededidid::sprite::cli
