/*
 * Tests the number-to-text helpers. toDecimalText writes a double with its shortest round-trip
 * digits, always in plain decimal and always with a fractional part; NaN and the infinities are
 * written as words. toFixedFallback cuts such text to one decimal by truncating rather than
 * rounding. The progress display chains the two. A last test pins the Platform enum's ordinals and
 * checks that this build reports Linux.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/util/NumberText.h"

using namespace ziredoro::common::util;

TEST(NumberText, PlainDecimalWithShortestDigits) {
    struct C {
        double value;
        std::string expected;
    };
    const std::vector<C> cases = {
        {100.0, "100.0"},
        {100.0 / 3, "33.333333333333336"},
        {0.0001, "0.0001"},
        {12.5, "12.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {1e21, "1000000000000000000000.0"},
        {1e-7, "0.0000001"},
        {123456789.0, "123456789.0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(toDecimalText(c.value), c.expected);
    const std::string tiny = toDecimalText(std::numeric_limits<double>::denorm_min());
    // The smallest subnormal is about 4.9e-324, and its shortest digit "5" sits at the 324th
    // decimal place, giving "0." plus 323 zeros plus "5".
    EXPECT_EQ(tiny.size(), 2u + 323u + 1u);  // "0." 323 zeros and "5"
    EXPECT_EQ(tiny.back(), '5');
    // The largest double has 309 integer digits, and ".0" is appended to them.
    EXPECT_EQ(toDecimalText(std::numeric_limits<double>::max()).size(), 309u + 2u);
}

TEST(NumberText, ToFixedFallbackCutsToOneDecimal) {
    struct C {
        std::string text, expected;
    };
    const std::vector<C> cases = {
        {"12.3456", "12.3"}, {"12.35", "12.3"},    {"12.99", "12.9"},   {"-0.99", "-0.9"},
        {"12.5", "12.5"},    {"100.0", "100.0"},   {"7.", "7.0"},       {".5", ".5"},
        {"100", "100"},      {"NaN", "NaN"},       {"Infinity", "Infinity"},
        {"1.2.3", "1.3"},    {"1.0E-4", "1.0"},    {"2.5E10", "2.5"},
        {"33.333333333333336", "33.3"},            {"99.99", "99.9"},
    };
    // Digits after the first decimal are dropped, not rounded: "12.99" becomes "12.9". Text ending
    // in "." gains a "0". Text with no dot comes back unchanged. An exponent is cut away with the
    // extra digits: "2.5E10" becomes "2.5".
    for (const auto& c : cases) EXPECT_EQ(toFixedFallback(c.text), c.expected) << c.text;
}

TEST(NumberText, ProgressPercentagesNeverLoseTheirMagnitude) {
    // What the progress display shows: the percentage's text, cut.
    EXPECT_EQ(toFixedFallback(toDecimalText(1.0 * 100)), "100.0");
    EXPECT_EQ(toFixedFallback(toDecimalText(100.0 / 3)), "33.3");
    // Because toDecimalText never uses an exponent, 1e-5 becomes "0.00001" and then "0.0".
    // Exponent text such as "1.0E-5" would instead be cut to "1.0".
    EXPECT_EQ(toFixedFallback(toDecimalText(0.000001 * 100)), "0.0");
    EXPECT_EQ(toFixedFallback(toDecimalText(1e-5)), "0.0");
}

TEST(Platform, IsLinuxHere) {
    EXPECT_EQ(currentPlatform, Platform::LINUX);
    EXPECT_NE(currentPlatform, Platform::WINDOWS);
    // The entries in their declared order.
    const std::vector<std::pair<Platform, int>> ordinals = {
        {Platform::WINDOWS, 0}, {Platform::MACOS, 1}, {Platform::LINUX, 2}, {Platform::JS, 3}, {Platform::UNKNOWN, 4}};
    // The enum's integer values follow declaration order, 0 through 4.
    for (const auto& [p, ordinal] : ordinals) EXPECT_EQ(static_cast<int>(p), ordinal);
}
