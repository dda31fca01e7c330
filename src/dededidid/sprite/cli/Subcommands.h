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

// The recolouring options every command takes (--swap, --rotation, --tint,
// --transform-target), declared together and read together.
struct RecolouringOptions {
    ::ziredoro::cli::Option<std::int32_t> swap;
    ::ziredoro::cli::Option<std::int32_t> rotation;
    ::ziredoro::cli::Option<TintValues> tint;
    ::ziredoro::cli::Option<GameVariant> transformTarget;

    // Their values into a command's options.
    template <typename CommandOptions>
    void read(const ::ziredoro::cli::ParseResult& values, CommandOptions& o) const {
        o.swap = values.value(swap);
        o.rotation = values.value(rotation);
        o.tint = values.value(tint);
        o.transformTarget = values.value(transformTarget);
    }
};

// A command of this program: a subcommand that can declare the recolouring
// options.
class SpriteSubcommand : public ::ziredoro::cli::Subcommand {
public:
    using Subcommand::Subcommand;

protected:
    // Declares the four options, in their usage order.
    RecolouringOptions declareRecolouring();
};

// `parse`: sprite files to PNG images.
class ParseSpriteCLI final : public SpriteSubcommand {
public:
    ParseSpriteCLI(TaskList& tasks, ParseHandler handler);
    // Adds the "DEBUG" mode key when asked, then starts the parse task.
    void execute(const ::ziredoro::cli::ParseResult& values) override;
    ParseOptions options(const ::ziredoro::cli::ParseResult& values) const;

    ::ziredoro::cli::Option<std::string> output;
    ::ziredoro::cli::Option<std::string> prefix;
    ::ziredoro::cli::Option<std::int32_t> numberPadding;
    ::ziredoro::cli::Option<bool> progress;
    ::ziredoro::cli::Option<bool> noStitch;
    ::ziredoro::cli::Option<bool> stitchC1e;
    ::ziredoro::cli::Option<bool> keepBlack;
    ::ziredoro::cli::ArgumentList<std::string> input;
    RecolouringOptions recolouring;
    ::ziredoro::cli::Option<bool> debug;

private:
    TaskList& tasks_;
    ParseHandler handler_;
};

// `compile`: images to one sprite.
class CompileCLI final : public SpriteSubcommand {
public:
    CompileCLI(TaskList& tasks, CompileHandler handler);
    void execute(const ::ziredoro::cli::ParseResult& values) override;
    CompileOptions options(const ::ziredoro::cli::ParseResult& values) const;

    ::ziredoro::cli::Argument<util::SpriteType> type;
    ::ziredoro::cli::Option<util::ColorEncoding> encoding;
    ::ziredoro::cli::Argument<std::string> outputFile;
    ::ziredoro::cli::Option<bool> overwriteExisting;
    ::ziredoro::cli::Option<bool> overwriteNone;
    ::ziredoro::cli::ArgumentList<std::string> files;
    ::ziredoro::cli::Option<bool> keepBlack;
    ::ziredoro::cli::Option<std::int32_t> expectedFrameCount;
    RecolouringOptions recolouring;
    ::ziredoro::cli::Option<std::int32_t> alphaCutoff;
    ::ziredoro::cli::Option<bool> transparencyDither;
    ::ziredoro::cli::Option<bool> transparencyDitherJitter;

private:
    TaskList& tasks_;
    CompileHandler handler_;
};

// `convert-sprite`: sprites to another sprite type or encoding.
class ConvertSpriteCLI final : public SpriteSubcommand {
public:
    ConvertSpriteCLI(TaskList& tasks, ConvertHandler handler);
    void execute(const ::ziredoro::cli::ParseResult& values) override;
    ConvertOptions options(const ::ziredoro::cli::ParseResult& values) const;

    ::ziredoro::cli::Argument<util::SpriteType> outputType;
    ::ziredoro::cli::Option<util::ColorEncoding> encoding;
    ::ziredoro::cli::Option<std::string> outputDirectory;
    ::ziredoro::cli::Option<bool> overwriteExisting;
    ::ziredoro::cli::Option<bool> overwriteNone;
    ::ziredoro::cli::Option<bool> ignoreErrors;
    ::ziredoro::cli::Option<bool> quiet;
    ::ziredoro::cli::Option<bool> progress;
    ::ziredoro::cli::Option<bool> keepBlack;
    ::ziredoro::cli::ArgumentList<std::string> files;
    RecolouringOptions recolouring;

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
