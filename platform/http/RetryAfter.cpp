/*
 * Reads a Retry-After value as a number of seconds or as a date, and gives the wait from a `now`
 * passed in by the caller. RetryAfterDelay() trims the value and takes digits itself; anything
 * else goes to ReadHttpDate(), which splits it into words, picks the date form by their number and
 * fills a Fields. compose() then checks the pieces together. Unreadable pieces travel as -1 or 0
 * up to that check, and nothing here throws on bad input.
 */
#include "RetryAfter.h"

#include <QTimeZone>

#include <algorithm>
#include <array>
#include <vector>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    // Changes ASCII letters only, so the result does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A whole number written in `minDigits` to `maxDigits` digits; -1 otherwise.
int numberOf(QByteArrayView text, qsizetype minDigits, qsizetype maxDigits)
{
    // The length limit also keeps the sum within an int, as the callers here ask for at most four
    // digits.
    if (text.size() < minDigits || text.size() > maxDigits)
        return -1;
    int value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

constexpr std::array<const char*, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<const char*, 7> kShortDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<const char*, 7> kLongDays{"monday", "tuesday", "wednesday", "thursday",
                                               "friday", "saturday", "sunday"};

// 1..12, or 0 for no month name.
int monthOf(QByteArrayView name)
{
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (equalsIgnoringCase(name, kMonths[i]))
            return static_cast<int>(i) + 1;
    }
    return 0;
}

template <std::size_t N>
bool isOneOf(QByteArrayView name, const std::array<const char*, N>& names)
{
    return std::any_of(names.begin(), names.end(), [name](const char* n) { return equalsIgnoringCase(name, n); });
}

// The pieces of a date before they are checked as one.
struct Fields {
    int year = -1;
    int month = 0;
    int day = -1;
    QByteArrayView time;
};

