// The Retry-After reader over any header value: it must not crash, a delay is never negative nor
// past the longest, plain digits are always a delay of their value, every date it reads reads
// back the same from its IMF-fixdate form, and the refusal message says when exactly when there is a delay.
#include "RetryAfter.h"
#include "ServiceRefusal.h"

#include <QByteArray>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* property, const QByteArray& input)
{
    std::fprintf(stderr, "\nBROKEN: %s\ninput: %s\n", property, input.toHex().constData());
    std::abort();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray withoutBlanksAround(const QByteArray& input)
{
    qsizetype start = 0;
    qsizetype end = input.size();
    while (start < end && isBlank(input[start]))
        ++start;
    while (end > start && isBlank(input[end - 1]))
        --end;
    return input.sliced(start, end - start);
}

void check(const QByteArray& input, const QDateTime& now)
{
    const std::optional<std::chrono::seconds> delay = RetryAfterDelay(input, now);
    if (delay && (delay->count() < 0 || *delay > kLongestRetryAfter))
        fail("a delay is between zero and the longest", input);
    if (RetryAfterDelay(input, now) != delay)
        fail("the same value gives the same delay again", input);

    const QByteArray value = withoutBlanksAround(input);
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        const std::int64_t expected = error == std::errc() && end == value.data() + value.size()
            ? std::min(number, std::int64_t{kLongestRetryAfter.count()}) : kLongestRetryAfter.count();
        if (!delay || delay->count() != expected)
            fail("digits are a delay of their value, saturated", input);
    }

    const std::optional<QDateTime> at = ReadHttpDate(value, now);
    if (at) {
        if (!delay)
            fail("a date is a delay", input);
        if (at->offsetFromUtc() != 0 || !at->isValid())
            fail("a date is a valid time in UTC", input);
        const QString fixdate = QLocale::c().toString(at->toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (at->date().year() <= 9999 && ReadHttpDate(fixdate.toLatin1(), now) != at)
            fail("a date reads back the same from its IMF-fixdate form", input);
    }

    // The refusal message reads the same header.
    if (RetryAfterText(input, now).isEmpty() == delay.has_value() && input.trimmed() == value)
        fail("the refusal says when exactly when there is a delay", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check(input, QDateTime(QDate(2026, 12, 16), QTime(13, 0), QTimeZone::utc()));
    // A two-digit year's century depends on now: near a century's turn as well.
    check(input, QDateTime(QDate(2049, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()));
    return 0;
}
