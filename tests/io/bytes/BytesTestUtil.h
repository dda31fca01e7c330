#pragma once

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "common/exceptions/Exception.h"

namespace ziredoro::test {

// Runs fn and checks that it throws exactly the exception class named
// `className` (as the system names it) with `message`.
template <class F>
::testing::AssertionResult throwsWith(F&& fn, const std::string& className, const std::string& message) {
    try {
        fn();
    } catch (const ::ziredoro::Exception& e) {
        const std::string got = e.message() ? *e.message() : std::string("<none>");
        if (className == e.className() && message == got) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threw " << e.className() << ": " << got << "\n  wanted "
                                             << className << ": " << message;
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "threw a foreign exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "did not throw; wanted " << className << ": " << message;
}

}  // namespace ziredoro::test
