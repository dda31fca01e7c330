#pragma once

#include <exception>
#include <optional>
#include <string>

namespace ziredoro::common::util {

// The simple name of an exception's run-time class, as messages print it in
// front of the exception's message ("IOException", "NotEnoughBytesException").
// The system's own exceptions name themselves through
// `ziredoro::Exception::className()`; a standard-library exception gets the
// last component of its type name, without ABI tags ("bad_alloc", "failure"
// for `std::ios_base::failure[abi:cxx11]`). No result for an absent
// value or for a thrown value that is not an exception class.
std::optional<std::string> className(const std::exception* e);
std::optional<std::string> className(const std::exception& e);
std::optional<std::string> className(const std::exception_ptr& e);

// className(e), or "Exception" for a class without a simple name: the name a
// message shows when it must show one.
std::string shownClassName(const std::exception& e);

// The exception's message; for the system's own exceptions none when it was
// made without one. A failed allocation (std::bad_alloc) reads "out of
// memory".
std::optional<std::string> messageOf(const std::exception& e);

// "<className>: <message>", each absent part printed as "null": the form in
// which messages about a caught exception embed it.
std::string describe(const std::exception& e);
std::string describe(const std::exception_ptr& e);

// "<shownClassName>: <message>", or the name alone when there is no message.
std::string nameAndMessage(const std::exception& e);

// What this program shows in place of a stack trace: one line
// "\nCaused by: <describe(cause)>" for each cause below the exception,
// outermost first. A chain is followed at most MAX_CAUSES deep.
inline constexpr int MAX_CAUSES = 16;
std::string causeChain(const std::exception& e);
std::string causeChain(const std::exception_ptr& e);

}  // namespace ziredoro::common::util
