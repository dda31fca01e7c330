#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/ReadLine.h"
#include "log/Log.h"
#include "log/LogTesting.h"

namespace ziredoro::test {

// A console for the questions: reads its answers from a fixed byte script and
// records every prompt, and every log line, in one transcript. Installed for
// its lifetime. The log writes as to a pipe: plain lines.
class ScriptedConsole final : public cli::LineConsole {
public:
    explicit ScriptedConsole(std::string input, bool errorAtEnd = false)
        : input_(std::move(input)), errorAtEnd_(errorAtEnd), scope_(*this) {
        auto& sink = log::DefaultLoggerObject::instance();
        log::LogTestAccess::setWriter([this](std::string_view line) { written.append(line); });
        log::LogTestAccess::setConsoleQuery([] { return log::ConsoleInfo{}; });
        sink.endBlock();
    }
    ~ScriptedConsole() override {
        auto& sink = log::DefaultLoggerObject::instance();
        log::LogTestAccess::setWriter({});
        log::LogTestAccess::setConsoleQuery({});
        sink.endBlock();
    }

    void write(std::string_view bytes) override { written.append(bytes); }
    int readByte() override {
        if (onRead) onRead();
        ++reads;
        if (position_ < input_.size()) return static_cast<unsigned char>(input_[position_++]);
        return errorAtEnd_ ? READ_ERROR : END_OF_INPUT;
    }
    bool exhausted() const { return position_ >= input_.size(); }

    std::string written;            // prompts and log lines, in order
    std::function<void()> onRead;   // runs before each byte is read
    int reads = 0;

private:
    std::string input_;
    std::size_t position_ = 0;
    bool errorAtEnd_;
    cli::ScopedLineConsole scope_;
};

}  // namespace ziredoro::test
