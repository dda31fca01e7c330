/*
 * Checks dededididDateToComponents, which reads text shaped as "HH:mm [weekday] day month year"
 * into date components. A table gives each input with its expected result, where std::nullopt
 * marks a refusal. A second test checks that a malformed time token is written to the log only
 * once the shared Log is in DEBUG mode. The rows also pin down which extra tokens are skipped and
 * which unusual numbers pass through unchanged.
 */
#include "dededidid/common/util/DededididDate.h"

#include <gtest/gtest.h>

#include "log/Log.h"
#include "support/LogCapture.h"

namespace {

using ziredoro::common::util::DateComponents;
using ziredoro::dededidid::common::util::dededididDateToComponents;
using ziredoro::log::Log;

// Sets only year, zero-based month, day, hour and minute and leaves every other member at its
// default. Returning an optional lets each row compare directly with the parser's result.
std::optional<DateComponents> date(int year, int month0, int day, int hour, int minute) {
    DateComponents d;
    d.year = year;
    d.monthZeroIndexed = month0;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    return d;
}

TEST(DededididDate, Table) {
    // Month 2 is March because months count from zero, as the jan..dec loop below with date(1999,
    // m, ...) also shows.
    const auto march2001 = date(2001, 2, 5, 14, 32);
    struct Case {
        const char* text;
        std::optional<DateComponents> expected;
    };
    // Separators may be spaces, commas, tabs or newlines. Month names match in any case, by full
    // name or three letters, and numbers may carry a plus sign. A full weekday name is skipped.
    // Hour and minute are not range-checked, so "99:99" gives hour 99 and minute 99. The day must
    // lie in 0..31 and the year must fit an int. A leading space, "Mon" or "Sept" gives no result.
    const Case cases[] = {
        {"14:32 Monday, 5 March, 2001", march2001},
        {"14:32 5 mar 2001", march2001},
        {"14:32, MONDAY,5,MARCH,2001", march2001},
        {"14:32 5 March 2001 extra words", march2001},
        {"14:32\t5\n\nMarch ,2001", std::nullopt},  // " ," gives an empty token where the year should be
        {"14:32 5 March  2001", march2001},
        {"14:32 sunday 5 March 2001", march2001},
        {"14:32 5 MaRcH 2001", march2001},
        {"14:32 +5 march +2001", march2001},
        {"9:05 Monday, 5 March, 2001", std::nullopt},
        {"12345 5 March 2001", date(2001, 2, 5, 0, 0)},
        {"12:3x 5 March 2001", date(2001, 2, 5, 12, 3)},
        {"99:99 5 March 2001", date(2001, 2, 5, 99, 99)},
        {"-1:07 5 March 2001", date(2001, 2, 5, -1, 7)},
        {"ab:cd 5 March 2001", std::nullopt},
        {"12::4 5 March 2001", std::nullopt},
        {"14:32 Mon 5 March 2001", std::nullopt},
        {"14:32 0 March 2001", date(2001, 2, 0, 14, 32)},
        {"14:32 31 Dec -44", date(-44, 11, 31, 14, 32)},
        {"14:32 32 March 2001", std::nullopt},
        {"14:32 -1 March 2001", std::nullopt},
        {"14:32 5 Sept 2001", std::nullopt},
        {"14:32 5 September 2001", date(2001, 8, 5, 14, 32)},
        {"14:32 5 May 2147483647", date(2147483647, 4, 5, 14, 32)},
        {"14:32 5 May 2147483648", std::nullopt},
        {"14:32 5 May -2147483648", date(-2147483648, 4, 5, 14, 32)},
        {"14:32 99999999999 May 2001", std::nullopt},
        {"14:32 5 May 20x1", std::nullopt},
        {"14:32 5 May", std::nullopt},
        // Too few parts give no result rather than failing.
        {"14:32", std::nullopt},
        {"14:32 32", std::nullopt},
        {"14:32 5", std::nullopt},
        {"14:32 Monday 5 March", std::nullopt},
        {"", std::nullopt},
        {" 14:32 5 March 2001", std::nullopt},
    };
    // Lowercase three-letter names, each at the index of the zero-based month the parser should
    // return.
    const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (const Case& c : cases) EXPECT_EQ(dededididDateToComponents(c.text), c.expected) << c.text;
    for (int m = 0; m < 12; ++m) {
        // For m = 0 this parses "01:02 3 jan 1999" and expects date(1999, 0, 3, 1, 2).
        EXPECT_EQ(dededididDateToComponents(std::string("01:02 3 ") + months[m] + " 1999"), date(1999, m, 3, 1, 2));
    }
    // This format carries neither seconds nor a Unix time, so both stay empty even on a full
    // match.
    const auto value = dededididDateToComponents("14:32 Monday, 5 March, 2001");
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->seconds.has_value());
    EXPECT_FALSE(value->unixSeconds.has_value());
}

TEST(DededididDate, BadTimeTokenIsLoggedOnlyInDebugMode) {
    // LogCapture collects what Log writes while it lives. bytes is a reference to its text, so
    // each check sees everything written so far.
    ziredoro::test::LogCapture log;
    const std::string& bytes = log.text;
    EXPECT_EQ(dededididDateToComponents("9:05 Monday, 5 March, 2001"), std::nullopt);
    // Outside DEBUG mode the bad time is refused silently.
    EXPECT_EQ(bytes, "");
    Log::instance().addMode("DEBUG");
    EXPECT_EQ(dededididDateToComponents("9:05 Monday, 5 March, 2001"), std::nullopt);
    EXPECT_NE(bytes.find("Hours:Minutes value '9:05' is invalid. Expected HH:mm"), std::string::npos) << bytes;
    // A well-formed time writes nothing even in debug mode.
    log.text.clear();
    // This input fails on the month "Sept", not on the time: "12:3x" passes the time check, so
    // nothing is logged.
    EXPECT_EQ(dededididDateToComponents("12:3x 5 Sept 2001"), std::nullopt);
    EXPECT_EQ(bytes, "");
}

}  // namespace
