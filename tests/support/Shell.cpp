/*
 * Wraps text in single quotes so a POSIX shell reads it back unchanged.
 */
#include "support/Shell.h"

namespace ziredoro::test {

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace ziredoro::test
