/*
 * Finds header values by scanning a reply's already folded lines on each call, and turns a failed
 * reply into the exception for its kind of failure.
 */
#include "HttpReply.h"

#include "Failures.h"

QList<QByteArray> HttpReply::values(const QByteArray& name) const
{
    QList<QByteArray> found;
    for (const QByteArray& line : headerLines) {
        const qsizetype colon = line.indexOf(':');
        // Lines without a name before the colon are skipped.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            found.append(line.mid(colon + 1).trimmed());
    }
    return found;
}

QByteArray HttpReply::value(const QByteArray& name) const
{
    const QList<QByteArray> found = values(name);
    return found.isEmpty() ? QByteArray() : found.last();
}

void ThrowFailureOf(const HttpReply& reply)
{
    switch (reply.failure) {
    case GetFailure::NameNotResolved:
    case GetFailure::CannotConnect:
    case GetFailure::TimedOut:   // only the connect phase has a time limit
        throw ConnectionError(reply.failureText);
    // GetFailure::None lands here too, so callers check failed() first.
    default:
        throw HttpProtocolError(reply.failureText);
    }
}
