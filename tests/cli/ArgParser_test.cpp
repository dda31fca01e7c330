/*
 * Tests the command-line parser through one subcommand, Tool, which declares an option with a
 * value, one with a default, two flags, a required argument and a list. A Fixture registers Tool
 * under a parser named "Prog", and run() parses words and turns an ArgParserExit into its status
 * and first output line. The tests cover the integer reader, values against given-ness, results
 * kept apart from the declarations, compile-time type rules, error and help exits, the usage text
 * and choice conversion.
 */
#include <gtest/gtest.h>

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/ArgParser.h"

using namespace ziredoro::cli;

namespace {

// A small command line with every kind of entry the program uses.
class Tool final : public Subcommand {
public:
    // The handles kept in the fields are the only way to read a ParseResult back. Usage lists
    // arguments and options in this declaration order, with help last. The default's text "7" is
    // what usage shows as "[7]". "maybe" has no default, so it reads as nullopt when absent.
    Tool() : Subcommand("tool", "A tool") {
        name = option(stringArgType(), "name", "n", "A name");
        count = option(intArgType(), "count", std::nullopt, "A count", DefaultValue<int32_t>{7, "7"});
        verbose = option(flagArgType(), "verbose", "v", "Talk", defaultFalse());
        maybe = option(flagArgType(), "maybe", std::nullopt, "No default");
        kind = argument(stringArgType(), "kind", "The kind");
        rest = arguments(stringArgType(), "things", "The things");
    }
    // Counting runs lets the error tests prove that a refused command line never reaches execute;
    // the copied result is what the other tests read values from.
    void execute(const ParseResult& values) override {
        ++executed;
        seen = values;
    }

    Option<std::string> name;
    Option<int32_t> count;
    Option<bool> verbose;
    Option<bool> maybe;
    Argument<std::string> kind;
    ArgumentList<std::string> rest;
    int executed = 0;
    std::optional<ParseResult> seen;  // what execute() was given
};

// The parser keeps a pointer to tool, so both live together here; each case builds a fresh Fixture
// so executed and seen start empty.
struct Fixture {
    ArgParser parser{"Prog"};
    Tool tool;
    Fixture() { parser.subcommands({&tool}); }
};

// Runs the parser; answers the ArgParserExit status and its first output line, or
// status -1 when parsing went through.
std::pair<int, std::string> run(Fixture& f, const std::vector<std::string>& words) {
    // -1 is the sentinel for "no exit thrown"; the tests show help exits with 0 and errors with
    // 127. When the output has no newline, find gives npos and substr keeps the whole text.
    try {
        f.parser.parse(words);
        return {-1, ""};
    } catch (const ArgParserExit& e) {
        return {e.status(), e.output().substr(0, e.output().find('\n'))};
    }
}

}  // namespace

// The reader allows one optional sign and leading zeros and holds to the exact int32 range. It
// refuses an empty text, a bare sign, surrounding spaces, a decimal point and a doubled sign.
TEST(ParseInt32Test, SignsDigitsAndRange) {
    const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
        {"0", 0},           {"+12", 12},          {"-12", -12},          {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt},  {"+", std::nullopt},   {"3x", std::nullopt},
        {" 3", std::nullopt}, {"3 ", std::nullopt}, {"1.0", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseInt32(text), expected) << text;
}

