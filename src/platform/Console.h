#pragma once

#include <optional>
#include <string_view>

namespace ziredoro::platform {

// Width of the terminal on standard output in character cells; none when
// standard output is not a terminal or the query fails.
std::optional<int> consoleWidth();

// Writes all bytes to standard output with as few write calls as possible
// (one, normally), after flushing what C stdio still buffers for it. Errors
// are ignored.
void writeStdout(std::string_view bytes);

}  // namespace ziredoro::platform
