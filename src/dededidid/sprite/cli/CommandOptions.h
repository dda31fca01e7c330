#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/cli/ArgTypes.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/SpriteType.h"

// What each subcommand's handler hands to its command: the values of the
// command line exactly as parsed (paths still as typed, relative ones not yet
// resolved). An option without a default is none when it was not given; a
// switch is false when it was not given.
namespace ziredoro::dededidid::sprite::cli {

using GameVariant = ::ziredoro::dededidid::common::structs::GameVariant;

// `parse`
struct ParseOptions {
    std::optional<std::string> output;           // --output, -o
    std::optional<std::string> prefix;           // --prefix, -p
    std::optional<std::int32_t> numberPadding;   // --number-padding, -n
    bool progress = false;                       // --progress
    bool noStitch = false;                       // --nostitch
    std::optional<bool> stitchC1e;               // --stitch-c1e: true when given, none otherwise
    bool keepBlack = false;                      // --keep-black, -b
    std::vector<std::string> input;              // "File name", one or more
    std::optional<std::int32_t> swap;            // --swap
    std::optional<std::int32_t> rotation;        // --rotation
    std::optional<TintValues> tint;              // --tint
    std::optional<GameVariant> transformTarget;  // --transform-target
    bool debug = false;                          // --debug
};

// `compile`
struct CompileOptions {
    util::SpriteType type = util::SpriteType::C16;  // "type" (always given)
    std::optional<util::ColorEncoding> encoding;    // --encoding, -c
    std::string outputFile;                         // "Output"
    bool overwriteExisting = false;                 // --force, -f
    bool overwriteNone = false;                     // --skip-existing, -x
    std::vector<std::string> files;                 // "images", one or more
    std::optional<bool> keepBlack;                  // --keep-black: true when given, none otherwise
    std::optional<std::int32_t> expectedFrameCount; // --expect
    std::optional<std::int32_t> swap;               // --swap
    std::optional<std::int32_t> rotation;           // --rotation
    std::optional<TintValues> tint;                 // --tint
    std::optional<GameVariant> transformTarget;     // --transform-target
    std::optional<std::int32_t> alphaCutoff;        // --alpha-cutoff, -a
    bool transparencyDither = false;                // --transparency-dither
    bool transparencyDitherJitter = false;          // --transparency-jitter
};

// `convert-sprite`
struct ConvertOptions {
    util::SpriteType outputType = util::SpriteType::C16;             // "type" (always given)
    util::ColorEncoding encoding = util::ColorEncoding::X_565;       // --encoding, -c (default X_565)
    bool encodingGiven = false;                                      // whether -c/--encoding was written
    std::optional<std::string> outputDirectory;                      // --output, -o
    bool overwriteExisting = false;                                  // --force, -f
    bool overwriteNone = false;                                      // --skip-existing, -x
    bool ignoreErrors = false;                                       // --ignore-errors, -e
    bool quiet = false;                                              // --quiet, -q
    bool progress = false;                                           // --progress, -p
    bool keepBlack = false;                                          // --keep-black, -b
    std::vector<std::string> files;                                  // "files", one or more
    std::optional<std::int32_t> swap;                                // --swap
    std::optional<std::int32_t> rotation;                            // --rotation
    std::optional<TintValues> tint;                                  // --tint
    std::optional<GameVariant> transformTarget;                      // --transform-target
};

}  // namespace ziredoro::dededidid::sprite::cli
