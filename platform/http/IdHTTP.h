#pragma once

#include "CurlMulti.h"
#include "HttpReply.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class CookieStore;
class HttpGet;

// How one results page is asked for.
struct PageRequest {
    QString url;
    QList<QByteArray> headerLines;   // sent after Host and before Cookie, in this order
    bool httpsAllowed = true;        // https pages, and redirects to them, verified; otherwise refused
    // The page may share kept connections with the run's other requests and arrive compressed
    // (decoded by libcurl); otherwise it has a fresh connection and is never decompressed.
    bool sharedAndCompressed = false;
};

// A results page on its way over the run's engine: it moves on whenever the engine runs, beside
// whatever else the engine carries. Dropping it cancels it.
class PageFetch final {
public:
    ~PageFetch();
    PageFetch(const PageFetch&) = delete;
    PageFetch& operator=(const PageFetch&) = delete;

    // Starts a hop that waits for its turn; true once the page has settled.
    bool advance();
    // The final reply whatever its status (a non-2xx body is not decoded), or the request's
    // failure when none could be read. Only once settled.
    HttpReply reply();

private:
    friend class IdHTTP;
    PageFetch(CurlMulti& engine, const PageRequest& request, CookieStore* cookies);

    HttpReply reply_;
    bool tooLarge_ = false;
    std::unique_ptr<HttpGet> get_;
};

// The client that fetches results pages as GETs on the run's engine: the request's header lines,
// redirects by the results pages' rules, and an in-memory cookie store that lives as long as this
// object.
class IdHTTP final {
public:
    IdHTTP();
    ~IdHTTP();
    IdHTTP(const IdHTTP&) = delete;
    IdHTTP& operator=(const IdHTTP&) = delete;

    // The header lines a request sends unless told otherwise, between Host and Cookie.
    static QList<QByteArray> DefaultHeaderLines();
    // The request for a page with the default lines, plain http only, on a fresh connection.
    static PageRequest PlainRequest(const QString& url);

    // Sets the page on its way; the engine's runs move it on.
    std::unique_ptr<PageFetch> Begin(CurlMulti& engine, const PageRequest& request);
    // GETs the page on the engine, following redirects, and returns the final reply whatever its
    // status, or the reply's failure when none could be read.
    // Throws ConnectionError when the engine cannot run.
    HttpReply Request(CurlMulti& engine, const PageRequest& request);
    // GETs the page and returns the body as text; an error status is a HttpProtocolError with the
    // status line; a failure is thrown as ThrowFailureOf() tells it. A cancelled request, and one
    // redirect too many, give an empty text.
    QString Get(CurlMulti& engine, const PageRequest& request);

private:
    std::unique_ptr<CookieStore> cookies_;
};
