#pragma once

// Reading what strace wrote.

#include <filesystem>
#include <string>

namespace ziredoro::test {

// The log strace wrote to `path` (`-o`), its strings as the calls had them.
// strace writes a string argument in C's escapes: every byte outside
// printable ASCII in octal ("caf\303\251" for "café"), a tab as "\t", a
// quote and a backslash behind a backslash. Those are undone here, so a path
// below a TMPDIR of any characters reads as the test names it. A line feed
// stays "\n", so each call keeps its one line.
std::string straceLog(const std::filesystem::path& path);

}  // namespace ziredoro::test
