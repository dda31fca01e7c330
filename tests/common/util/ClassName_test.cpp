#include <gtest/gtest.h>

#include <exception>
#include <ios>
#include <stdexcept>
#include <string>

#include "common/exceptions/IOException.h"
#include "common/util/ClassName.h"

using namespace ziredoro::common::util;

namespace {
ZIREDORO_EXCEPTION(NotEnoughBytesException, ziredoro::common::exceptions::IOReadException);
}

TEST(ClassName, NamesTheRunTimeClass) {
    using ziredoro::common::exceptions::IOException;
    const NotEnoughBytesException notEnough("short");
    const std::exception& asBase = notEnough;
    EXPECT_EQ(className(asBase), "NotEnoughBytesException");
    EXPECT_EQ(className(IOException("x")), "IOException");
    EXPECT_EQ(className(ziredoro::Exception("x")), "Exception");
    EXPECT_EQ(className(std::runtime_error("x")), "runtime_error");
    // Without the ABI tag of the mangled name ("failure[abi:cxx11]").
    EXPECT_EQ(className(std::ios_base::failure("x")), "failure");
    EXPECT_EQ(className(static_cast<const std::exception*>(nullptr)), std::nullopt);
    EXPECT_EQ(className(std::exception_ptr()), std::nullopt);
    EXPECT_EQ(className(std::make_exception_ptr(notEnough)), "NotEnoughBytesException");
    EXPECT_EQ(className(std::make_exception_ptr(42)), std::nullopt);
}

TEST(ClassName, DescribeEmbedsNameAndMessage) {
    using ziredoro::common::exceptions::IOWriteException;
    EXPECT_EQ(describe(IOWriteException("Not every byte was written")),
              "IOWriteException: Not every byte was written");
    EXPECT_EQ(describe(ziredoro::Exception()), "Exception: null");
    EXPECT_EQ(describe(std::make_exception_ptr(std::logic_error("bad"))), "logic_error: bad");
    EXPECT_EQ(describe(std::make_exception_ptr(7)), "null: null");
    EXPECT_EQ(describe(std::make_exception_ptr(std::ios_base::failure("closed"))).rfind("failure: closed", 0), 0u);
}
