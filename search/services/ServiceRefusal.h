#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The one message for a service that refused: which service, what it answered and, when it said
// so in a Retry-After, when to try again. `answer` is the status or error code with the service's
// own reason where it gave one.
QString RefusalText(const QString& service, const QString& answer, const QByteArray& retryAfter,
                    const QDateTime& now = QDateTime::currentDateTime());

// "429 Too Many Requests" of "HTTP/1.1 429 Too Many Requests".
QString StatusOf(const QByteArray& statusLine);

// When to try again, from a Retry-After's seconds or HTTP-date in any of its forms: "через 30 с", "через 5 мин",
// "после 16:05"; empty when the value says neither.
QString RetryAfterText(const QByteArray& value, const QDateTime& now);
