/*
 * Parses command-line words into values for each entry, with nested subcommands and generated
 * usage text. A CommandLine owns its entries, which are options and positional arguments, and
 * holds pointers to its subcommands. ParseResult keeps one Words per entry at the same index, so
 * an entry's index works as its handle. parseWords walks the words, stores option values and fills
 * positional arguments in order. When it reaches a subcommand's name, it hands the remaining words
 * to that subcommand and runs it; errors and help both end the parse by throwing ArgParserExit
 * with the usage text.
 */
#include "cli/ArgParser.h"

#include <limits>
#include <stdexcept>

namespace ziredoro::cli {

namespace {

constexpr const char* FULL_PREFIX = "--";
constexpr const char* SHORT_PREFIX = "-";

// rfind starting at position 0 can only match at the start, so this tests for a prefix.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The help option every parser has, after its own options.
const detail::Entry& helpOption() {
    // Built once and shared, but never added to entries_, so findOption never returns it and a
    // parser's own option with the same name is found first.
    static const detail::Entry help = [] {
        detail::Entry e;
        e.isOption = true;
        e.fullName = "help";
        e.shortName = "h";
        e.description = "Usage info";
        e.type = flagArgType();
        return e;
    }();
    return help;
}

// For example, --size with short name s, default 4 and description Tile size gives "    --size, -s
// [4] -> Tile size " followed by the type's description.
std::string optionUsageLine(const detail::Entry& e) {
    std::string out = "    " + std::string(FULL_PREFIX) + e.fullName;
    if (e.shortName) out += ", " + std::string(SHORT_PREFIX) + *e.shortName;
    if (e.defaultText) out += " [" + *e.defaultText + "]";
    out += " -> " + e.description;
    out += " " + e.type->description() + "\n";
    return out;
}

}  // namespace

// Accepts only an optional sign followed by at least one digit, with no spaces; "" and "+" give
// none.
std::optional<int32_t> parseInt32(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    // Accumulate as a negative number: its range holds the extra value of INT32_MIN.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 - (c - '0');
        // Checked after every digit, so the int64 never overflows. "-2147483648" stops exactly at
        // the minimum and passes; "2147483648" reaches the same value and is refused below because
        // it has no minus sign.
        if (value < std::numeric_limits<int32_t>::min()) return std::nullopt;
    }
    if (!negative) {
        if (value < -static_cast<int64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
        value = -value;
    }
    return static_cast<int32_t>(value);
}

// For example, {a, b} gives "[a, b]" and an empty list gives "[]".
std::string listText(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    out += "]";
    return out;
}

int32_t IntArgType::convert(const std::string& value, const std::string& name) const {
    if (auto v = parseInt32(value)) return *v;
    throw ParsingException("Option " + name + " is expected to be integer number. " + common::util::shownName(value) +
                           " is provided.");
}

// Each type getter hands out one shared instance, made on its first call.
std::shared_ptr<const StringArgType> stringArgType() {
    static const auto t = std::make_shared<const StringArgType>();
    return t;
}

std::shared_ptr<const IntArgType> intArgType() {
    static const auto t = std::make_shared<const IntArgType>();
    return t;
}

std::shared_ptr<const Flag> flagArgType() {
    static const auto t = std::make_shared<const Flag>();
    return t;
}

CommandLine::CommandLine(std::string name) : name_(std::move(name)), path_{name_} {}

std::size_t CommandLine::addEntry(detail::Entry e) {
    entries_.push_back(std::move(e));
    return entries_.size() - 1;
}

void CommandLine::addSubcommand(Subcommand& subcommand) {
    // The child's path is copied from the parent at this moment, so a grandchild attached before
    // its parent is attached keeps a path without the upper names.
    subcommand.path_ = path_;
    subcommand.path_.push_back(subcommand.name());
    // Only a pointer is kept, so the subcommand must outlive this command line.
    subcommands_.push_back(&subcommand);
}

std::string CommandLine::makeUsage() const {
    std::string out = "Usage: ";
    for (std::size_t i = 0; i < path_.size(); ++i) {
        if (i > 0) out += " ";
        out += path_[i];
    }
    out += " options_list\n";
    if (!subcommands_.empty()) {
        out += "Subcommands: \n";
        for (const Subcommand* s : subcommands_) out += "    " + s->name() + " - " + s->description() + "\n";
        out += "\n";
    }
    bool anyArgument = false;
    for (const detail::Entry& e : entries_) anyArgument = anyArgument || !e.isOption;
    if (anyArgument) {
        out += "Arguments: \n";
        for (const detail::Entry& e : entries_) {
            if (e.isOption) continue;
            out += "    " + e.fullName;
            if (e.defaultText) out += " [" + *e.defaultText + "]";
            out += " -> " + e.description;
            // Every argument here is required, so " (optional)" never shows.
            out += " " + e.type->description() + "\n";
        }
    }
    out += "Options: \n";
    for (const detail::Entry& e : entries_) {
        if (e.isOption) out += optionUsageLine(e);
    }
    out += optionUsageLine(helpOption());
    return out;
}

// Errors exit with ARG_PARSER_ERROR_STATUS and help exits with 0; both carry the usage text.
void CommandLine::fail(const std::string& message) const {
    throw ArgParserExit(ARG_PARSER_ERROR_STATUS, message + "\n" + makeUsage() + "\n");
}

void CommandLine::help() const { throw ArgParserExit(0, makeUsage() + "\n"); }

ParseResult::ParseResult(const CommandLine& line) : line_(&line) {
    words_.reserve(line.entries_.size());
    // One Words per entry, in entry order, so entry index k reads words_[k].
    for (const detail::Entry& e : line.entries_) words_.push_back(e.makeWords());
}

const detail::Words& ParseResult::untypedWordsOf(const CommandLine* owner, std::size_t index) const {
    // Refuses a handle whose owner is another CommandLine, because its index would point at an
    // unrelated entry here.
    if (owner != line_ || index >= words_.size()) {
        throw std::logic_error("A handle read from the parse result of another command line");
    }
    return *words_[index];
}

// The state of one parse: the result being filled, and the first argument
// that may still take a positional word.
struct CommandLine::Parsing {
    const CommandLine& line;
    ParseResult result;
    std::size_t nextArgument = 0;