TEST(ArgParserTest, ValuesDefaultsAndGivenFlags) {
    Fixture f;
    // Trace: "--name" takes "-weird", "k" fills kind, and "a" starts rest. "--count 3" sits
    // between the positional words, "b" joins rest, and "-v" sets the flag, so options may appear
    // anywhere.
    EXPECT_EQ(run(f, {"tool", "--name", "-weird", "k", "a", "--count", "3", "b", "-v"}).first, -1);
    EXPECT_EQ(f.tool.executed, 1);
    EXPECT_EQ(f.tool.seen->value(f.tool.name), "-weird");  // a value option takes the next word, whatever it is
    EXPECT_TRUE(f.tool.seen->given(f.tool.name));
    EXPECT_EQ(f.tool.seen->value(f.tool.count), 3);
    EXPECT_EQ(f.tool.seen->value(f.tool.verbose), true);
    EXPECT_EQ(f.tool.seen->value(f.tool.maybe), std::nullopt);
    EXPECT_FALSE(f.tool.seen->given(f.tool.maybe));
    EXPECT_EQ(f.tool.seen->value(f.tool.kind), "k");
    EXPECT_EQ(f.tool.seen->values(f.tool.rest), (std::vector<std::string>{"a", "b"}));

    Fixture g;
    // With no options given, count falls back to 7 yet reports not given, a flag with defaultFalse
    // reads false, and name stays nullopt.
    EXPECT_EQ(run(g, {"tool", "k", "a"}).first, -1);
    EXPECT_EQ(g.tool.seen->value(g.tool.count), 7);  // the default...
    EXPECT_FALSE(g.tool.seen->given(g.tool.count));  // ...is not "given"
    EXPECT_EQ(g.tool.seen->value(g.tool.verbose), false);
    EXPECT_EQ(g.tool.seen->value(g.tool.name), std::nullopt);
}

// Parsing leaves the declarations as they were: each parse has its own
// result, and a handle reads only the results of its own command line.
TEST(ArgParserTest, EachParseHasItsOwnResult) {
    Tool tool;
    // Parsing the subcommand directly returns its result without running execute.
    const ParseResult first = tool.parse({"--count", "1", "k", "a"});
    const ParseResult second = tool.parse({"-v", "j", "b", "c"});
    EXPECT_EQ(first.value(tool.count), 1);
    EXPECT_EQ(first.value(tool.verbose), false);
    EXPECT_EQ(first.value(tool.kind), "k");
    EXPECT_EQ(second.value(tool.count), 7);
    EXPECT_EQ(second.value(tool.verbose), true);
    EXPECT_EQ(second.values(tool.rest), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(tool.executed, 0);  // only a parent parser runs a subcommand it was given

    Tool other;
    // A handle from another Tool, or one that was default-constructed, is refused with logic_error
    // rather than read.
    EXPECT_THROW(first.value(other.count), std::logic_error);
    EXPECT_THROW(first.given(Option<int32_t>()), std::logic_error);
}

// Types are settled when the program is compiled: a handle reads values of
// its declaration's type only, and only argument types can be declared.
template <class Handle, class Value>
concept ReadsAs = requires(const ParseResult& r, const Handle& h) {
    { r.value(h) } -> std::same_as<Value>;
};
// An Option's value is optional of its type, while an Argument's is the plain type; Flag qualifies
// as an argument type and std::string does not.
static_assert(ReadsAs<Option<int32_t>, std::optional<int32_t>>);
static_assert(!ReadsAs<Option<int32_t>, std::optional<std::string>>);
static_assert(ReadsAs<Argument<std::string>, std::string>);
static_assert(!ArgTypeClass<std::string>);
static_assert(ArgTypeClass<Flag>);

TEST(ArgParserTest, UnknownDashWordsGoToPositionalArguments) {
    Fixture f;
    // "--kind" is no option of tool, so it fills the kind argument; "-" and "--" have no special
    // meaning and land in rest.
    EXPECT_EQ(run(f, {"tool", "--kind", "-", "--", "-x"}).first, -1);
    EXPECT_EQ(f.tool.seen->value(f.tool.kind), "--kind");
    EXPECT_EQ(f.tool.seen->values(f.tool.rest), (std::vector<std::string>{"-", "--", "-x"}));
}

TEST(ArgParserTest, Errors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"tool"}, "Value for argument kind should be always provided in command line."},
        {{"tool", "k"}, "Value for argument things should be always provided in command line."},
        {{"tool", "k", "a", "--name"}, "No value for option --name"},
        {{"tool", "k", "a", "-n", "x", "--name", "y"}, "Try to provide more than one value for name."},
        {{"tool", "-v", "k", "a", "--verbose"}, "Try to provide more than one value for verbose."},
        {{"tool", "--count", "x1", "k", "a"}, "Option count is expected to be integer number. x1 is provided."},
        {{"stray"}, "Too many arguments! Couldn't process argument stray!"},
        {{"--name"}, "Unknown option --name"},
    };
    // Each case gets a fresh fixture and must exit with 127 without executing. In the last case
    // "--name" precedes the subcommand, so the top parser reports it as unknown.
    for (const auto& [words, message] : cases) {
        Fixture f;
        const auto [status, first] = run(f, words);
        EXPECT_EQ(status, 127) << words.back();
        EXPECT_EQ(first, message);
        EXPECT_EQ(f.tool.executed, 0);
    }
}

