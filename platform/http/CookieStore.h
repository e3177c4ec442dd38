#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookieJar>
#include <QUrl>

// The client's in-memory cookie store. Matching (domain, path, expiry, public suffixes) is
// QNetworkCookieJar's; this class adds the Set-Cookie intake and the Cookie header.
class CookieStore final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    // Keeps a replaced cookie in its old place, since its creation time decides the send order.
    bool insertCookie(const QNetworkCookie& cookie) override;

    // Takes every Set-Cookie value of one response received from `url`.
    void takeSetCookies(const QList<QByteArray>& setCookieValues, const QUrl& url);

    // "name=value" pairs joined by "; ", longer paths first and older cookies first among equals;
    // empty when no stored cookie matches.
    QByteArray cookieHeaderValue(const QUrl& url) const;
};
