#pragma once

#include "CurlHandles.h"

#include <QByteArray>
#include <QString>

// An absolute URL held by libcurl's URL parser, which keeps the path and query exactly as written
// (no percent-encoding is decoded), unlike QUrl. What a URL cannot hold as it is (controls, spaces,
// '"' and non-ASCII) is percent-encoded on the way in; schemes libcurl does not speak still parse,
// so that a client can refuse them with its own words.
class HttpUrl final {
public:
    // Throws HttpProtocolError when the text is not an absolute URL.
    explicit HttpUrl(const QString& url);

    // Moves to a redirect's Location, resolved against the current URL when relative.
    // Throws HttpProtocolError when it leads nowhere.
    void resolve(const QByteArray& location);

    QByteArray text() const;
    // Lower-case scheme, e.g. "http".
    QByteArray scheme() const;
    // The host as written; an IPv6 address keeps its brackets.
    QByteArray host() const;
    // The port the URL names, or an empty text when it names none.
    QByteArray port() const;
    // "scheme://host:port" in lower case, the port spelt out: the key a host's connections are counted by.
    QByteArray hostKey() const;
    CURLU* handle() const { return url_.get(); }

    // Percent-encodes what a URL cannot hold as it is: controls, spaces, '"' and non-ASCII.
    static QByteArray Encode(const QByteArray& link);
    // The host key of a link; the encoded link itself when it is no URL. Never throws.
    static QByteArray HostKeyOf(const QString& link) noexcept;

private:
    QByteArray part(CURLUPart which, bool optional, unsigned flags = 0) const;

    UrlHandle url_;
};

// The Host header's value: the host, with ":" and the port only when the URL names a port other than
// its scheme's own (80 for http, 443 for https).
QByteArray HostHeaderValue(const HttpUrl& url);
