/*
 * Tests the helpers that name an exception by its run-time class and render it as text. className
 * gives the class name or nullopt. describe gives "Name: message" and writes "null" for anything
 * absent. nameAndMessage drops an absent message altogether. causeChain lists the causes below an
 * exception, one per line. Each helper accepts an exception object, a pointer or an exception_ptr,
 * and the forms are expected to agree. Cause chains are built with IOException's cause argument.
 */
#include <gtest/gtest.h>

#include <exception>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/exceptions/IOException.h"
#include "common/util/ClassName.h"

using namespace ziredoro::common::util;

namespace {
// The macro declares a class named by its first argument, deriving from the second. The test below
// shows that className() reports that new name.
ZIREDORO_EXCEPTION(NotEnoughBytesException, ziredoro::common::exceptions::IOReadException);
}

TEST(ClassName, NamesTheRunTimeClass) {
    using ziredoro::common::exceptions::IOException;
    const NotEnoughBytesException notEnough("short");
    // Seen only through std::exception, the name is still the derived one, so the lookup uses the
    // dynamic type.
    const std::exception& asBase = notEnough;
    EXPECT_EQ(className(asBase), "NotEnoughBytesException");
    EXPECT_EQ(className(IOException("x")), "IOException");
    EXPECT_EQ(className(ziredoro::Exception("x")), "Exception");
    // Standard library classes are named without their namespace.
    EXPECT_EQ(className(std::runtime_error("x")), "runtime_error");
    // Without the ABI tag of the mangled name ("failure[abi:cxx11]").
    EXPECT_EQ(className(std::ios_base::failure("x")), "failure");
    // A null pointer, an empty exception_ptr and a thrown int (not an exception class) all give
    // nullopt.
    EXPECT_EQ(className(static_cast<const std::exception*>(nullptr)), std::nullopt);
    EXPECT_EQ(className(std::exception_ptr()), std::nullopt);
    EXPECT_EQ(className(std::make_exception_ptr(notEnough)), "NotEnoughBytesException");
    EXPECT_EQ(className(std::make_exception_ptr(42)), std::nullopt);
}

TEST(ClassName, DescribeEmbedsNameAndMessage) {
    using ziredoro::common::exceptions::IOWriteException;
    EXPECT_EQ(describe(IOWriteException("Not every byte was written")),
              "IOWriteException: Not every byte was written");
    // A default-constructed Exception has no message, which describe() shows as "null".
    EXPECT_EQ(describe(ziredoro::Exception()), "Exception: null");
    EXPECT_EQ(describe(std::make_exception_ptr(std::logic_error("bad"))), "logic_error: bad");
    // For a thrown int both the name and the message are absent, so both halves read "null".
    EXPECT_EQ(describe(std::make_exception_ptr(7)), "null: null");
    // Only the start is compared, because the standard library's failure may add text after the
    // message.
    EXPECT_EQ(describe(std::make_exception_ptr(std::ios_base::failure("closed"))).rfind("failure: closed", 0), 0u);
}

TEST(ClassName, NameAndMessageLeavesOutAnAbsentMessage) {
    using ziredoro::common::exceptions::IOException;
    EXPECT_EQ(nameAndMessage(IOException("disk gone")), "IOException: disk gone");
    // Unlike describe(), an absent message leaves no ": null" behind.
    EXPECT_EQ(nameAndMessage(IOException(std::nullopt)), "IOException");
    EXPECT_EQ(nameAndMessage(std::runtime_error("y")), "runtime_error: y");
    EXPECT_EQ(shownClassName(IOException("x")), "IOException");
}

namespace {

// `depth` exceptions, each caused by the next; the innermost is `innermost`.
std::exception_ptr chainOf(int depth, std::exception_ptr innermost) {
    // The chain is built from the inside out, counting down. For depth 3, "level 3" wraps
    // innermost, "level 2" wraps that, and "level 1" is returned as the outermost.
    std::exception_ptr cause = std::move(innermost);
    for (int i = depth; i >= 1; --i) {
        cause = std::make_exception_ptr(
            ziredoro::common::exceptions::IOException("level " + std::to_string(i), cause));
    }
    return cause;
}

std::string levels(int from, int to) {
    std::string out;
    // Each level starts with its own newline, so an empty range yields "" and matches a chain
    // without causes.
    for (int i = from; i <= to; ++i) out += "\nCaused by: IOException: level " + std::to_string(i);
    return out;
}

}  // namespace

// Every cause below the exception, outermost first, in describe's form; a
// foreign cause ends the chain; a chain deeper than MAX_CAUSES is cut there.
TEST(ClassName, CauseChainListsEveryCauseBelowTheException) {
    using ziredoro::common::exceptions::IOException;
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string expected;
    };
    // The outermost exception is never listed itself, which is why chainOf(3) expects only levels
    // 2 and 3. A chain of MAX_CAUSES + 1 shows MAX_CAUSES causes, and a deeper chain is cut at the
    // same level.
    const std::vector<Case> cases = {
        {"no cause", chainOf(1, nullptr), ""},
        {"own causes", chainOf(3, nullptr), levels(2, 3)},
        {"cause without message", chainOf(1, std::make_exception_ptr(IOException(std::nullopt))),
         "\nCaused by: IOException: null"},
        {"foreign cause", chainOf(2, std::make_exception_ptr(std::logic_error("bad"))),
         levels(2, 2) + "\nCaused by: logic_error: bad"},
        {"not an exception class", chainOf(1, std::make_exception_ptr(7)), "\nCaused by: null: null"},
        {"exactly as deep as shown", chainOf(MAX_CAUSES + 1, nullptr), levels(2, MAX_CAUSES + 1)},
        {"deeper than shown", chainOf(MAX_CAUSES + 5, nullptr), levels(2, MAX_CAUSES + 1)},
        {"foreign exception", std::make_exception_ptr(std::runtime_error("x")), ""},
        {"nothing", nullptr, ""},
    };
    // Both overloads of causeChain must give the same text. The null case has nothing to rethrow,
    // so it checks only the exception_ptr form.
    for (const Case& c : cases) {
        EXPECT_EQ(causeChain(c.failure), c.expected) << c.name;
        if (!c.failure) continue;
        try {
            std::rethrow_exception(c.failure);
        } catch (const std::exception& e) {
            EXPECT_EQ(causeChain(e), c.expected) << c.name;
        }
    }
}
