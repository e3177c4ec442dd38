#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The client's cookie store, by the storage model of RFC 6265: cookies are taken from Set-Cookie
// values and sent back in a Cookie header. Everything lives in memory for the store's life.
class CookieStore final {
public:
    // Takes every Set-Cookie value of one response received from `url`. A value may hold several
    // cookies, one per line.
    void takeSetCookies(const QList<QByteArray>& setCookieValues, const QUrl& url);

    // "name=value" pairs joined by "; ", longer paths first and older cookies first among equals;
    // empty when no stored cookie matches.
    QByteArray cookieHeaderValue(const QUrl& url) const;

private:
    struct Cookie {
        QByteArray name;
        QByteArray value;
        QString domain; // lower case, without a leading dot
        QString path;
        qint64 expiresAt = 0; // seconds since the epoch, UTC
        bool hostOnly = true; // sent to `domain` itself only, not to the names beneath it
        bool secure = false;
    };

    void take(const QByteArray& setCookieString, const QUrl& url);

    // In the order they were first stored: a cookie that replaces another takes its place.
    QList<Cookie> cookies_;
};
