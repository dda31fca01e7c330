#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/ReadLine.h"
#include "log/Log.h"

namespace ziredoro::test {

// A console for the questions: reads its answers from a fixed byte script and
// records every prompt, and every log line, in one transcript. Installed for
// its lifetime. Log lines are recorded without the cursor-save escape.
class ScriptedConsole final : public cli::LineConsole {
public:
    explicit ScriptedConsole(std::string input, bool errorAtEnd = false)
        : input_(std::move(input)), errorAtEnd_(errorAtEnd), scope_(*this) {
        auto& sink = log::DefaultLoggerObject::instance();
        sink.setWriter([this](std::string_view line) {
            if (line.substr(0, 2) == "\x1b" "7") line.remove_prefix(2);
            written.append(line);
        });
        sink.resetLastLength();
    }
    ~ScriptedConsole() override {
        auto& sink = log::DefaultLoggerObject::instance();
        sink.setWriter({});
        sink.resetLastLength();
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
