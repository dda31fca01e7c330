#include "support/Tmux.h"

#include <locale.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <stdexcept>
#include <thread>

#include "support/RunProcess.h"
#include "support/Shell.h"

namespace ziredoro::test {

namespace {

// Where the terminal's own folder goes: below TMPDIR, unless the server's
// socket (<folder>/tmux-<uid>/terminal) would have a longer path there than
// a socket's address holds; then below /tmp.
std::filesystem::path socketPlace() {
    std::error_code error;
    const std::filesystem::path tmpdir = std::filesystem::canonical(std::filesystem::temp_directory_path(error), error);
    if (error) return "/tmp";
    const std::size_t socketPath = tmpdir.string().size() + std::string("/rododiru-test-XXXXXX/tmux-").size() +
                                   std::to_string(::getuid()).size() + std::string("/terminal").size();
    return socketPath < sizeof(sockaddr_un{}.sun_path) ? tmpdir : std::filesystem::path("/tmp");
}

// The pane's title once the script has ended. The shell that ran it sets
// the title by an escape sequence written after everything the script
// wrote, and tmux reads the two in turn: a read that finds the title finds
// all the script ever showed. (A pane kept after its shell died, tmux's
// remain-on-exit, can lose the shell's last lines.)
const std::string SCRIPT_ENDED = "rododiru-test-script-ended";

}  // namespace

TmuxTerminal::TmuxTerminal(int columns, int rows, const std::string& scriptPath) : socketFolder_(socketPlace()) {
    // The shell stays after the script, so its screen can still be read; the
    // title changes then and nothing shows. Should that shell itself end (it
    // could not read its command line), the pane is kept all the same, dead,
    // with what that shell said (tmux's remain-on-exit, without the line it
    // would add to the screen). The status line is off before the session
    // starts, so the script never sees its terminal change size.
    if (!tmux({"start-server", ";", "set-option", "-g", "status", "off", ";", "set-option", "-g", "remain-on-exit",
               "on", ";", "set-option", "-g", "remain-on-exit-format", "", ";", "new-session", "-d", "-x",
               std::to_string(columns), "-y", std::to_string(rows),
               "sh " + shellQuoted(scriptPath) + "; printf '\\033]2;%s\\033\\\\' " + SCRIPT_ENDED +
                   "; exec sleep 3600"})) {
        throw std::runtime_error("tmux could not start a session");
    }
}

// The socket goes with its folder.
TmuxTerminal::~TmuxTerminal() { tmux({"kill-server"}); }

std::optional<std::vector<std::string>> TmuxTerminal::tmux(const std::vector<std::string>& arguments) const {
    // Through the shell, so tmux is found on PATH; its own config files and
    // an enclosing session (when the tests run inside one) play no part.
    ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", "exec tmux -L terminal -f /dev/null \"$@\"", "sh"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    // Its server reads UTF-8 and measures characters only under a UTF-8
    // locale; C.UTF-8 is there on every Debian system. Its socket goes below
    // this terminal's own folder, not the system's /tmp.
    options.environment = {{"TMUX", std::nullopt}, {"LC_ALL", "C.UTF-8"}, {"TMUX_TMPDIR", socketFolder_.path()}};
    options.timeout = std::chrono::seconds(60);
    try {
        const ProcessResult result = runProcess(options);
        if (result.exitStatus != 0) return std::nullopt;
        return splitLines(result.out);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

TmuxTerminal::Reading TmuxTerminal::read(const std::vector<std::string>& capture) const {
    // Whether the pane is dead and its title are asked first: when they say
    // the script ended, the capture that follows in the same call holds all
    // the script ever showed.
    std::vector<std::string> arguments = {"display-message", "-p", "#{pane_dead} #{pane_title}", ";"};
    arguments.insert(arguments.end(), capture.begin(), capture.end());
    const std::optional<std::vector<std::string>> out = tmux(arguments);
    if (!out || out->empty()) {
        // The session gone (tmux's server ended) ends the script too; a call
        // that failed otherwise is only a read that gave nothing.
        return {!tmux({"has-session"}), {}};
    }
    const bool ended = out->front() == "0 " + SCRIPT_ENDED || out->front().starts_with("1 ");
    return {ended, std::vector<std::string>(out->begin() + 1, out->end())};
}

namespace {

const std::vector<std::string> SCREEN = {"capture-pane", "-p"};
const std::vector<std::string> VISIBLE_LINES = {"capture-pane", "-p", "-J"};
const std::vector<std::string> ALL_LINES = {"capture-pane", "-p", "-J", "-S", "-"};

// Joining keeps the blanks at the ends of lines.
std::vector<std::string> trimmed(std::vector<std::string> lines) {
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

std::vector<std::string> TmuxTerminal::screen() const { return read(SCREEN).lines; }

std::vector<std::string> TmuxTerminal::transcript() const { return trimmed(read(ALL_LINES).lines); }

std::vector<std::string> TmuxTerminal::visibleLines() const { return trimmed(read(VISIBLE_LINES).lines); }

bool TmuxTerminal::typeLine(const std::string& text) const {
    return tmux({"send-keys", "-l", text}).has_value() && pressKey("Enter");
}

bool TmuxTerminal::pressKey(const std::string& key) const { return tmux({"send-keys", key}).has_value(); }

namespace {

// Reads `read` again and again, at least once, until one of its lines is
// exactly `marker`, then answers those lines; none once the script has ended
// without showing it (nothing will come any more), or when `limit` passed
// first. `why`, when given, is set to which of these it was.
template <typename Read>
std::optional<std::vector<std::string>> waitForMarker(const Read& read, const std::string& marker,
                                                      std::chrono::seconds limit, TmuxTerminal::WaitEnd* why) {
    using WaitEnd = TmuxTerminal::WaitEnd;
    const auto end = [why](WaitEnd what) {
        if (why) *why = what;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto [ended, lines] = read();
        if (std::find(lines.begin(), lines.end(), marker) != lines.end()) {
            end(WaitEnd::Shown);
            return lines;
        }
        if (ended) {
            end(WaitEnd::ScriptEnded);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            end(WaitEnd::LimitPassed);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::vector<std::string> wrappedRows(const std::string& line, std::size_t columns) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{}) throw std::runtime_error("the locale C.UTF-8 is missing");
    const locale_t previous = ::uselocale(utf8);
    std::vector<std::string> rows(1);
    std::size_t cells = 0;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < line.size();) {
        wchar_t character = 0;
        std::size_t length = std::mbrtowc(&character, line.data() + i, line.size() - i, &state);
        std::size_t width = 1;
        if (length == 0 || length > line.size() - i) {
            length = 1;  // a byte that starts no character, shown as one cell
            state = std::mbstate_t{};
        } else {
            width = static_cast<std::size_t>(std::max(0, ::wcwidth(character)));
        }
        if (cells + width > columns) {
            rows.emplace_back();
            cells = 0;
        }
        rows.back() += line.substr(i, length);
        cells += width;
        i += length;
    }
    ::uselocale(previous);
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

std::optional<std::vector<std::string>> TmuxTerminal::waitForRow(const std::string& marker, std::chrono::seconds limit,
                                                                 WaitEnd* why) const {
    return waitForMarker([this] { return read(SCREEN); }, marker, limit, why);
}

std::optional<std::vector<std::string>> TmuxTerminal::waitForLine(const std::string& marker,
                                                                  std::chrono::seconds limit, WaitEnd* why) const {
    return waitForMarker(
        [this] {
            Reading reading = read(VISIBLE_LINES);
            reading.lines = trimmed(std::move(reading.lines));
            return reading;
        },
        marker, limit, why);
}

bool TmuxTerminal::waitForEnd(std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!read(SCREEN).ended) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace ziredoro::test
