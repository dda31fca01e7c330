#pragma once

// What a call throws, as text a test can compare.

#include <exception>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "common/exceptions/Exception.h"

namespace ziredoro::test {

// The message of the exception of type E that `call` throws ("<no message>"
// when it carries none). Throwing nothing or something else fails the test;
// the text returned then says what happened.
template <class E, class F>
std::string messageOf(F&& call) {
    try {
        call();
    } catch (const E& e) {
        return e.message().value_or("<no message>");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << typeid(e).name() << ": " << e.what();
        return std::string("<other exception: ") + e.what() + ">";
    }
    ADD_FAILURE() << "nothing thrown";
    return "<nothing thrown>";
}

// Runs `action` and returns what it throws as "<Class>: <message>" (the
// class name a ziredoro::Exception gives itself). Anything else thrown, or
// nothing thrown, fails the test.
template <class F>
std::string failureOf(F&& action) {
    try {
        action();
    } catch (const ::ziredoro::Exception& e) {
        return std::string(e.className()) + ": " + e.message().value_or("");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a ziredoro::Exception: " << typeid(e).name() << ": " << e.what();
        return "<foreign exception>";
    }
    ADD_FAILURE() << "no exception";
    return "<no exception>";
}

}  // namespace ziredoro::test
