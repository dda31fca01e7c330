#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exceptions/Exception.h"
#include "common/util/ShownText.h"

namespace ziredoro::cli {

// A value that the parser refuses; the message is shown to the user as it is.
ZIREDORO_EXCEPTION(ParsingException, ::ziredoro::Exception);

// The parse ended without a subcommand run: help was asked for (status 0) or
// the command line is wrong (status 127). `output` is the text to print on
// standard output (usage, or the error and the usage).
class ArgParserExit : public ::ziredoro::Exception {
public:
    ArgParserExit(int status, std::string output)
        : Exception(std::nullopt), status_(status), output_(std::move(output)) {}
    int status() const noexcept { return status_; }
    const std::string& output() const noexcept { return output_; }
    const char* className() const noexcept override { return "ArgParserExit"; }

private:
    int status_;
    std::string output_;
};

inline constexpr int ARG_PARSER_ERROR_STATUS = 127;

// ---- Argument types ------------------------------------------------------

class ArgTypeBase {
public:
    virtual ~ArgTypeBase() = default;
    // Whether the option takes the next word as its value.
    virtual bool hasParameter() const = 0;
    // Shown after the description in the usage.
    virtual std::string description() const = 0;
};

template <class T>
class ArgType : public ArgTypeBase {
public:
    using ValueType = T;
    // Converts one word for the option or argument `name`. A refused word
    // raises ParsingException; any other exception passes through the parser.
    virtual T convert(const std::string& value, const std::string& name) const = 0;
};

class StringArgType final : public ArgType<std::string> {
public:
    bool hasParameter() const override { return true; }
    std::string description() const override { return "{ String }"; }
    std::string convert(const std::string& value, const std::string&) const override { return value; }
};

class IntArgType final : public ArgType<int32_t> {
public:
    bool hasParameter() const override { return true; }
    std::string description() const override { return "{ Int }"; }
    int32_t convert(const std::string& value, const std::string& name) const override;
};

// A switch: takes no word; given means true.
class Flag final : public ArgType<bool> {
public:
    bool hasParameter() const override { return false; }
    std::string description() const override { return ""; }
    bool convert(const std::string&, const std::string&) const override { return true; }
};

// "+12", "-3", "7": an optional sign and ASCII digits that fit 32 bits.
std::optional<int32_t> parseInt32(const std::string& text);

// The list form of texts: "[a, b, c]".
std::string listText(const std::vector<std::string>& items);

// One of a fixed list of values, shown in list order.
template <class T>
class ChoiceArgType : public ArgType<T> {
public:
    using ToVariant = std::function<T(const std::string&)>;
    using ToText = std::function<std::string(const T&)>;

    ChoiceArgType(std::vector<T> choices, ToVariant toVariant, ToText toText)
        : choices_(std::move(choices)), toVariant_(std::move(toVariant)), toText_(std::move(toText)) {}

    bool hasParameter() const override { return true; }
    std::string description() const override { return "{ Value should be one of " + choicesText() + " }"; }

    T convert(const std::string& value, const std::string& name) const override {
        try {
            return toVariant_(value);
        } catch (const std::exception&) {
            throw ParsingException("Option " + name + " is expected to be one of " + choicesText() + ". " +
                                   common::util::shownName(value) + " is provided.");
        }
    }

    const std::vector<T>& choices() const { return choices_; }
    std::string choicesText() const {
        std::vector<std::string> shown;
        shown.reserve(choices_.size());
        for (const T& c : choices_) shown.push_back(toText_(c));
        return listText(shown);
    }

private:
    std::vector<T> choices_;
    ToVariant toVariant_;
    ToText toText_;
};

// Shared instances of the plain types.
std::shared_ptr<const StringArgType> stringArgType();
std::shared_ptr<const IntArgType> intArgType();
std::shared_ptr<const Flag> flagArgType();

// A default value with the text the usage shows for it.
template <class T>
struct DefaultValue {
    T value;
    std::string text;
};

inline DefaultValue<bool> defaultFalse() { return {false, "false"}; }

// ---- Command lines -------------------------------------------------------

class CommandLine;
class ParseResult;

// An argument type: a class derived from ArgType<T> (its ValueType is T).
template <class TypeT>
concept ArgTypeClass = std::derived_from<TypeT, ArgType<typename TypeT::ValueType>>;

namespace detail {

// The words one parse gave to one declaration, converted by its type.
class Words {
public:
    virtual ~Words() = default;
    // Converts `word` for the declaration named `name` and keeps it.
    virtual void add(const std::string& word, const std::string& name) = 0;
    virtual bool empty() const = 0;
};

// The words of a declaration whose type converts to T, and its default.
template <class T>
class TypedWords final : public Words {
public:
    TypedWords(std::shared_ptr<const ArgType<T>> type, std::optional<T> fallback)
        : fallback(std::move(fallback)), type_(std::move(type)) {}
    void add(const std::string& word, const std::string& name) override {
        items.push_back(type_->convert(word, name));
    }
    bool empty() const override { return items.empty(); }

