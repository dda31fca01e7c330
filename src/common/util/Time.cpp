/*
 * Implements the date record's text forms, equality and hash, and the conversion to Unix time
 * through the C library's mktime. Equality and hashCode both go through canonicalBits for the
 * optional instant, and absent optional fields hash as 0, which keeps records that compare equal
 * hashing alike.
 */
#include "common/util/Time.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/exceptions/Exception.h"
#include "common/util/NumberText.h"

namespace ziredoro::common::util {
namespace {

std::string orNull(const std::optional<int32_t>& v) { return v ? std::to_string(*v) : "null"; }

uint32_t hashOf(const std::optional<int32_t>& v) { return v ? static_cast<uint32_t>(*v) : 0u; }

// The value's bit pattern, with every NaN as the one canonical NaN: what both
// equality and the hash compare.
uint64_t canonicalBits(double v) {
    // Starts as the quiet NaN pattern, which every NaN keeps; any other value copies its exact
    // bits, so -0.0 and 0.0 differ.
    uint64_t bits = 0x7ff8000000000000ull;
    if (!std::isnan(v)) std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

uint32_t hashOf(const std::optional<double>& v) {
    if (!v) return 0u;
    const uint64_t bits = canonicalBits(*v);
    // Folds the high 32 bits onto the low ones so both halves of the double affect the hash.
    return static_cast<uint32_t>(bits ^ (bits >> 32));
}

}  // namespace

std::string DateComponents::toISO() const {
    std::string month = std::to_string(static_cast<int64_t>(monthZeroIndexed) + 1);
    // Only the month is padded: year 2001, monthZeroIndexed 0, day 5 gives "2001-01-5".
    if (month.size() < 2) month.insert(0, 2 - month.size(), '0');
    std::string out = std::to_string(year) + "-" + month + "-" + std::to_string(day);
    if (hour || minute) {
        out += "T" + std::to_string(hour.value_or(0)) + ":" + std::to_string(minute.value_or(0));
        if (seconds) out += ":" + std::to_string(*seconds);
    }
    return out;
}

std::string DateComponents::toString() const {
    return "DateComponents(year=" + std::to_string(year) + ", monthZeroIndexed=" + std::to_string(monthZeroIndexed) +
           ", day=" + std::to_string(day) + ", hour=" + orNull(hour) + ", minute=" + orNull(minute) +
           ", seconds=" + orNull(seconds) +
           ", unix=" + (unixSeconds ? toDecimalText(*unixSeconds) : std::string("null")) + ")";
}

bool DateComponents::operator==(const DateComponents& other) const {
    const bool sameInstant = unixSeconds.has_value() == other.unixSeconds.has_value() &&
                             (!unixSeconds || canonicalBits(*unixSeconds) == canonicalBits(*other.unixSeconds));
    return year == other.year && monthZeroIndexed == other.monthZeroIndexed && day == other.day &&
           hour == other.hour && minute == other.minute && seconds == other.seconds && sameInstant;
}

int32_t DateComponents::hashCode() const {
    // Unsigned arithmetic, so the multiply-add chain wraps modulo 2^32 instead of overflowing a
    // signed value.
    uint32_t h = static_cast<uint32_t>(year);
    h = h * 31u + static_cast<uint32_t>(monthZeroIndexed);
    h = h * 31u + static_cast<uint32_t>(day);
    h = h * 31u + hashOf(hour);
    h = h * 31u + hashOf(minute);
    h = h * 31u + hashOf(seconds);
    h = h * 31u + hashOf(unixSeconds);
    return static_cast<int32_t>(h);
}

std::ostream& operator<<(std::ostream& out, const DateComponents& date) { return out << date.toString(); }

double toUnixTime(const DateComponents& date) {
    // Computed in 64 bits because year - 1900 can leave the int32 range near its low end; it is
    // range-checked before it goes into the int field tm_year.
    const int64_t tmYear = static_cast<int64_t>(date.year) - 1900;
    std::tm tm{};
    time_t result = -1;
    // Cleared so that an error reported by mktime can be told apart from a genuine -1 result.
    errno = 0;
    if (tmYear >= INT_MIN && tmYear <= INT_MAX) {
        tm.tm_year = static_cast<int>(tmYear);
        tm.tm_mon = date.monthZeroIndexed;
        tm.tm_mday = date.day;
        tm.tm_hour = date.hour.value_or(0);
        tm.tm_min = date.minute.value_or(0);
        tm.tm_sec = date.seconds.value_or(0);
        tm.tm_isdst = 0;  // read as local standard time
        // mktime normalises out-of-range fields: month 12 becomes January of the following year.
        result = std::mktime(&tm);
    } else {
        errno = EOVERFLOW;
    }
    // -1 is also the genuine instant one second before the epoch; only a
    // reported error makes it a failure.
    if (result == static_cast<time_t>(-1) && errno != 0) {
        throw ::ziredoro::Exception("Failed to convert date components to UNIX time: " + date.toISO());
    }
    return static_cast<double>(result);
}

double nowMillis() {
    // time() has whole-second resolution, so each reading is a multiple of 1000.
    const time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    utc.tm_isdst = 0;
    return static_cast<double>(std::mktime(&utc)) * 1000.0;
}

}  // namespace ziredoro::common::util
