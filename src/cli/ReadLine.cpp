#include "cli/ReadLine.h"

#include <atomic>
#include <mutex>

#include "cli/IllegalStateException.h"
#include "platform/Console.h"
#include "platform/StandardInput.h"

namespace ziredoro::cli {

namespace {

class StandardLineConsole final : public LineConsole {
public:
    void write(std::string_view bytes) override { platform::writeStdout(bytes); }
    int readByte() override {
        const int b = platform::readStdinByte();
        if (b == platform::STDIN_END_OF_INPUT) return END_OF_INPUT;
        if (b == platform::STDIN_READ_ERROR) return READ_ERROR;
        return b;
    }
    // Decided at each pause, not once: a job can be moved between the
    // background and the foreground while it runs.
    bool attended() override {
        return platform::stdinIsTerminal() && platform::stdoutIsTerminal() && platform::inTerminalForeground();
    }
};

StandardLineConsole& standardConsole() {
    static StandardLineConsole console;
    return console;
}

#ifdef RODODIRU_TEST_SEAMS
std::atomic<LineConsole*> installedConsole{nullptr};
#endif

// One question at a time: a prompt and its answer belong together.
std::mutex& consoleMutex() {
    static std::mutex m;
    return m;
}

void appendReplacement(std::string& out) { out.append("\xEF\xBF\xBD"); }

}  // namespace

LineConsole& lineConsole() {
#ifdef RODODIRU_TEST_SEAMS
    if (LineConsole* installed = installedConsole.load()) return *installed;
#endif
    return standardConsole();
}

#ifdef RODODIRU_TEST_SEAMS
ScopedLineConsole::ScopedLineConsole(LineConsole& console) : previous_(installedConsole.exchange(&console)) {}

ScopedLineConsole::~ScopedLineConsole() { installedConsole.store(previous_); }
#endif

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            appendReplacement(out);
            ++i;
            continue;
        }
        // Longest valid prefix of the sequence; a broken sequence is replaced
        // once, and the byte that broke it starts the next one.
        std::size_t j = 1;
        bool ok = true;
        for (; j <= need; ++j) {
            if (i + j >= n) {
                ok = false;
                break;
            }
            const auto b = static_cast<unsigned char>(bytes[i + j]);
            const unsigned char l = j == 1 ? lo : 0x80;
            const unsigned char h = j == 1 ? hi : 0xBF;
            if (b < l || b > h) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(bytes.substr(i, need + 1));
            i += need + 1;
        } else {
            appendReplacement(out);
            i += j;
        }
    }
    return out;
}

std::optional<std::string> readLine(std::string_view prompt) {
    std::lock_guard lock(consoleMutex());
    LineConsole& console = lineConsole();
    std::string promptLine = decodeUtf8Lossy(prompt);
    promptLine.push_back('\n');
    console.write(promptLine);

    std::string bytes;
    bool sawLineFeed = false;
    for (;;) {
        const int b = console.readByte();
        if (b == LineConsole::READ_ERROR) throw IllegalStateException("Failed to read from standard input");
        if (b == LineConsole::END_OF_INPUT) break;
        if (b == '\n') {
            sawLineFeed = true;
            break;
        }
        bytes.push_back(static_cast<char>(b));
    }
    if (sawLineFeed) {
        if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
        return decodeUtf8Lossy(bytes);
    }
    if (bytes.empty()) return std::nullopt;
    return decodeUtf8Lossy(bytes);
}

void pauseForEnter(std::string_view prompt) {
    LineConsole& console = lineConsole();
    if (!console.attended()) {
        std::lock_guard lock(consoleMutex());
        std::string promptLine = decodeUtf8Lossy(prompt);
        promptLine.push_back('\n');
        console.write(promptLine);
        return;
    }
    try {
        // Put in the background while it waits (Ctrl-Z, then `bg`), the run
        // is no longer attended: its read fails and the pause passes, where
        // the job would otherwise stop until brought back.
        const platform::NoStopForBackgroundRead noStop;
        (void)readLine(prompt);
    } catch (const IllegalStateException&) {
        // A pause only waits; a broken input must not turn the end into a failure.
    }
}

}  // namespace ziredoro::cli
