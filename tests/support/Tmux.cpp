#include "support/Tmux.h"

#include <locale.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <system_error>
#include <stdexcept>
#include <thread>

#include "support/RunProcess.h"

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

}  // namespace

TmuxTerminal::TmuxTerminal(int columns, int rows, const std::string& scriptPath) : socketFolder_(socketPlace()) {
    // The shell stays after the script, so its screen can still be read. The
    // status line is off before the session starts, so the script never
    // sees its terminal change size.
    if (!tmux({"start-server", ";", "set-option", "-g", "status", "off", ";", "new-session", "-d", "-x",
               std::to_string(columns), "-y", std::to_string(rows), "sh '" + scriptPath + "'; exec sleep 3600"})) {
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

std::vector<std::string> TmuxTerminal::screen() const {
    return tmux({"capture-pane", "-p"}).value_or(std::vector<std::string>{});
}

std::vector<std::string> TmuxTerminal::transcript() const { return joinedLines(true); }

std::vector<std::string> TmuxTerminal::visibleLines() const { return joinedLines(false); }

std::vector<std::string> TmuxTerminal::joinedLines(bool scrolledOff) const {
    std::vector<std::string> arguments = {"capture-pane", "-p", "-J"};
    if (scrolledOff) arguments.insert(arguments.end(), {"-S", "-"});
    std::vector<std::string> lines = tmux(arguments).value_or(std::vector<std::string>{});
    // Joining keeps the blanks at the ends of lines.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool TmuxTerminal::typeLine(const std::string& text) const {
    return tmux({"send-keys", "-l", text}).has_value() && pressKey("Enter");
}

bool TmuxTerminal::pressKey(const std::string& key) const { return tmux({"send-keys", key}).has_value(); }

namespace {

// Reads `read` again and again until one of its lines is exactly `marker`,
// then answers those lines; none when `limit` passed first.
std::optional<std::vector<std::string>> waitForMarker(const std::function<std::vector<std::string>()>& read,
                                                      const std::string& marker, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::string> lines = read();
        if (std::find(lines.begin(), lines.end(), marker) != lines.end()) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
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

std::optional<std::vector<std::string>> TmuxTerminal::waitForRow(const std::string& marker,
                                                                 std::chrono::seconds limit) const {
    return waitForMarker([this] { return screen(); }, marker, limit);
}

std::optional<std::vector<std::string>> TmuxTerminal::waitForLine(const std::string& marker,
                                                                  std::chrono::seconds limit) const {
    return waitForMarker([this] { return visibleLines(); }, marker, limit);
}

}  // namespace ziredoro::test
