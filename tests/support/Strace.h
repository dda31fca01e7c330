#pragma once

// Reading what strace wrote.

#include <filesystem>
#include <string>
#include <vector>

namespace ziredoro::test {

// One line of strace's log: a call (or the half of one that another
// thread's call cut off), a signal, an exit.
struct TracedCall {
    std::string line;                  // as strace wrote it, its strings escaped
    std::vector<std::string> strings;  // its quoted strings in turn, each as the call had it
};

// The log strace wrote to `path` (`-o`), a line at a time. strace writes a
// string argument between double quotes in C's escapes: a quote and a
// backslash behind a backslash, a tab, a line feed and the like as "\t",
// "\n", any other byte outside printable ASCII in octal ("caf\303\251" for
// "café") or, with -x, in hex ("\x63"). The strings are cut out of the line
// before their escapes are undone, so a path below a TMPDIR of any
// characters, a quote or a line feed among them, reads as the test names it
// and each call keeps its one line.
std::vector<TracedCall> straceLog(const std::filesystem::path& path);

}  // namespace ziredoro::test
