/*
 * Tests two things. The first is Pointer, a holder of an optional value that compares, hashes and
 * prints by that value and can be updated from many threads. The second is the IOException family,
 * checked for its message, its cause, its casts and its className(). Each TEST is independent and
 * uses only values it builds itself.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/exceptions/IOException.h"
#include "common/structs/Pointer.h"
#include "common/util/ClassName.h"

using ziredoro::common::structs::Pointer;
using namespace ziredoro::common::exceptions;

TEST(Pointer, EqualityHashAndPrintFollowTheValue) {
    // Default-constructed Pointers hold nothing, and two empty ones compare equal to each other.
    Pointer<int32_t> seven1(7), seven2(7), eight(8), empty1, empty2;
    EXPECT_TRUE(seven1 == seven2);
    // For an int32 the hash is the value itself: 7 gives 7, -3 gives -3, and an empty Pointer
    // gives 0.
    EXPECT_EQ(seven1.hashCode(), 7);
    EXPECT_EQ(seven2.hashCode(), 7);
    EXPECT_FALSE(seven1 == eight);
    EXPECT_TRUE(empty1 == empty2);
    EXPECT_FALSE(empty1 == seven1);
    EXPECT_EQ(empty1.hashCode(), 0);
    EXPECT_EQ(Pointer<int32_t>(-3).hashCode(), -3);

    EXPECT_EQ(Pointer<int32_t>(42).toString(), "42");
    EXPECT_EQ(empty1.toString(), "null");
    // A string prints without quotes, a bool as "true", and an empty Pointer as "null".
    EXPECT_EQ(Pointer<std::string>(std::string("abc")).toString(), "abc");
    EXPECT_EQ(Pointer<bool>(true).toString(), "true");
    std::ostringstream out;
    out << seven1;
    EXPECT_EQ(out.str(), "7");

    seven1.set(9);
    EXPECT_EQ(seven1.value(), 9);
    // set(std::nullopt) empties the holder, so it then equals a Pointer that was never given a
    // value.
    seven1.set(std::nullopt);
    EXPECT_TRUE(seven1 == empty1);
}

// 8 threads each add 2000 through update(), so the total must be 16000. A lower result means two
// updates read the same old value and one increment was lost.
TEST(Pointer, ConcurrentCountingLosesNothing) {
    Pointer<int32_t> visited(0);
    constexpr int threads = 8, perThread = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            // The lambda dereferences v without checking it, which relies on the Pointer starting
            // at 0 rather than empty.
            for (int i = 0; i < perThread; ++i) visited.update([](const std::optional<int32_t>& v) { return *v + 1; });
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(visited.value(), threads * perThread);
}

TEST(IOExceptionFamily, MessageCauseAndKinds) {
    const IOException plain("Byte stream already closed");
    EXPECT_EQ(plain.message(), "Byte stream already closed");
    EXPECT_STREQ(plain.what(), "Byte stream already closed");
    EXPECT_EQ(plain.cause(), nullptr);

    // The cause travels as an exception_ptr. Rethrowing it recovers the original dynamic type, so
    // the catch for IOReadException is reached.
    const auto cause = std::make_exception_ptr(IOReadException("inner"));
    const IOWriteException outer("outer", cause);
    EXPECT_EQ(outer.message(), "outer");
    ASSERT_NE(outer.cause(), nullptr);
    try {
        std::rethrow_exception(outer.cause());
    } catch (const IOReadException& e) {
        EXPECT_EQ(e.message(), "inner");
    }

    const IOReadException read("r");
    // IOReadException and IOWriteException both derive from IOException, which derives from
    // ziredoro::Exception. A cast between the two siblings therefore yields null.
    EXPECT_NE(dynamic_cast<const IOException*>(&read), nullptr);
    EXPECT_NE(dynamic_cast<const ziredoro::Exception*>(&read), nullptr);
    EXPECT_NE(dynamic_cast<const IOException*>(&outer), nullptr);
    EXPECT_EQ(dynamic_cast<const IOReadException*>(static_cast<const IOException*>(&outer)), nullptr);

    EXPECT_STREQ(plain.className(), "IOException");
    EXPECT_STREQ(read.className(), "IOReadException");
    EXPECT_STREQ(outer.className(), "IOWriteException");
    // describe() joins the run-time class name and the message with ": ".
    EXPECT_EQ(ziredoro::common::util::describe(outer), "IOWriteException: outer");
}
