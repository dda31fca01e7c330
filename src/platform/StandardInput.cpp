/*
 * Reads standard input one byte at a time with read(2), retrying interrupted reads and mapping end
 * of input and errors to markers.
 */
#include "platform/StandardInput.h"

#include <cerrno>
#include <unistd.h>

namespace ziredoro::platform {

int readStdinByte() {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 1) return byte;
        if (n == 0) return STDIN_END_OF_INPUT;
        if (errno == EINTR) continue;
        return STDIN_READ_ERROR;
    }
}

}  // namespace ziredoro::platform
