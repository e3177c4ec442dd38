#pragma once

#include <QByteArrayView>
#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

// The longest wait a Retry-After is read as. Larger values saturate to it, so that a caller's
// clock arithmetic on it (even in nanoseconds) never overflows.
inline constexpr std::chrono::seconds kLongestRetryAfter{std::numeric_limits<std::int32_t>::max()};

// An HTTP-date in any of the three forms a recipient reads, in UTC: "Sun, 06 Nov 1994 08:49:37 GMT",
// the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994". Names are
// read in any case and the weekday is not checked against the date. A two-digit year is the one of
// those digits within 50 years of `now`'s. None for anything else, an impossible date included.
std::optional<QDateTime> ReadHttpDate(QByteArrayView text, const QDateTime& now);

// How long a Retry-After value asks to wait from `now`: its delay-seconds, or the time until its
// HTTP-date (zero for a date already past), at most kLongestRetryAfter; none for anything else.
// Blanks around the value are ignored.
std::optional<std::chrono::seconds> RetryAfterDelay(QByteArrayView value, const QDateTime& now);
