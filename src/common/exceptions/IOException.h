#pragma once

#include "common/exceptions/Exception.h"

namespace ziredoro::common::exceptions {

// Every failure of reading, writing or file handling belongs to this family.
ZIREDORO_EXCEPTION(IOException, ::ziredoro::Exception);
ZIREDORO_EXCEPTION(IOReadException, IOException);
ZIREDORO_EXCEPTION(IOWriteException, IOException);

}  // namespace ziredoro::common::exceptions
