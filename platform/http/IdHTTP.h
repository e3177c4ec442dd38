#pragma once

#include "CurlMulti.h"
#include "HttpReply.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class CookieStore;

// The client that fetches results pages as GETs on the run's engine: a fixed set of request
// headers, redirects by the results pages' rules, and an in-memory cookie store that lives as long
// as this object. Plain http only on a fresh connection each, unless told otherwise.
class IdHTTP final {
public:
    IdHTTP();
    ~IdHTTP();
    IdHTTP(const IdHTTP&) = delete;
    IdHTTP& operator=(const IdHTTP&) = delete;

    // The header lines a request sends unless told otherwise, between Host and Cookie.
    static QList<QByteArray> DefaultHeaderLines();
    // The header lines every request sends after Host, in this order; a Cookie line follows when
    // cookies match.
    void setHeaderLines(QList<QByteArray> lines);
    // Whether https pages (and redirects to them) are fetched, verified against the system's
    // certificate authorities, or refused.
    void setHttpsAllowed(bool allowed);
    // Whether pages may share kept connections with the run's other requests and arrive
    // compressed (decoded by libcurl); otherwise each page has a fresh connection and its body is
    // never decompressed.
    void setSharedAndCompressed(bool shared);

    // GETs the URL on the engine, following redirects, and returns the final reply whatever its
    // status (a non-2xx body is not decoded), or the reply's failure when none could be read.
    // Throws ConnectionError when the engine cannot run.
    HttpReply Request(CurlMulti& engine, const QString& url);
    // GETs the URL and returns the body as text; an error status is a HttpProtocolError with the
    // status line; a failure is thrown as ThrowFailureOf() tells it. A cancelled request, and one
    // redirect too many, give an empty text.
    QString Get(CurlMulti& engine, const QString& url);

private:
    QList<QByteArray> headerLines_ = DefaultHeaderLines();
    bool httpsAllowed_ = false;
    bool sharedAndCompressed_ = false;
    std::unique_ptr<CookieStore> cookies_;
};
