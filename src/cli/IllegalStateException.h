#pragma once

#include "common/exceptions/Exception.h"

namespace ziredoro::cli {

// A state the program cannot go on from (a failed console read, say). The
// command runner reports it with its own wording and ends with an error.
ZIREDORO_EXCEPTION(IllegalStateException, ::ziredoro::Exception);

}  // namespace ziredoro::cli
