#pragma once

#include "HttpGet.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <memory>

class QNetworkCookieJar;

// The client's cookies, kept in memory for the store's life by Qt's cookie jar (RFC 6265 rules,
// public suffixes refused): taken from Set-Cookie values, sent back in a Cookie header.
class CookieStore final : public CookieJar {
public:
    CookieStore();
    ~CookieStore() override;
    CookieStore(const CookieStore&) = delete;
    CookieStore& operator=(const CookieStore&) = delete;

    // Takes every Set-Cookie value of one response received from `url`. A value may hold several
    // cookies, one per line.
    void takeSetCookies(const QList<QByteArray>& setCookieValues, const QUrl& url) override;

    // "name=value" pairs joined by "; ", longer paths first and older cookies first among equals;
    // empty when no stored cookie matches.
    QByteArray cookieHeaderValue(const QUrl& url) const override;

private:
    std::unique_ptr<QNetworkCookieJar> jar_;
};
