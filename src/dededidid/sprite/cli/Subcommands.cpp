/*
 * Declares the options and positional arguments of the parse, compile and convert-sprite
 * subcommands and turns a ParseResult into each command's option struct. Each execute copies its
 * handler and the options it built into a task started on the TaskList shared by all three, so the
 * handler runs without touching the subcommand or the ParseResult afterwards. SpriteCommandLine
 * owns the parser and the three subcommands; registerSubcommands hands the parser their addresses
 * and must be called after construction. The recolouring options are declared by one shared helper
 * and read into every command's struct by RecolouringOptions::read.
 */
#include "dededidid/sprite/cli/Subcommands.h"

#include "log/Log.h"

namespace ziredoro::dededidid::sprite::cli {

using ::ziredoro::cli::defaultFalse;
using ::ziredoro::cli::DefaultValue;
using ::ziredoro::cli::flagArgType;
using ::ziredoro::cli::intArgType;
using ::ziredoro::cli::ParseResult;
using ::ziredoro::cli::stringArgType;
using ::ziredoro::dededidid::cli::GameArgType;

namespace {
// Help texts shared by the recolouring options of all three commands.
constexpr const char* SWAP_TEXT = "Convert sprite using swap to alter sprite colors";
constexpr const char* ROTATION_TEXT = "Convert sprite using color rotation to alter sprite colors";
constexpr const char* TINT_TEXT = "Convert sprite using color tint to alter sprite colors";
constexpr const char* TARGET_TEXT = "The target color palette to use for this conversion";
}  // namespace

// Each call declares a fresh set of four options on the calling subcommand and returns their
// handles for later reading.
RecolouringOptions SpriteSubcommand::declareRecolouring() {
    RecolouringOptions r;
    r.swap = option(intArgType(), "swap", std::nullopt, SWAP_TEXT);
    r.rotation = option(intArgType(), "rotation", std::nullopt, ROTATION_TEXT);
    r.tint = option(TintArgType::instance(), "tint", std::nullopt, TINT_TEXT);
    r.transformTarget = option(GameArgType::instance(), "transform-target", std::nullopt, TARGET_TEXT);
    return r;
}

ParseSpriteCLI::ParseSpriteCLI(TaskList& tasks, ParseHandler handler)
    : SpriteSubcommand("parse", "Parse sprite file to png"), tasks_(tasks), handler_(std::move(handler)) {
    // Arguments are type, long name, optional short name, help text and, for some, a default.
    output = option(stringArgType(), "output", "o", "Directory to output sprite images to");
    prefix = option(stringArgType(), "prefix", "p", "Output file name prefix");
    numberPadding = option(intArgType(), "number-padding", "n",
                           "Minimum number of digits for frame number in output file names");
    // Even flags declared with defaultFalse are read with value_or(false) in options, so an absent
    // value still gives false.
    progress = option(flagArgType(), "progress", std::nullopt, "Log progress messages to console", defaultFalse());
    noStitch = option(flagArgType(), "nostitch", std::nullopt, "Do not stitch BLK into a single PNG image",
                      defaultFalse());
    // stitchC1e has no default, so its value stays empty when the flag is not given, and
    // ParseOptions receives that empty optional unlike noStitch.
    stitchC1e = option(flagArgType(), "stitch-c1e", std::nullopt,
                       "If a single SPR or S16 is given, stitch frames into a single image");
    keepBlack = option(flagArgType(), "keep-black", "b", "Keep black pixels black instead of transparent",
                       defaultFalse());
    // input gathers the positional file names; the help says some glob syntax is supported.
    input = arguments(stringArgType(), "File name", "Sprite files to parse (supports some glob syntax)");
    // The recolouring options come after input and before debug.
    recolouring = declareRecolouring();
    debug = option(flagArgType(), "debug", std::nullopt, "Enable debug statement logging", defaultFalse());
}

ParseOptions ParseSpriteCLI::options(const ParseResult& values) const {
    ParseOptions o;
    o.output = values.value(output);
    o.prefix = values.value(prefix);
    o.numberPadding = values.value(numberPadding);
    o.progress = values.value(progress).value_or(false);
    o.noStitch = values.value(noStitch).value_or(false);
    o.stitchC1e = values.value(stitchC1e);
    o.keepBlack = values.value(keepBlack).value_or(false);
    o.input = values.values(input);
    recolouring.read(values, o);
    o.debug = values.value(debug).value_or(false);
    return o;
}

void ParseSpriteCLI::execute(const ParseResult& values) {
    ParseOptions o = options(values);
    // The DEBUG mode is added on the calling thread before the task starts, so it is already on
    // when the handler runs and when the runner formats an error request.
    if (o.debug) log::Log::instance().addMode("DEBUG");
    // The options are moved into the lambda and the handler is copied, so the task owns everything
    // it uses.
    tasks_.start([handler = handler_, o = std::move(o)] { return handler(o); });
}

CompileCLI::CompileCLI(TaskList& tasks, CompileHandler handler)
    : SpriteSubcommand("compile", "Compile images to sprite"), tasks_(tasks), handler_(std::move(handler)) {
    // Positional order is type, then outputFile, then the image files.
    type = argument(SpriteArgType::instance(), "type", "sprite output type");
    encoding = option(std::make_shared<const EncodingArgType>(), "encoding", "c", "Sprite color encoding");
    outputFile = argument(stringArgType(), "Output", "Output sprite file name");
    overwriteExisting = option(flagArgType(), "force", "f", "Overwrite output file if it exists", defaultFalse());
    overwriteNone = option(flagArgType(), "skip-existing", "x", "Do not overwrite existing file", defaultFalse());
    files = arguments(stringArgType(), "images", "Image files or folders");
    // Unlike the parse and convert-sprite keep-black flags, this one has no default, so
    // CompileOptions keeps an empty optional when it is absent.
    keepBlack = option(flagArgType(), "keep-black", std::nullopt, "Preserve black in sprites");
    expectedFrameCount =
        option(intArgType(), "expect", std::nullopt,
               "The number of frames to expect when compiling this sprite (used mostly for breed parts)");
    recolouring = declareRecolouring();
    // alphaCutoff is left optional; no default is declared here.
    alphaCutoff = option(intArgType(), "alpha-cutoff", "a",
                         "The alpha value at which a pixel is set to opaque. "
                         "0-255; 0=CompletelyTransparent,255=CompletelyOpaque;");
    transparencyDither = option(flagArgType(), "transparency-dither", std::nullopt,
                                "Use a dither effect to try and preserve transparency", defaultFalse());
    transparencyDitherJitter = option(flagArgType(), "transparency-jitter", std::nullopt,
                                      "Use a jitter dither function for transparency", defaultFalse());
}

CompileOptions CompileCLI::options(const ParseResult& values) const {
    CompileOptions o;
    o.type = values.value(type);
    o.encoding = values.value(encoding);
    o.outputFile = values.value(outputFile);
    o.overwriteExisting = values.value(overwriteExisting).value_or(false);
    o.overwriteNone = values.value(overwriteNone).value_or(false);
    o.files = values.values(files);
    o.keepBlack = values.value(keepBlack);
    o.expectedFrameCount = values.value(expectedFrameCount);
    recolouring.read(values, o);
    o.alphaCutoff = values.value(alphaCutoff);
    o.transparencyDither = values.value(transparencyDither).value_or(false);
    o.transparencyDitherJitter = values.value(transparencyDitherJitter).value_or(false);
    return o;
}

void CompileCLI::execute(const ParseResult& values) {
    // options runs at capture time on the calling thread, so the task gets a finished
    // CompileOptions.
    tasks_.start([handler = handler_, o = options(values)] { return handler(o); });
}

ConvertSpriteCLI::ConvertSpriteCLI(TaskList& tasks, ConvertHandler handler)
    : SpriteSubcommand("convert-sprite", "Convert between sprite file formats"),
      tasks_(tasks),
      handler_(std::move(handler)) {
    outputType = argument(SpriteArgType::instance(), "type", "Target output sprite type");
    // The default carries both the X_565 value and its text form.
    encoding = option(std::make_shared<const EncodingArgType>(), "encoding", "c", "Sprite color encoding",
                      DefaultValue<util::ColorEncoding>{util::ColorEncoding::X_565, util::ColorEncoding::X_565.toString()});
    outputDirectory = option(stringArgType(), "output", "o", "Output folder for the converted sprite files");
    overwriteExisting = option(flagArgType(), "force", "f", "Overwrite file if it exists", defaultFalse());
    overwriteNone = option(flagArgType(), "skip-existing", "x", "Do not overwrite existing files", defaultFalse());
    ignoreErrors = option(flagArgType(), "ignore-errors", "e",
                          "Ignore all compilation errors. Other errors will still cancel compile ", defaultFalse());
    quiet = option(flagArgType(), "quiet", "q", "Only output error text", defaultFalse());
    progress = option(flagArgType(), "progress", "p", "Log conversion progress", defaultFalse());
    keepBlack = option(flagArgType(), "keep-black", "b",
                       "Prevent solid black from being transparent (shifts black to make it opaque)", defaultFalse());
    files = arguments(stringArgType(), "files", "Image files or folders in glob format");
    recolouring = declareRecolouring();
}

ConvertOptions ConvertSpriteCLI::options(const ParseResult& values) const {
    ConvertOptions o;
    o.outputType = values.value(outputType);
    // The value_or repeats the declared X_565 default.
    o.encoding = values.value(encoding).value_or(util::ColorEncoding::X_565);
    // encodingGiven records whether the encoding was given, which the value alone cannot show once
    // the default fills it.
    o.encodingGiven = values.given(encoding);
    o.outputDirectory = values.value(outputDirectory);
    o.overwriteExisting = values.value(overwriteExisting).value_or(false);
    o.overwriteNone = values.value(overwriteNone).value_or(false);
    o.ignoreErrors = values.value(ignoreErrors).value_or(false);
    o.quiet = values.value(quiet).value_or(false);
    o.progress = values.value(progress).value_or(false);
    o.keepBlack = values.value(keepBlack).value_or(false);
    o.files = values.values(files);
    recolouring.read(values, o);
    return o;
}

void ConvertSpriteCLI::execute(const ParseResult& values) {
    tasks_.start([handler = handler_, o = options(values)] { return handler(o); });
}

// Members are built in declaration order: parser, then parse, compile and convert, each taking the
// shared task list and its moved handler.
SpriteCommandLine::SpriteCommandLine(TaskList& tasks, ParseHandler parseHandler, CompileHandler compileHandler,
                                     ConvertHandler convertHandler)
    : parser(PROGRAM_NAME),
      parse(tasks, std::move(parseHandler)),
      compile(tasks, std::move(compileHandler)),
      convert(tasks, std::move(convertHandler)) {}

// The parser keeps the addresses of the member subcommands, so this object must stay in place
// while the parser is in use.
void SpriteCommandLine::registerSubcommands() { parser.subcommands({&parse, &compile, &convert}); }

}  // namespace ziredoro::dededidid::sprite::cli
