#pragma once

#include "common/exceptions/Exception.h"

namespace ziredoro::dededidid::common::exceptions {

// An index outside the valid range of a list or palette.
ZIREDORO_EXCEPTION(IndexOutOfBoundsException, ::ziredoro::Exception);
// A search over a collection found no element matching its predicate.
ZIREDORO_EXCEPTION(NoSuchElementException, ::ziredoro::Exception);

}  // namespace ziredoro::dededidid::common::exceptions
