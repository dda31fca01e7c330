#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ziredoro::cli {

// Where console questions are written and their answers read from: the
// process's standard output and standard input (the test build can install
// another with ScopedLineConsole).
class LineConsole {
public:
    static constexpr int END_OF_INPUT = -1;
    static constexpr int READ_ERROR = -2;

    virtual ~LineConsole() = default;
    // Writes prompt bytes as they are.
    virtual void write(std::string_view bytes) = 0;
    // The next input byte (0..255), END_OF_INPUT or READ_ERROR.
    virtual int readByte() = 0;
    // Whether someone is there to press Enter at a closing pause.
    virtual bool attended() { return true; }
};

// The console in use: standard output and input, or in the test build the
// one installed.
LineConsole& lineConsole();

#ifdef RODODIRU_TEST_SEAMS
// Installs a console for the lifetime of this object.
class ScopedLineConsole {
public:
    explicit ScopedLineConsole(LineConsole& console);
    ~ScopedLineConsole();
    ScopedLineConsole(const ScopedLineConsole&) = delete;
    ScopedLineConsole& operator=(const ScopedLineConsole&) = delete;

private:
    LineConsole* previous_;
};
#endif

// Text from bytes that should be UTF-8: each malformed sequence becomes
// U+FFFD (maximal-subpart rule), so the result is always valid UTF-8.
std::string decodeUtf8Lossy(std::string_view bytes);

// Writes the prompt and a line feed straight to the console (not through the
// logger), then reads one line. The line feed is not kept, nor one carriage
// return just before it; a last line without a line feed is returned as read.
// Returns none at end of input with nothing read. A read error raises
// IllegalStateException. Blocks the calling thread.
std::optional<std::string> readLine(std::string_view prompt);

// A closing pause: shows the prompt and waits for Enter. End of input and read
// errors pass, so piped or closed input never blocks or fails here. Only an
// attended console waits: on the standard one, input and output must both be
// a terminal and the run in its foreground, asked anew at each pause, so a
// run whose output goes to a file or a pipe, or that runs in the background,
// ends at once (the prompt still goes out with the output). A run put in the
// background while it waits passes the pause instead of stopping for input.
void pauseForEnter(std::string_view prompt);

}  // namespace ziredoro::cli