// "HH:MM:SS" on `date`, in UTC; a leap second's 60 is the next day's first second.
std::optional<QDateTime> compose(const Fields& f)
{
    // Rejects the whole date when one piece could not be read, as those hold -1 or month 0. The
    // size is tested before time[2] and time[5] are touched.
    if (f.year < 1 || f.month == 0 || f.day < 1 || f.time.size() != 8 || f.time[2] != ':' || f.time[5] != ':')
        return std::nullopt;
    const int hour = numberOf(f.time.sliced(0, 2), 2, 2);
    const int minute = numberOf(f.time.sliced(3, 2), 2, 2);
    const int second = numberOf(f.time.sliced(6, 2), 2, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    // Each number may be in range and the date still not exist, such as 31 February.
    const QDate date(f.year, f.month, f.day);
    if (!date.isValid())
        return std::nullopt;
    // QTime has no second 60, so the time is built with 59 and one second is added: 23:59:60 on 30
    // June becomes 00:00:00 on 1 July.
    const QDateTime at(date, QTime(hour, minute, std::min(second, 59)), QTimeZone::utc());
    return second == 60 ? at.addSecs(1) : at;
}

// The full year of a two-digit one: never more than 50 years after now's, nor 50 or more before it.
int fullYear(int twoDigits, int nowYear)
{
    // Starts in now's century and moves by one if needed. With now in 2024, 94 gives 2094, which
    // is past 2074 and becomes 1994, while 74 stays 2074. With now in 2080, 30 gives 2030 and
    // becomes 2130.
    int year = nowYear - nowYear % 100 + twoDigits;
    if (year > nowYear + 50)
        year -= 100;
    else if (year <= nowYear - 50)
        year += 100;
    return year;
}

std::vector<QByteArrayView> wordsOf(QByteArrayView text)
{
    // A run of spaces separates only once, so the padded day in "Nov  6" adds no empty word. The
    // words are views into `text` and are valid only as long as its bytes are.
    std::vector<QByteArrayView> words;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const qsizetype start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start)
            words.push_back(text.sliced(start, i - start));
    }
    return words;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::optional<QDateTime> ReadHttpDate(QByteArrayView text, const QDateTime& now)
{
    const std::vector<QByteArrayView> words = wordsOf(text);
    Fields f;
    if (words.size() == 6) {
        // Sun, 06 Nov 1994 08:49:37 GMT
        if (!words[0].endsWith(',') || !isOneOf(words[0].chopped(1), kShortDays) || !equalsIgnoringCase(words[5], "GMT"))
            return std::nullopt;
        f.day = numberOf(words[1], 1, 2);
        f.month = monthOf(words[2]);
        f.year = numberOf(words[3], 4, 4);
        f.time = words[4];
    } else if (words.size() == 4) {
        // Sunday, 06-Nov-94 08:49:37 GMT (and, as some servers write it, a four-digit year)
        if (!words[0].endsWith(',') || !isOneOf(words[0].chopped(1), kLongDays) || !equalsIgnoringCase(words[3], "GMT"))
            return std::nullopt;
        const QByteArrayView date = words[1];
        const qsizetype first = date.indexOf('-');
        // Counted from just after the first hyphen: in "06-Nov-94" first is 2 and second is 3, so
        // the year starts at 2 + 1 + 3 + 1 = 7.
        const qsizetype second = first < 0 ? -1 : date.sliced(first + 1).indexOf('-');
        if (second < 0)
            return std::nullopt;
        f.day = numberOf(date.sliced(0, first), 1, 2);
        f.month = monthOf(date.sliced(first + 1, second));
        const QByteArrayView year = date.sliced(first + 1 + second + 1);
        // A year of any length but two or four becomes -1 and is rejected in compose().
        f.year = year.size() == 2 ? numberOf(year, 2, 2) : numberOf(year, 4, 4);
        if (year.size() == 2 && f.year >= 0)
            f.year = fullYear(f.year, now.toUTC().date().year());
        f.time = words[2];
    } else if (words.size() == 5) {
        // Sun Nov  6 08:49:37 1994
        if (!isOneOf(words[0], kShortDays))
            return std::nullopt;
        f.month = monthOf(words[1]);
        f.day = numberOf(words[2], 1, 2);
        f.time = words[3];
        f.year = numberOf(words[4], 4, 4);
    } else {
        return std::nullopt;
    }
    return compose(f);
}

std::optional<std::chrono::seconds> RetryAfterDelay(QByteArrayView value, const QDateTime& now)
{
    while (!value.isEmpty() && isBlank(value.front()))
        value = value.sliced(1);
    while (!value.isEmpty() && isBlank(value.back()))
        value.chop(1);
    // Needed before the digit test, since all_of is true for an empty range and would make this a
    // wait of zero.
    if (value.isEmpty())
        return std::nullopt;
    // A sign or a decimal point fails this test, so "-5" is tried as a date and gives none.
    if (std::all_of(value.begin(), value.end(), isDigit)) {
        const std::int64_t longest = kLongestRetryAfter.count();
        std::int64_t seconds = 0;
        for (const char c : value) {
            // Capped after each digit, so seconds * 10 stays far inside 64 bits however long the
            // number is.
            seconds = std::min(seconds * 10 + (c - '0'), longest);
        }
        return std::chrono::seconds(seconds);
    }
    const std::optional<QDateTime> at = ReadHttpDate(value, now);
    if (!at)
        return std::nullopt;
    // Rounded up: asking again a fraction of a second early would only meet another refusal.
    const qint64 milliseconds = now.msecsTo(*at);
    // 1500 ms becomes 2 seconds, 2000 ms stays 2, and a date already past gives 0.
    const qint64 seconds = milliseconds <= 0 ? 0 : milliseconds / 1000 + (milliseconds % 1000 != 0 ? 1 : 0);
    return std::chrono::seconds(std::min<qint64>(seconds, kLongestRetryAfter.count()));
}
