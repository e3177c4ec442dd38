#pragma once

#include "CurlHandles.h"

#include <QByteArray>
#include <QString>

// An absolute URL held by libcurl's URL parser, which keeps the path and query exactly as written
// (no percent-encoding is decoded or added), unlike QUrl.
class HttpUrl final {
public:
    // Throws HttpProtocolError when the text is not an absolute URL.
    explicit HttpUrl(const QString& url);

    // Moves to a redirect's Location, resolved against the current URL when relative.
    void resolve(const QByteArray& location);

    QByteArray text() const;
    // Lower-case scheme, e.g. "http".
    QByteArray scheme() const;
    // The host as written; an IPv6 address keeps its brackets.
    QByteArray host() const;
    // The port the URL names, or an empty text when it names none.
    QByteArray port() const;
    CURLU* handle() const { return url_.get(); }

private:
    QByteArray part(CURLUPart which, bool optional) const;

    UrlHandle url_;
};

// The Host header's value: the host, with ":" and the port only when the URL names a port other than
// its scheme's own (80 for http, 443 for https).
QByteArray HostHeaderValue(const HttpUrl& url);
