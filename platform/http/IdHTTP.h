#pragma once

#include "HttpReply.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class CookieStore;

// The client that fetches results pages: HTTP/1.1 GETs on a fresh connection each, with a fixed
// set of request headers, our own redirect handling and an in-memory cookie store that lives as
// long as this object. Plain http only, unless https is allowed.
class IdHTTP final {
public:
    IdHTTP();
    ~IdHTTP();
    IdHTTP(const IdHTTP&) = delete;
    IdHTTP& operator=(const IdHTTP&) = delete;

    // Called at least every 10 ms while a request waits to connect or for data.
    void setEventPump(std::function<void()> pump);
    // Asked while a request waits; when it answers true the request is abandoned and Get
    // returns an empty text.
    void setCancelTest(std::function<bool()> cancelled);

    // The header lines a request sends unless told otherwise, between Host and Cookie.
    static QList<QByteArray> DefaultHeaderLines();
    // The header lines every request sends after Host, in this order; a Cookie line follows when
    // cookies match.
    void setHeaderLines(QList<QByteArray> lines);
    // Whether https pages (and redirects to them) are fetched, verified against the system's
    // certificate authorities, or refused.
    void setHttpsAllowed(bool allowed);

    // Drops a kept connection.
    void Disconnect();
    // GETs the URL, following redirects, and returns the final reply whatever its status; a
    // non-2xx body is not decoded. Throws HttpProtocolError or ConnectionError when there is no
    // reply to read.
    HttpReply Request(const QString& url);
    // GETs the URL and returns the body as text; an error status is a HttpProtocolError with the
    // status line. Throws HttpProtocolError or ConnectionError.
    QString Get(const QString& url);

private:
    QList<QByteArray> headerLines_ = DefaultHeaderLines();
    bool httpsAllowed_ = false;
    std::function<void()> pump_;
    std::function<bool()> cancelled_;
    std::unique_ptr<CookieStore> cookies_;
};
