#pragma once

// Putting text into a shell script.

#include <string>

namespace ziredoro::test {

// `text` as one word of a POSIX shell's command line, read back as exactly
// its characters whatever they are (a path below a TMPDIR that holds a
// quote, a `$`, a space or a line feed): in single quotes, inside which the
// shell reads nothing, each single quote of its own written as '\''.
std::string shellQuoted(const std::string& text);

}  // namespace ziredoro::test
