#pragma once

#include "common/exceptions/Exception.h"

// The failures of sprite reading and writing. They live in the colour layer,
// the lowest one that throws them (a palette of the wrong size is refused
// with SpriteParserException), so readers, writers and palettes share them
// without depending on each other; their names stay in the readers' and
// writers' namespaces.

namespace ziredoro::dededidid::sprite::parsers {

// Sprite data that cannot be read or written. Constructed with a message and
// an optional cause: SpriteParserException("text") or
// SpriteParserException("text", std::current_exception()).
ZIREDORO_EXCEPTION(SpriteParserException, ::ziredoro::Exception);

// A progress callback answered false while the frames were decoded.
// Message: "Parse sprite was cancelled during compile".
ZIREDORO_EXCEPTION(SpriteParserCancelledException, ::ziredoro::Exception);

}  // namespace ziredoro::dededidid::sprite::parsers

namespace ziredoro::dededidid::sprite::compilers {

// A writer's self-check failed or a conversion was refused.
ZIREDORO_EXCEPTION(SpriteCompileException, ::ziredoro::Exception);
// A writer was stopped by its progress callback.
ZIREDORO_EXCEPTION(SpriteCompilerCancelledException, ::ziredoro::Exception);

}  // namespace ziredoro::dededidid::sprite::compilers
