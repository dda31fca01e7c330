#pragma once

// Images for the writer tests, the readers that bring written files back and
// the process-wide alpha cut-off set for a scope.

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

inline std::vector<Bitmap> frames(std::initializer_list<Bitmap> images) { return std::vector<Bitmap>(images); }

using ::ziredoro::test::u16At;
using ::ziredoro::test::u32At;

using ::ziredoro::test::messageOf;

using ::ziredoro::test::framesOf;

// Sets the writers' process-wide alpha cut-off for the life of the object
// (when a value is given) and puts the earlier value back on destruction: on
// return and on a throw.
class ScopedAlphaCutoff {
public:
    explicit ScopedAlphaCutoff(std::optional<std::int32_t> value)
        : saved_(dededidid::sprite::compilers::programAlphaCutoff.load()), changed_(value.has_value()) {
        if (changed_) dededidid::sprite::compilers::programAlphaCutoff.store(*value);
    }
    ~ScopedAlphaCutoff() {
        if (changed_) dededidid::sprite::compilers::programAlphaCutoff.store(saved_);
    }
    ScopedAlphaCutoff(const ScopedAlphaCutoff&) = delete;
    ScopedAlphaCutoff& operator=(const ScopedAlphaCutoff&) = delete;

private:
    std::int32_t saved_;
    bool changed_;
};

}  // namespace ziredoro::test::writers
