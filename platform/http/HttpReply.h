#pragma once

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

    bool succeeded() const { return !cancelled && !tooManyRedirects && status >= 200 && status < 300; }

    // Every value of the header, in the order received; names compared without regard to case.
    QList<QByteArray> values(const QByteArray& name) const;
    // The last value of the header, or an empty text.
    QByteArray value(const QByteArray& name) const;
};
