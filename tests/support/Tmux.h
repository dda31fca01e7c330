#pragma once

// A real terminal for the tests: a detached tmux session on a private
// server, its screen read back as text.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/Files.h"

namespace ziredoro::test {

// Runs one shell script in a fresh terminal of the given size: every row is
// the script's (no status line), and characters are read as UTF-8 with the
// usual widths (two cells for CJK). The session lives on its own server,
// whose socket is in a folder of its own (below TMPDIR, or below /tmp where
// TMPDIR's path is too long for a socket's), and goes, with everything still
// running in it, when the object goes. The script's path may hold any
// character. When the script has ended (or could not be started), the
// screen stays as it left it.
class TmuxTerminal {
public:
    TmuxTerminal(int columns, int rows, const std::string& scriptPath);
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    // The visible rows of the screen, top to bottom, trailing blanks removed
    // (empty when it cannot be read).
    std::vector<std::string> screen() const;

    // Every line the terminal ever kept: those scrolled off the top (oldest
    // first), then the visible ones, a line that wrapped joined into one,
    // trailing blanks removed and blank lines at the end dropped. What a
    // user scrolling back would see.
    std::vector<std::string> transcript() const;
    // The same for the visible rows alone.
    std::vector<std::string> visibleLines() const;

    // What ended a wait.
    enum class WaitEnd {
        Shown,        // the marker was read
        ScriptEnded,  // the script had ended, or could not be started, without showing it
        LimitPassed,  // neither, and the limit had passed
    };

    // Reads the screen again and again until one of its rows is exactly
    // `marker`, then answers that screen; none as soon as the script has
    // ended without showing it, or when `limit` passed first. The screen is
    // read at least once, however short the limit. `why`, when given, is set
    // to what ended the wait.
    std::optional<std::vector<std::string>> waitForRow(const std::string& marker,
                                                       std::chrono::seconds limit = std::chrono::seconds(120),
                                                       WaitEnd* why = nullptr) const;
    // The same for a line of visibleLines(): one that wrapped counts as the
    // whole line, so a line holding a path of any length can be waited for.
    // Answers those lines.
    std::optional<std::vector<std::string>> waitForLine(const std::string& marker,
                                                        std::chrono::seconds limit = std::chrono::seconds(120),
                                                        WaitEnd* why = nullptr) const;

    // Reads the terminal again and again until the script has ended (or
    // could not be started); false when `limit` passed first.
    bool waitForEnd(std::chrono::seconds limit = std::chrono::seconds(120)) const;

    // Types `text` into the terminal as keys, then Enter; false when tmux
    // could not send them.
    bool typeLine(const std::string& text) const;

    // Presses one key by its tmux name ("C-z" for Ctrl-Z, "Enter"); false
    // when tmux could not send it.
    bool pressKey(const std::string& key) const;

private:
    struct Reading {
        bool ended;                      // the script had ended before the lines were read
        std::vector<std::string> lines;  // what `capture` gave
    };
    // Runs the capture-pane command `capture` and says whether the script
    // had ended before it.
    Reading read(const std::vector<std::string>& capture) const;
    // Runs a tmux command on this server: its output lines, none when it failed.
    std::optional<std::vector<std::string>> tmux(const std::vector<std::string>& arguments) const;

    TempDir socketFolder_;  // the server's socket is below it, and no other's
};

// The rows `line` takes in a terminal `columns` wide, as the terminal wraps
// it under the UTF-8 locale its server runs with: each character takes the
// cells wcwidth gives it (a path's "é" one, "🌱" two, whatever its bytes),
// one too wide for what is left of a row starts the next, and blanks at a
// row's end are removed, as screen() gives the rows back. An empty line
// takes one row.
std::vector<std::string> wrappedRows(const std::string& line, std::size_t columns);

}  // namespace ziredoro::test
