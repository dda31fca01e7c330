#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ziredoro::common::util {

// A calendar date with an optional time of day. The record itself puts no
// limits on its fields.
struct DateComponents {
    int32_t year = 0;
    int32_t monthZeroIndexed = 0;  // January = 0
    int32_t day = 0;
    std::optional<int32_t> hour;
    std::optional<int32_t> minute;
    std::optional<int32_t> seconds;
    std::optional<double> unixSeconds;  // the same instant in Unix seconds, when known

    // "2001-01-5T9:7": only the month is padded to two digits; the time part
    // appears when hour or minute is present (the other as 0), seconds only
    // when present.
    std::string toISO() const;

    // "DateComponents(year=..., monthZeroIndexed=..., day=..., hour=...,
    // minute=..., seconds=..., unix=...)", absent fields as "null".
    std::string toString() const;

    // 31-based polynomial over the fields in order, wrapping 32-bit; absent
    // fields count 0, `unixSeconds` by its 64-bit pattern folded to 32 bits.
    int32_t hashCode() const;

    // Field by field; absent equals absent only. The instant compares by the
    // same bit pattern the hash uses: every NaN equals every NaN, and -0.0 is
    // not 0.0, so equal records always hash alike.
    bool operator==(const DateComponents& other) const;
};

std::ostream& operator<<(std::ostream& out, const DateComponents& date);

// The components read as local standard time (absent time fields as 0,
// out-of-range fields normalised: day 0 is the last day of the month before),
// in Unix seconds. Throws `ziredoro::Exception` "Failed to convert date
// components to UNIX time: " + toISO() when the date cannot be represented.
double toUnixTime(const DateComponents& date);

// A millisecond clock with whole-second resolution, for measuring elapsed
// time only (readings are offset by the local zone's standard offset).
double nowMillis();

class Time {
public:
    static constexpr std::array<std::string_view, 7> DAYS_OF_THE_WEEK = {
        "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

}  // namespace ziredoro::common::util
