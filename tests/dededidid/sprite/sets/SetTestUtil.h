/*
 * Brings the sprite-file builders, the log capture and the failure helper into one test namespace
 * so the set tests can name them unqualified, and adds short palette lookups for expected pixel
 * colours.
 */
#pragma once

// Helpers for the SPR-set and photo-album tests.

#include <cstdint>
#include <string>
#include <vector>

#include "dededidid/sprite/util/ColorPalette.h"
#include "platform/Bitmap.h"
#include "support/LogCapture.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::test::sets {

using ::ziredoro::test::failureOf;
using ::ziredoro::test::LogCapture;
using sprites::albumFile;
using sprites::Bytes;
using sprites::PhotoSpec;
using sprites::photoRecord;
using sprites::setFile;
using sprites::SetFrame;
using sprites::sfc;
using sprites::spriteRecord;
using sprites::streamOf;

// Colour at an index of the transparent-black C1 palette; c1Opaque reads the same index from the
// opaque-black one.
inline platform::Rgba c1(int index) { return dededidid::sprite::util::ColorPalette::C1TransparentBlack()->get(index); }
inline platform::Rgba c1Opaque(int index) { return dededidid::sprite::util::ColorPalette::C1OpaqueBlack()->get(index); }

}  // namespace ziredoro::test::sets