    std::vector<T> items;
    const std::optional<T> fallback;

private:
    std::shared_ptr<const ArgType<T>> type_;
};

// One declared option or argument. Declarations never change once made;
// what a parse finds for them lives in its ParseResult.
struct Entry {
    bool isOption = true;
    std::string fullName;
    std::optional<std::string> shortName;
    std::string description;
    std::shared_ptr<const ArgTypeBase> type;
    bool oneOrMore = false;
    std::optional<std::string> defaultText;
    // An empty TypedWords<T> for one parse, T being the declaration's value type.
    std::function<std::shared_ptr<Words>()> makeWords;
};

template <class T>
std::function<std::shared_ptr<Words>()> wordsMaker(std::shared_ptr<const ArgType<T>> type,
                                                   std::optional<T> fallback = std::nullopt) {
    return [type = std::move(type), fallback = std::move(fallback)]() -> std::shared_ptr<Words> {
        return std::make_shared<TypedWords<T>>(type, fallback);
    };
}

}  // namespace detail

// Handles: what a declaration gives back, to read its values from a
// ParseResult of the same command line. A default-made handle belongs to no
// command line (a place to assign the declaration's handle to).

// An option: given at most once, else its default, else none.
template <class T>
class Option {
public:
    Option() = default;

private:
    friend class CommandLine;
    friend class ParseResult;
    Option(const CommandLine* owner, std::size_t index) : owner_(owner), index_(index) {}
    const CommandLine* owner_ = nullptr;
    std::size_t index_ = 0;
};

// A required argument that takes one word.
template <class T>
class Argument {
public:
    Argument() = default;

private:
    friend class CommandLine;
    friend class ParseResult;
    Argument(const CommandLine* owner, std::size_t index) : owner_(owner), index_(index) {}
    const CommandLine* owner_ = nullptr;
    std::size_t index_ = 0;
};

// A required argument that takes every remaining positional word (one or more).
template <class T>
class ArgumentList {
public:
    ArgumentList() = default;

private:
    friend class CommandLine;
    friend class ParseResult;
    ArgumentList(const CommandLine* owner, std::size_t index) : owner_(owner), index_(index) {}
    const CommandLine* owner_ = nullptr;
    std::size_t index_ = 0;
};

// What one parse found: the converted words of each declaration of one
// command line. Read it through that command line's handles: the handle's
// type fixes the value's type, so a wrong type does not compile. A handle of
// another command line is a programming error (std::logic_error).
class ParseResult {
public:
    // The option's word, else its default, else none.
    template <class T>
    std::optional<T> value(const Option<T>& option) const {
        const detail::TypedWords<T>& words = wordsOf<T>(option.owner_, option.index_);
        if (!words.items.empty()) return words.items.front();
        return words.fallback;
    }
    // Whether the option was written on the command line.
    template <class T>
    bool given(const Option<T>& option) const {
        return !wordsOf<T>(option.owner_, option.index_).items.empty();
    }
    // The argument's converted word (always there after a successful parse).
    template <class T>
    T value(const Argument<T>& argument) const {
        return wordsOf<T>(argument.owner_, argument.index_).items.at(0);
    }
    template <class T>
    std::vector<T> values(const ArgumentList<T>& arguments) const {
        return wordsOf<T>(arguments.owner_, arguments.index_).items;
    }

private:
    friend class CommandLine;
    explicit ParseResult(const CommandLine& line);

    const detail::Words& untypedWordsOf(const CommandLine* owner, std::size_t index) const;
    // Sound because a handle of T is only ever made for a declaration whose
    // words are TypedWords<T> (CommandLine makes both from one ArgType<T>).
    template <class T>
    const detail::TypedWords<T>& wordsOf(const CommandLine* owner, std::size_t index) const {
        return static_cast<const detail::TypedWords<T>&>(untypedWordsOf(owner, index));
    }