    explicit Parsing(const CommandLine& commandLine) : line(commandLine), result(commandLine) {}

    // Positional words fill arguments in declaration order, and nextArgument only moves forward
    // past options and single-valued arguments already set. A oneOrMore argument takes every later
    // word: with A then B (oneOrMore), words x y z give A = x and B = y, z, and an argument
    // declared after B is never filled.
    bool offerToArgument(const std::string& word) {
        while (nextArgument < line.entries_.size()) {
            const detail::Entry& e = line.entries_[nextArgument];
            detail::Words& given = *result.words_[nextArgument];
            if (e.isOption || (!e.oneOrMore && !given.empty())) {
                ++nextArgument;
                continue;
            }
            given.add(word, e.fullName);
            return true;
        }
        return false;
    }

    void store(const detail::Entry& e, const std::string& word) {
        // The index comes from the entry's address in entries_, so e must be an element of this
        // line, as findOption's results are.
        detail::Words& given = *result.words_[static_cast<std::size_t>(&e - line.entries_.data())];
        if (!given.empty()) line.fail("Try to provide more than one value for " + e.fullName + ".");
        given.add(word, e.fullName);
    }
};

ParseResult CommandLine::parse(const std::vector<std::string>& words) const { return parseWords(words, 0); }

bool CommandLine::isHelp(const std::string& word) {
    const detail::Entry& help = helpOption();
    return word == std::string(FULL_PREFIX) + help.fullName || word == std::string(SHORT_PREFIX) + *help.shortName;
}

const detail::Entry* CommandLine::findOption(const std::string& word) const {
    if (startsWith(word, FULL_PREFIX)) {
        const std::string name = word.substr(2);
        for (const detail::Entry& e : entries_)
            if (e.isOption && e.fullName == name) return &e;
        return nullptr;
    }
    const std::string name = word.substr(1);
    for (const detail::Entry& e : entries_)
        if (e.isOption && e.shortName && *e.shortName == name) return &e;
    return nullptr;
}

ParseResult CommandLine::parseWords(const std::vector<std::string>& words, std::size_t from) const {
    Parsing parsing(*this);
    Subcommand* chosen = nullptr;
    std::size_t rest = 0;
    try {
        for (std::size_t i = from; i < words.size() && !chosen; ++i) {
            const std::string& word = words[i];
            // Subcommand names are checked first, so such a word ends this level's parse even
            // where a positional argument wanted it; an option's value, consumed through ++i, is
            // never matched against them.
            for (Subcommand* s : subcommands_) {
                if (word == s->name()) {
                    chosen = s;
                    rest = i + 1;
                    break;
                }
            }
            if (chosen) break;
            // A word starting with - that matches no option and is not help, such as -5, still
            // goes to a positional argument. It fails as an unknown option only when no argument
            // can take it.
            if (startsWith(word, SHORT_PREFIX)) {
                const detail::Entry* e = findOption(word);
                if (e == nullptr && isHelp(word)) help();
                if (e != nullptr) {
                    if (e->type->hasParameter()) {
                        if (i + 1 >= words.size()) fail("No value for option " + std::string(FULL_PREFIX) + e->fullName);
                        const std::string& value = words[++i];
                        // Help wins even where a value was expected.
                        if (isHelp(value)) help();
                        parsing.store(*e, value);
                    } else {
                        parsing.store(*e, "true");
                    }
                    continue;
                }
                if (!parsing.offerToArgument(word)) fail("Unknown option " + common::util::shownName(word));
                continue;
            }
            if (!parsing.offerToArgument(word)) {
                fail("Too many arguments! Couldn't process argument " + common::util::shownName(word) + "!");
            }
        }
        // Required arguments are checked only when no subcommand took over.
        if (!chosen) {
            for (std::size_t k = 0; k < entries_.size(); ++k) {
                const detail::Entry& e = entries_[k];
                if (!e.isOption && parsing.result.words_[k]->empty())
                    fail("Value for argument " + e.fullName + " should be always provided in command line.");
            }
        }
    } catch (const ParsingException& ex) {
        // A ParsingException raised in the loop ends the parse like any other error, with its
        // message above the usage.
        fail(ex.message().value_or(""));
    }
    // The subcommand parses only the words after its name and runs with that result. After that,
    // this level's result is returned, holding only what came before the name.
    if (chosen) chosen->execute(chosen->parseWords(words, rest));
    return std::move(parsing.result);
}

}  // namespace ziredoro::cli
