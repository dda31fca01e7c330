#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dededidid/sprite/util/SpriteType.h"
#include "vfs/Overwrite.h"

namespace ziredoro::dededidid::sprite::cli::internal {

// Decides for one output path (also the question's text) whether to write it.
using ShouldOverwriteFn = std::function<vfs::ShouldOverwrite(const std::string& path)>;

// The decision function of one command over its policy: a standing ALWAYS or
// NEVER answers at once, without a question or an outcome line; otherwise
// the overwrite question is asked (choices shown), and its a or x answers
// change this same policy.
ShouldOverwriteFn getShouldOverwrite(std::shared_ptr<vfs::OverwriteAllNone> policy);

// Asks for a sprite type: "<question>; OneOf [SPR, S16, C16]; Default: [C16]".
// The answers spr, s16 and c16 (any case) give their type; no answer (empty,
// blank, end of input) gives the default type when there is one or when
// `allowNone` (then possibly none). Anything else logs "Invalid sprite type
// entered. Expected one of [SPR, S16, C16]; Found: <answer>" and asks again;
// from the fourth rejected answer on, each rejection first asks "Too many
// invalid responses. Would you like to cancel <subject>?" (default yes). Yes
// logs "Cancelled <subject>" and raises the success request
// AppRequestTerminationOK("Aborted <subject>").
std::optional<util::SpriteType> readSpriteType(const std::string& subject, const std::string& question,
                                               std::optional<util::SpriteType> defaultType, bool allowNone);

}  // namespace ziredoro::dededidid::sprite::cli::internal
