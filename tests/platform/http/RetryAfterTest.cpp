// How long a host asks us to wait: delay-seconds or an HTTP-date in any of its three forms.
#include "RetryAfter.h"

#include "TestPrinting.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>

namespace {

// A fixed Wednesday, 13:00 UTC. The dates in the first table are read against it, so 13:05:00 GMT
// means 300 seconds.
const QDateTime kNow(QDate(2026, 12, 16), QTime(13, 0), QTimeZone::utc());
// The upper bound for both forms: larger numbers and dates too far ahead are cut to it instead of
// being rejected.
constexpr qint64 kLongest = kLongestRetryAfter.count();
// Cannot be mistaken for a real delay, since a date already past gives 0 and a negative number is
// refused.
constexpr qint64 kNone = -1;

// The delay in seconds, or kNone, so that a failing row prints plainly.
qint64 delayOf(QByteArrayView value, const QDateTime& now = kNow)
{
    const std::optional<std::chrono::seconds> delay = RetryAfterDelay(value, now);
    return delay ? delay->count() : kNone;
}

struct DelayCase {
    const char* name;
    QByteArray value;
    qint64 seconds;
};

class RetryAfterDelays : public ::testing::TestWithParam<DelayCase> {};

// Each row goes through the same call whether its value holds seconds or a date; RetryAfterDelay
// has to tell the forms apart itself.
TEST_P(RetryAfterDelays, AreReadFromSecondsOrADate)
{
    EXPECT_EQ(delayOf(GetParam().value), GetParam().seconds) << GetParam().value.toStdString();
}

// Three outcomes must stay distinct. A well-formed value gives its delay, one too large gives
// kLongest (2147483648 becomes 2147483647), and a malformed one gives kNone. A past date is well
// formed, so it gives 0. The leap second 13:00:60 counts as 13:01:00, hence 60. The row with a NUL
// passes its size explicitly, as the string would otherwise end at the digit.
INSTANTIATE_TEST_SUITE_P(Table, RetryAfterDelays, ::testing::Values(
    DelayCase{"seconds", "120", 120},
    DelayCase{"zero", "0", 0},
    DelayCase{"leading_zeros", "0030", 30},
    DelayCase{"blanks_around", " \t 30\t ", 30},
    DelayCase{"largest_kept", "2147483647", kLongest},
    DelayCase{"one_past_the_largest_saturates", "2147483648", kLongest},
    DelayCase{"past_64_bits_saturates", "18446744073709551616", kLongest},
    DelayCase{"hundred_digits_saturate", QByteArray(100, '9'), kLongest},
    DelayCase{"imf_fixdate", "Wed, 16 Dec 2026 13:05:00 GMT", 300},
    DelayCase{"imf_fixdate_tomorrow", "Thu, 17 Dec 2026 13:00:00 GMT", 86400},
    DelayCase{"rfc850_date", "Wednesday, 16-Dec-26 13:01:00 GMT", 60},
    DelayCase{"rfc850_date_four_digit_year", "Wednesday, 16-Dec-2026 13:01:00 GMT", 60},
    DelayCase{"asctime_date", "Wed Dec 16 13:00:30 2026", 30},
    DelayCase{"asctime_single_digit_day", "Sun Dec  6 13:00:00 2026", 0},
    DelayCase{"names_in_any_case", "wed, 16 DEC 2026 13:00:10 gmt", 10},
    DelayCase{"leap_second", "Wed, 16 Dec 2026 13:00:60 GMT", 60},
    DelayCase{"date_now", "Wed, 16 Dec 2026 13:00:00 GMT", 0},
    DelayCase{"date_past", "Tue, 15 Dec 2026 09:05:00 GMT", 0},
    DelayCase{"date_long_past", "Sun, 06 Nov 1994 08:49:37 GMT", 0},
    DelayCase{"date_far_ahead_saturates", "Fri, 31 Dec 9999 23:59:59 GMT", kLongest},
    DelayCase{"weekday_not_checked", "Mon, 16 Dec 2026 13:00:05 GMT", 5},
    DelayCase{"empty", "", kNone},
    DelayCase{"blanks_only", " \t ", kNone},
    DelayCase{"words", "soon", kNone},
    DelayCase{"negative", "-5", kNone},
    DelayCase{"plus_sign", "+5", kNone},
    DelayCase{"fraction", "5.5", kNone},
    DelayCase{"exponent", "1e3", kNone},
    DelayCase{"hexadecimal", "0x10", kNone},
    DelayCase{"unit_after", "5 s", kNone},
    DelayCase{"two_numbers", "5 6", kNone},
    DelayCase{"line_break_inside", "5\r\n6", kNone},
    DelayCase{"nul_after_digits", QByteArray("5\0", 2), kNone},
    DelayCase{"arabic_indic_digit", "\xd9\xa3", kNone},
    DelayCase{"zone_not_gmt", "Wed, 16 Dec 2026 13:05:00 UTC", kNone},
    DelayCase{"numeric_zone", "Wed, 16 Dec 2026 13:05:00 +0000", kNone},
    DelayCase{"no_comma", "Wed 16 Dec 2026 13:05:00 GMT", kNone},
    DelayCase{"two_digit_year_in_fixdate", "Wed, 16 Dec 26 13:05:00 GMT", kNone},
    DelayCase{"no_such_day", "Tue, 31 Feb 2026 13:05:00 GMT", kNone},
    DelayCase{"no_such_hour", "Wed, 16 Dec 2026 24:00:00 GMT", kNone},
    DelayCase{"one_digit_minute", "Wed, 16 Dec 2026 13:5:00 GMT", kNone},
    DelayCase{"no_such_month", "Wed, 16 Dez 2026 13:05:00 GMT", kNone},
    DelayCase{"long_weekday_in_fixdate", "Wednesday, 16 Dec 2026 13:05:00 GMT", kNone},
    DelayCase{"short_weekday_in_rfc850", "Wed, 16-Dec-26 13:05:00 GMT", kNone},
    DelayCase{"rfc850_missing_dash", "Wednesday, 16-Dec26 13:05:00 GMT", kNone},
    DelayCase{"year_zero", "Sat, 01 Jan 0000 00:00:00 GMT", kNone},
    DelayCase{"cut_short", "Wed, 16 Dec 2026 13:05", kNone}),
    [](const auto& row) { return std::string(row.param.name); });

struct DateCase {
    const char* name;
    const char* text;
    // Two-digit years are resolved against this year; for dates with four digits it makes no
    // difference.
    int nowYear;
    const char* utc;   // ISO 8601; empty for none
};

class HttpDates : public ::testing::TestWithParam<DateCase> {};

TEST_P(HttpDates, AreReadInEachForm)
{
    // Midyear, so 1 January 2076 lies less than 50 years after a 2026 now, and 1 January 2077
    // more.
    const QDateTime now(QDate(GetParam().nowYear, 6, 1), QTime(12, 0), QTimeZone::utc());
    const std::optional<QDateTime> at = ReadHttpDate(GetParam().text, now);
    // An absent date becomes a null QString, which compares equal to the empty text of a row that
    // expects none.
    EXPECT_EQ(at ? at->toUTC().toString(Qt::ISODate) : QString(), QString::fromLatin1(GetParam().utc));
    if (at) {
        // The comparison above converts to UTC first and would accept the right moment in another
        // zone; this one requires the result itself to be at offset zero.
        EXPECT_EQ(at->offsetFromUtc(), 0);
    }
}

// The century is chosen from now: with 2026, 76 becomes 2076 but 77 becomes 1977, while with 2090,
// 05 becomes 2105. A second of 60 rolls over, so 23:59:60 on 31 December is midnight of 1 January.
// Plain seconds are refused here, although RetryAfterDelay accepts them.
INSTANTIATE_TEST_SUITE_P(Table, HttpDates, ::testing::Values(
    // The same moment in the three forms.
    DateCase{"imf_fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", 2026, "1994-11-06T08:49:37Z"},
    DateCase{"rfc850", "Sunday, 06-Nov-94 08:49:37 GMT", 2026, "1994-11-06T08:49:37Z"},
    DateCase{"asctime", "Sun Nov  6 08:49:37 1994", 2026, "1994-11-06T08:49:37Z"},
    // A two-digit year is never taken as more than 50 years ahead.
    DateCase{"two_digits_fifty_years_ahead", "Monday, 01-Jan-76 00:00:00 GMT", 2026, "2076-01-01T00:00:00Z"},
    DateCase{"two_digits_more_than_fifty_ahead", "Monday, 01-Jan-77 00:00:00 GMT", 2026, "1977-01-01T00:00:00Z"},
    DateCase{"two_digits_of_the_century", "Saturday, 01-Jan-00 00:00:00 GMT", 2026, "2000-01-01T00:00:00Z"},
    DateCase{"two_digits_near_the_next_century", "Saturday, 01-Jan-05 00:00:00 GMT", 2090, "2105-01-01T00:00:00Z"},
    DateCase{"leap_day", "Thu, 29 Feb 2024 23:59:59 GMT", 2026, "2024-02-29T23:59:59Z"},
    DateCase{"no_leap_day", "Sat, 29 Feb 2025 23:59:59 GMT", 2026, ""},
    DateCase{"leap_second_is_the_next_day", "Thu, 31 Dec 2026 23:59:60 GMT", 2026, "2027-01-01T00:00:00Z"},
    DateCase{"seconds_are_no_date", "120", 2026, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RetryAfterDelays, AFractionOfASecondLeftIsAWholeSecond)
{
    // From 13:00:00.250 to 13:00:10 is 9.75 seconds, which must round up to 10, or the caller
    // would come back too early. The date 13:00:00 is already 0.25 seconds past and gives 0. A
    // plain number does not depend on now.
    const QDateTime now = kNow.addMSecs(250);
    EXPECT_EQ(delayOf("Wed, 16 Dec 2026 13:00:10 GMT", now), 10);
    EXPECT_EQ(delayOf("Wed, 16 Dec 2026 13:00:00 GMT", now), 0);
    EXPECT_EQ(delayOf("10", now), 10);
}

TEST(RetryAfterDelays, ADateIsMeasuredFromNowInAnyZone)
{
    // The same instant with a clock three hours ahead. Comparing clock readings would place 13:05
    // before 16:00 and give 0 instead of 300.
    const QDateTime moscow = kNow.toTimeZone(QTimeZone(3 * 3600));
    ASSERT_EQ(moscow.time(), QTime(16, 0));
    EXPECT_EQ(delayOf("Wed, 16 Dec 2026 13:05:00 GMT", moscow), 300);
    // Repeats the check in whatever zone the machine running the test uses.
    EXPECT_EQ(delayOf("Wed, 16 Dec 2026 13:05:00 GMT", kNow.toLocalTime()), 300);
}

} // namespace
