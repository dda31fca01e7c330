/*
 * Turns a photo-album date text into DateComponents. splitTokens cuts the text at white space and
 * commas, and the first token must be a time five UTF-16 units long. The next token is skipped as
 * a weekday when it matches a Time::DAYS_OF_THE_WEEK name in any letter case. The three tokens
 * after that are read as day, month name and year. parseInt, leadingMinute and monthNumber each
 * check one field and answer no value on bad input, so the reader stops at the first failure.
 */
#include "dededidid/common/util/DededididDate.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/util/StringUtil.h"
#include "common/util/Utf16.h"
#include "log/Log.h"

namespace ziredoro::dededidid::common::util {

namespace cu = ::ziredoro::common::util;

namespace {

// The white space of the token separator: space, TAB, LF, VT, FF, CR.
bool isSeparatorSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r'; }

// Splits at every run of white space (with an optional comma before it) and
// at every comma (with the white space after it). Empty pieces are kept.
std::vector<std::string_view> splitTokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    std::size_t i = 0;
    // Example: "14:32 Monday, 5 March, 2001" gives "14:32", "Monday", "5", "March", "2001"; white
    // space before a comma ends one token and the comma then closes an empty one, so "5 ,March"
    // yields "5", "", "March".
    while (i < text.size()) {
        std::size_t end = i;
        if (text[i] == ',') {
            end = i + 1;
            while (end < text.size() && isSeparatorSpace(text[end])) ++end;
        } else if (isSeparatorSpace(text[i])) {
            while (end < text.size() && isSeparatorSpace(text[end])) ++end;
        } else {
            ++i;
            continue;
        }
        tokens.push_back(text.substr(start, i - start));
        start = i = end;
    }
    // The piece after the last separator is always added, so even empty text gives one token and
    // tokens[0] later exists.
    tokens.push_back(text.substr(start));
    return tokens;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A base-10 32-bit integer: optional sign, one or more ASCII digits, nothing
// else; overflow gives no result.
std::optional<std::int32_t> parseInt(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // The negative limit is 2147483648, so "-2147483648" is accepted while "2147483648" fails on
    // its last digit; checking after each digit keeps the 64-bit sum from growing without bound.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// The minute: leading digits of the part (at least one), anything after.
std::optional<std::int32_t> leadingMinute(std::string_view part) {
    std::size_t digits = 0;
    while (digits < part.size() && isDigit(part[digits])) ++digits;
    // A line terminator after the digits rejects the part; any other trailing text is ignored.
    if (digits == 0 || cu::hasLineTerminator(part.substr(digits))) return std::nullopt;
    return parseInt(part.substr(0, digits));
}

std::optional<std::int32_t> monthNumber(const std::string& name) {
    static const std::pair<const char*, std::int32_t> MONTHS[] = {
        {"jan", 1},  {"january", 1},  {"feb", 2},  {"february", 2}, {"mar", 3},  {"march", 3},
        {"apr", 4},  {"april", 4},    {"may", 5},  {"jun", 6},      {"june", 6}, {"jul", 7},
        {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},    {"september", 9}, {"oct", 10},
        {"october", 10}, {"nov", 11}, {"november", 11}, {"dec", 12}, {"december", 12},
    };
    for (const auto& [text, number] : MONTHS) {
        if (name == text) return number;
    }
    return std::nullopt;
}

}  // namespace

std::optional<cu::DateComponents> dededididDateToComponents(std::string_view text) {
    const std::vector<std::string_view> tokens = splitTokens(text);
    // A missing token means the text does not have the expected shape.
    const auto token = [&tokens](std::size_t index) -> std::optional<std::string_view> {
        if (index >= tokens.size()) return std::nullopt;
        return cu::trim(tokens[index]);
    };

    const std::string_view timeToken = tokens[0];
    // The untrimmed token must be exactly five UTF-16 units, so "9:05" (four units) is logged and
    // rejected.
    if (cu::utf16Length(timeToken) != 5) {
        const std::string shown(timeToken);
        ::ziredoro::log::eIf("DEBUG", [shown] {
            return "Hours:Minutes value '" + shown + "' is invalid. Expected HH:mm";
        });
        return std::nullopt;
    }

    std::int32_t hour = 0;
    std::int32_t minute = 0;
    const std::string_view time = cu::trim(timeToken);
    const std::size_t colon = time.find(':');
    if (colon != std::string_view::npos) {
        const std::optional<std::int32_t> h = parseInt(cu::trim(time.substr(0, colon)));
        if (!h) return std::nullopt;
        std::string_view rest = time.substr(colon + 1);
        // Only the text up to a second colon holds the minute, so "1:2:3" gives hour 1 and minute
        // 2.
        const std::string_view part1 = rest.substr(0, rest.find(':'));
        const std::optional<std::int32_t> m = leadingMinute(part1);
        if (!m) return std::nullopt;
        hour = *h;
        minute = *m;
    }

    const std::optional<std::string_view> weekdayToken = token(1);
    if (!weekdayToken) return std::nullopt;
    const std::string weekday = cu::asciiLower(*weekdayToken);
    // w becomes 1 when the second token is a weekday name, shifting day, month and year one token
    // to the right; otherwise that token is read as the day.
    std::size_t w = 0;
    for (std::string_view day : cu::Time::DAYS_OF_THE_WEEK) {
        if (weekday == cu::asciiLower(day)) {
            w = 1;
            break;
        }
    }

    const std::optional<std::string_view> dayToken = token(1 + w);
    if (!dayToken) return std::nullopt;
    const std::optional<std::int32_t> day = parseInt(*dayToken);
    // Day 0 passes this check; only values outside 0..31 are refused.
    if (!day || *day < 0 || *day > 31) return std::nullopt;

    const std::optional<std::string_view> monthToken = token(2 + w);
    if (!monthToken) return std::nullopt;
    // Month names are matched in lower case against full and three-letter English names.
    const std::optional<std::int32_t> month = monthNumber(cu::asciiLower(*monthToken));
    if (!month) return std::nullopt;

    const std::optional<std::string_view> yearToken = token(3 + w);
    if (!yearToken) return std::nullopt;
    const std::optional<std::int32_t> year = parseInt(*yearToken);
    if (!year) return std::nullopt;

    cu::DateComponents result;
    result.year = *year;
    // "March" gives 3 from monthNumber, stored here as 2.
    result.monthZeroIndexed = *month - 1;
    result.day = *day;
    result.hour = hour;
    result.minute = minute;
    return result;
}

}  // namespace ziredoro::dededidid::common::util
