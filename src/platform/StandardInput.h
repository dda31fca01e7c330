#pragma once

namespace ziredoro::platform {

// One byte of standard input: 0..255, or one of the two markers below.
inline constexpr int STDIN_END_OF_INPUT = -1;
inline constexpr int STDIN_READ_ERROR = -2;

// Reads the next byte of standard input, unbuffered (the program is the only
// reader, and answers are short). Interrupted reads are retried.
int readStdinByte();

}  // namespace ziredoro::platform
