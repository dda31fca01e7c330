#pragma once

// Capture of what the logger writes, for tests of code that logs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/Log.h"
#include "log/LogTesting.h"

namespace ziredoro::test {

// Collects every write of the logger for the life of the object. It starts
// from a clean logger (no live block, no mode keys but `modes`) whose output
// is a terminal `width` columns wide (none: the output is not a terminal)
// and `height` rows high (none: the terminal does not tell), and puts the
// logger back to its defaults when it goes.
class LogCapture {
public:
    explicit LogCapture(const std::vector<std::string>& modes = {}, std::optional<int> width = std::nullopt,
                        std::optional<int> height = std::nullopt) {
        auto& sink = log::DefaultLoggerObject::instance();
        log::LogTestAccess::setWriter([this](std::string_view s) {
            text.append(s);
            writes.emplace_back(s);
        });
        log::LogTestAccess::setConsoleQuery([width, height] {
            return log::ConsoleInfo{width.has_value(), width, width ? height : std::nullopt};
        });
        sink.endBlock();
        log::LogTestAccess::clearModes();
        for (const std::string& mode : modes) log::Log::instance().addMode(mode);
    }
    ~LogCapture() {
        auto& sink = log::DefaultLoggerObject::instance();
        log::LogTestAccess::setWriter({});
        log::LogTestAccess::setConsoleQuery({});
        sink.endBlock();
        log::LogTestAccess::clearModes();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each write without its line end.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (std::string line : writes) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            out.push_back(std::move(line));
        }
        return out;
    }

    std::string text;                 // every byte written, in order
    std::vector<std::string> writes;  // each write as it came
};

}  // namespace ziredoro::test
