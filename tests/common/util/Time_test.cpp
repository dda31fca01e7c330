/*
 * Tests DateComponents, a record of date fields with a zero-based month and an optional UNIX
 * instant, along with toUnixTime and nowMillis. The fixture pins the zone to UTC before each test,
 * because toUnixTime reads the fields in the local zone. Records are built through the date
 * helper, which leaves the instant empty. DAYS_OF_THE_WEEK is checked without the fixture because
 * it depends on no zone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/exceptions/Exception.h"
#include "common/util/Time.h"

using namespace ziredoro::common::util;

namespace {

// Every test here reads dates in UTC.
class TimeTest : public ::testing::Test {
protected:
    // This runs before every test, so the zone set by ToUnixTimeReadsLocalStandardTime does not
    // carry into the tests that run after it.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

DateComponents date(int32_t y, int32_t m, int32_t d, std::optional<int32_t> h = std::nullopt,
                    std::optional<int32_t> min = std::nullopt, std::optional<int32_t> s = std::nullopt) {
    return DateComponents{y, m, d, h, min, s, std::nullopt};
}

}  // namespace

TEST_F(TimeTest, IsoText) {
    struct C {
        DateComponents value;
        std::string expected;
    };
    // toISO prints the month plus one, padded to two digits, and the day unpadded. A time part
    // follows when hour or minute is set, with a missing one printed as 0, and seconds show only
    // along with it. Month INT32_MAX prints as -2147483648, so the plus one wraps in 32 bits.
    const std::vector<C> cases = {
        {date(1999, 11, 31), "1999-12-31"},
        {date(1999, 11, 31, 0, 5), "1999-12-31T0:5"},
        {date(1999, 11, 31, std::nullopt, 5), "1999-12-31T0:5"},
        {date(1999, 11, 31, 7), "1999-12-31T7:0"},
        {date(1999, 8, 3), "1999-09-3"},
        {date(2001, 0, 5, 9, 7), "2001-01-5T9:7"},
        {date(2001, 0, 5, 9, 7, 3), "2001-01-5T9:7:3"},
        {date(2001, 0, 5, std::nullopt, std::nullopt, 3), "2001-01-5"},
        {date(-5, -1, 0), "-5-00-0"},
        {date(20000, 99, 40), "20000-100-40"},
        {date(1, INT32_MAX, 1), "1-2147483648-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.toISO(), c.expected);
}

TEST_F(TimeTest, RecordPrintEqualityAndHash) {
    EXPECT_EQ(date(2001, 0, 5, 9, 7).toString(),
              "DateComponents(year=2001, monthZeroIndexed=0, day=5, hour=9, minute=7, seconds=null, unix=null)");
    DateComponents withUnix = date(1970, 0, 1, 0, 0, 0);
    withUnix.unixSeconds = 946684800.0;
    EXPECT_EQ(withUnix.toString(),
              "DateComponents(year=1970, monthZeroIndexed=0, day=1, hour=0, minute=0, seconds=0, unix=946684800.0)");

    EXPECT_EQ(date(2001, 0, 5, 9, 7), date(2001, 0, 5, 9, 7));
    // An absent field differs from one set to 0.
    EXPECT_NE(date(2001, 0, 5, 9, std::nullopt), date(2001, 0, 5, 9, 0));
    EXPECT_NE(date(2001, 0, 5), date(2001, 0, 6));

    // ((1 * 31 + 2) * 31 + 3) * 31^4: the absent fields count 0.
    EXPECT_EQ(date(1, 2, 3).hashCode(), 947532546);
    // A double hashes by its folded bit pattern: 1.0 is 0x3FF0000000000000.
    DateComponents one;
    one.unixSeconds = 1.0;
    EXPECT_EQ(one.hashCode(), 0x3FF00000);
    DateComponents nan1, nan2;
    nan1.unixSeconds = std::nan("1");
    nan2.unixSeconds = -std::nan("2");
    EXPECT_EQ(nan1.hashCode(), nan2.hashCode());
    // Wraps in 32 bits without overflow.
    EXPECT_EQ(date(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX).hashCode(),
              date(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX).hashCode());
}

// Records that compare equal must hash alike, and every record must equal
// itself, so that they can serve as keys: the instant compares by its value's
// bit pattern, with every NaN alike.
TEST_F(TimeTest, EqualityAndHashAgreeOnEveryInstant) {
    const auto at = [](std::optional<double> seconds) {
        DateComponents d = date(2001, 0, 5);
        d.unixSeconds = seconds;
        return d;
    };
    struct Case {
        std::optional<double> a, b;
        bool equal;
    };
    // Equality compares the instant by bit pattern, not with the double ==. Every NaN therefore
    // equals every other, and 0.0 differs from -0.0.
    const std::vector<Case> cases = {
        {1.0, 1.0, true},
        {std::nan("1"), std::nan("1"), true},
        {std::nan("1"), -std::nan("2"), true},
        {0.0, -0.0, false},
        {0.0, std::nullopt, false},
        {std::nan("1"), std::nullopt, false},
        {1.0, 2.0, false},
    };
    for (const Case& c : cases) {
        const DateComponents a = at(c.a), b = at(c.b);
        SCOPED_TRACE(a.toString() + " / " + b.toString());
        EXPECT_EQ(a == a, true);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(b == a, c.equal);
        if (c.equal) {
            EXPECT_EQ(a.hashCode(), b.hashCode());
        }
    }
    // Their bit patterns differ, so their hashes differ too.
    EXPECT_NE(at(0.0).hashCode(), at(-0.0).hashCode());
}

TEST_F(TimeTest, ToUnixTime) {
    EXPECT_EQ(toUnixTime(date(2000, 0, 1, 0, 0)), 946684800.0);
    EXPECT_EQ(toUnixTime(date(2000, 0, 1)), 946684800.0);
    EXPECT_EQ(toUnixTime(date(1970, 0, 1)), 0.0);
    // Month 1 is February, so this is the leap day 2004-02-29 13:45:30 UTC. For the same reason,
    // day 0 of March 2000 below normalises to 29 February.
    EXPECT_EQ(toUnixTime(date(2004, 1, 29, 13, 45, 30)), 1078062330.0);
    // Out-of-range fields are normalised.
    EXPECT_EQ(toUnixTime(date(2000, 2, 0)), toUnixTime(date(2000, 1, 29)));
    EXPECT_EQ(toUnixTime(date(2000, 0, 1, 25)), toUnixTime(date(2000, 0, 2, 1)));
    EXPECT_EQ(toUnixTime(date(2000, 12, 1)), toUnixTime(date(2001, 0, 1)));
    // One second before the epoch is a real instant, not a failure.
    EXPECT_EQ(toUnixTime(date(1969, 11, 31, 23, 59, 59)), -1.0);
}

TEST_F(TimeTest, ToUnixTimeReadsLocalStandardTime) {
    ::setenv("TZ", "EST5EDT", 1);  // standard offset -5 h, daylight saving in summer
    ::tzset();
    // Read as standard time, midnight falls 5 hours after midnight UTC. 962409600 is 2000-07-01
    // 00:00 UTC, and the July offset is still 5 hours rather than the daylight 4.
    EXPECT_EQ(toUnixTime(date(2000, 0, 1)), 946684800.0 + 5 * 3600);
    // In July the fields are still read as standard time.
    EXPECT_EQ(toUnixTime(date(2000, 6, 1)) - toUnixTime(date(2000, 5, 30)), 86400.0);
    EXPECT_EQ(toUnixTime(date(2000, 6, 1)), 962409600.0 + 5 * 3600);
}

TEST_F(TimeTest, ToUnixTimeFailsForDatesItCannotRepresent) {
    // Year INT32_MIN cannot be converted. A ziredoro::Exception carries the date in toISO form,
    // and reaching FAIL means nothing was thrown.
    try {
        toUnixTime(date(INT32_MIN, 0, 1));
        FAIL() << "no exception";
    } catch (const ziredoro::Exception& e) {
        EXPECT_STREQ(e.className(), "Exception");
        EXPECT_EQ(e.message(), "Failed to convert date components to UNIX time: -2147483648-01-1");
    }
}

TEST_F(TimeTest, NowMillisHasWholeSeconds) {
    const double before = static_cast<double>(std::time(nullptr)) * 1000.0;
    const double now = nowMillis();
    const double after = static_cast<double>(std::time(nullptr)) * 1000.0;
    // With whole-second resolution the result is a multiple of 1000, lying between the two
    // std::time readings scaled to milliseconds.
    EXPECT_EQ(std::fmod(now, 1000.0), 0.0);
    EXPECT_GE(now, before);  // UTC: no zone offset
    EXPECT_LE(now, after);
    EXPECT_GE(nowMillis(), now);
}

TEST(Time, DaysOfTheWeek) {
    const std::vector<std::string> expected = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
    // Asserting the size first keeps the loop from reading past the array. Index 0 is Sunday.
    ASSERT_EQ(Time::DAYS_OF_THE_WEEK.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Time::DAYS_OF_THE_WEEK[i], expected[i]);
}