    const CommandLine* line_;
    std::vector<std::shared_ptr<detail::Words>> words_;  // by declaration, in declaration order
};

class Subcommand;

// A parser: the main one (with subcommands) or a subcommand. Options and
// arguments are kept in declaration order, which is also their usage order;
// every parser also has the help option, shown and matched after them.
class CommandLine {
public:
    explicit CommandLine(std::string name);
    virtual ~CommandLine() = default;
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    const std::string& name() const { return name_; }

    // The usage text (without the line break that follows it when printed).
    std::string makeUsage() const;

    // Parses the words into this command line's result. With subcommands, a
    // word equal to a subcommand's name hands every later word to it; its
    // own result is made and its execute() runs with it before this returns.
    // Throws ArgParserExit for help and for errors; exceptions of conversions
    // other than ParsingException pass through.
    ParseResult parse(const std::vector<std::string>& words) const;

protected:
    // Declarations: made by the command line itself, in its constructor, so no
    // one else adds to them; their order is the usage order.
    template <ArgTypeClass TypeT>
    Option<typename TypeT::ValueType> option(
        std::shared_ptr<const TypeT> type, std::string fullName, std::optional<std::string> shortName,
        std::string description, std::optional<DefaultValue<typename TypeT::ValueType>> defaultValue = std::nullopt) {
        using T = typename TypeT::ValueType;
        detail::Entry e;
        e.isOption = true;
        e.fullName = std::move(fullName);
        e.shortName = std::move(shortName);
        e.description = std::move(description);
        std::optional<T> fallback;
        if (defaultValue) {
            fallback = std::move(defaultValue->value);
            e.defaultText = std::move(defaultValue->text);
        }
        e.makeWords = detail::wordsMaker<T>(type, std::move(fallback));
        e.type = std::move(type);
        return Option<T>(this, addEntry(std::move(e)));
    }

    template <ArgTypeClass TypeT, class T = typename TypeT::ValueType>
    Argument<T> argument(std::shared_ptr<const TypeT> type, std::string name, std::string description) {
        return Argument<T>(this, addArgument(std::move(type), std::move(name), std::move(description), false));
    }

    template <ArgTypeClass TypeT, class T = typename TypeT::ValueType>
    ArgumentList<T> arguments(std::shared_ptr<const TypeT> type, std::string name, std::string description) {
        return ArgumentList<T>(this, addArgument(std::move(type), std::move(name), std::move(description), true));
    }

    void addSubcommand(Subcommand& subcommand);

private:
    friend class ParseResult;
    struct Parsing;

    template <ArgTypeClass TypeT>
    std::size_t addArgument(std::shared_ptr<const TypeT> type, std::string name, std::string description,
                            bool oneOrMore) {
        detail::Entry e;
        e.isOption = false;
        e.fullName = std::move(name);
        e.description = std::move(description);
        e.oneOrMore = oneOrMore;
        e.makeWords = detail::wordsMaker<typename TypeT::ValueType>(type);
        e.type = std::move(type);
        return addEntry(std::move(e));
    }

    std::size_t addEntry(detail::Entry e);
    ParseResult parseWords(const std::vector<std::string>& words, std::size_t from) const;
    [[noreturn]] void fail(const std::string& message) const;
    [[noreturn]] void help() const;
    static bool isHelp(const std::string& word);
    const detail::Entry* findOption(const std::string& word) const;

    std::string name_;
    std::vector<detail::Entry> entries_;
    std::vector<Subcommand*> subcommands_;
    std::vector<std::string> path_;  // words that name this parser in the usage
};

// A subcommand: a command line with a description and a handler.
class Subcommand : public CommandLine {
public:
    Subcommand(std::string name, std::string description)
        : CommandLine(std::move(name)), description_(std::move(description)) {}
    const std::string& description() const { return description_; }
    // Runs once, after the subcommand's words were parsed and found complete,
    // with what they gave.
    virtual void execute(const ParseResult& values) = 0;

private:
    std::string description_;
};

// The main parser: a name and subcommands, no options of its own but help.
class ArgParser : public CommandLine {
public:
    explicit ArgParser(std::string programName) : CommandLine(std::move(programName)) {}
    void subcommands(std::initializer_list<Subcommand*> list) {
        for (Subcommand* s : list) addSubcommand(*s);
    }
};

}  // namespace ziredoro::cli