TEST(ArgParserTest, ErrorOutputIsMessageThenUsageOfTheParserItAroseIn) {
    Fixture f;
    try {
        // The error arises inside tool, so the usage that follows the message is tool's own and
        // not Prog's.
        f.parser.parse({"tool", "k"});
        FAIL();
    } catch (const ArgParserExit& e) {
        EXPECT_EQ(e.output(), "Value for argument things should be always provided in command line.\n" +
                                  f.tool.makeUsage() + "\n");
    }
}

TEST(ArgParserTest, HelpWinsWhereverItIsMetInOrder) {
    // Help is taken even where an option's value is due. A conversion error met before the help
    // word wins instead and gives 127.
    const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
        {{"-h"}, 0, "Usage: Prog options_list"},
        {{"--help", "tool"}, 0, "Usage: Prog options_list"},
        {{"tool", "--help"}, 0, "Usage: Prog tool options_list"},
        {{"tool", "--name", "-h"}, 0, "Usage: Prog tool options_list"},     // where a value would be
        {{"tool", "--count", "--help"}, 0, "Usage: Prog tool options_list"},
        {{"tool", "--count", "z", "--help"}, 127, "Option count is expected to be integer number. z is provided."},
    };
    for (const auto& [words, status, first] : cases) {
        Fixture f;
        EXPECT_EQ(run(f, words), std::make_pair(status, first)) << words.back();
    }
}

TEST(ArgParserTest, UsageLayout) {
    Fixture f;
    // Defaults show in brackets, flags carry no type description, and each option line ends with a
    // space.
    EXPECT_EQ(f.parser.makeUsage(),
              "Usage: Prog options_list\n"
              "Subcommands: \n"
              "    tool - A tool\n"
              "\n"
              "Options: \n"
              "    --help, -h -> Usage info \n");
    EXPECT_EQ(f.tool.makeUsage(),
              "Usage: Prog tool options_list\n"
              "Arguments: \n"
              "    kind -> The kind { String }\n"
              "    things -> The things { String }\n"
              "Options: \n"
              "    --name, -n -> A name { String }\n"
              "    --count [7] -> A count { Int }\n"
              "    --verbose, -v [false] -> Talk \n"
              "    --maybe -> No default \n"
              "    --help, -h -> Usage info \n");
}

TEST(ArgParserTest, ChoiceRefusalUsesTheParsersMessage) {
    // The description names the choices through the to-string function. A refused text gets the
    // parser's own message, not the converter's "no" exception.
    ChoiceArgType<int> choice({1, 2}, [](const std::string& s) {
        if (s == "one") return 1;
        if (s == "two") return 2;
        throw std::runtime_error("no");
    }, [](const int& v) { return v == 1 ? std::string("one") : std::string("two"); });
    EXPECT_EQ(choice.description(), "{ Value should be one of [one, two] }");
    EXPECT_EQ(choice.convert("two", "n"), 2);
    try {
        choice.convert("three", "n");
        FAIL();
    } catch (const ParsingException& e) {
        EXPECT_EQ(e.message(), "Option n is expected to be one of [one, two]. three is provided.");
    }
}
