#pragma once

#include "common/exceptions/Exception.h"

namespace ziredoro::dededidid::sprite::parsers {

// Sprite data that cannot be read or written. Constructed with a message and
// an optional cause: SpriteParserException("text") or
// SpriteParserException("text", std::current_exception()).
ZIREDORO_EXCEPTION(SpriteParserException, ::ziredoro::Exception);

}  // namespace ziredoro::dededidid::sprite::parsers
