#pragma once

#include "common/exceptions/Exception.h"
#include "common/exceptions/IOException.h"

namespace ziredoro::io::bytes {

// A read, copy or seek beyond what a memory buffer holds.
ZIREDORO_EXCEPTION(NotEnoughBytesException, ::ziredoro::common::exceptions::IOReadException);

// An argument the byte streams refuse outright (a reversed copy range, a
// negative buffer size, a growth step of zero or less, a buffer past 2 GiB).
ZIREDORO_EXCEPTION(IllegalArgumentException, ::ziredoro::Exception);

}  // namespace ziredoro::io::bytes
