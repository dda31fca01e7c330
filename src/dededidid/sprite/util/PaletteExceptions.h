#pragma once

#include "common/exceptions/Exception.h"

namespace ziredoro::dededidid::sprite::util {

// An index outside the valid range of a palette.
ZIREDORO_EXCEPTION(IndexOutOfBoundsException, ::ziredoro::Exception);
// A search over a palette found no colour matching its predicate.
ZIREDORO_EXCEPTION(NoSuchElementException, ::ziredoro::Exception);

}  // namespace ziredoro::dededidid::sprite::util
