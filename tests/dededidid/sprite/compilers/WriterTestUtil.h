/*
 * Gathers the names the writer tests share: the byte vector type, bitmap and colour aliases, a
 * list builder, and helpers that read words at an offset, catch a thrown message and read written
 * bytes back into frames.
 */
#pragma once

// Images for the writer tests and the readers that bring written files back.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/exceptions/Exception.h"
#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "platform/Bitmap.h"
#include "support/Bitmaps.h"
#include "support/ByteBuilder.h"
#include "support/SpriteReadBack.h"
#include "support/Thrown.h"

namespace ziredoro::test::writers {

using Bytes = std::vector<std::uint8_t>;
using platform::Bitmap;
using platform::packRgba;
using platform::Rgba;

// Copies a brace list of bitmaps into the vector the writers take.
inline std::vector<Bitmap> frames(std::initializer_list<Bitmap> images) { return std::vector<Bitmap>(images); }

using ::ziredoro::test::u16At;
using ::ziredoro::test::u32At;

using ::ziredoro::test::messageOf;

using ::ziredoro::test::framesOf;

}  // namespace ziredoro::test::writers
