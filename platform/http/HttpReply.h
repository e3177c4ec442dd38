#pragma once

#include "HttpGet.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What a results-page request brought back: the final response's status line, headers and body,
// or how the request ended without one.
struct HttpReply {
    bool cancelled = false;          // the caller's cancel test ended the wait: nothing else is set
    bool tooManyRedirects = false;   // the hop limit was reached: the last redirect's status is kept
    long status = 0;
    QByteArray statusLine;           // as received, e.g. "HTTP/1.1 404 Not Found"
    QList<QByteArray> headerLines;   // folded lines joined, without line ends
    QByteArray body;
    QString text;                    // the body decoded by the charset of its Content-Type

    // No response could be read: why, the client's message with the address, libcurl's own words
    // when it gave the reason, and the host that was asked.
    GetFailure failure = GetFailure::None;
    QString failureText;
    QString curlText;
    QString host;

    bool failed() const { return failure != GetFailure::None; }
    bool succeeded() const
    {
        return !failed() && !cancelled && !tooManyRedirects && status >= 200 && status < 300;
    }

    // Every value of the header, in the order received; names compared without regard to case.
    QList<QByteArray> values(const QByteArray& name) const;
    // The last value of the header, or an empty text.
    QByteArray value(const QByteArray& name) const;
};

// The failure of a reply that failed, as the general error report tells it: a ConnectionError for
// a host that cannot be resolved, refuses or does not answer in time, an HttpProtocolError otherwise.
[[noreturn]] void ThrowFailureOf(const HttpReply& reply);
