#include "CookieStore.h"

#include <QDateTime>
#include <QNetworkCookie>

bool CookieStore::insertCookie(const QNetworkCookie& cookie)
{
    QList<QNetworkCookie> cookies = allCookies();
    const bool expired = !cookie.isSessionCookie()
        && cookie.expirationDate() < QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        if (!cookies[i].hasSameIdentifier(cookie))
            continue;
        if (expired)
            cookies.removeAt(i);
        else
            cookies[i] = cookie;
        setAllCookies(cookies);
        return !expired;
    }
    if (expired)
        return false;
    cookies.append(cookie);
    setAllCookies(cookies);
    return true;
}

void CookieStore::takeSetCookies(const QList<QByteArray>& setCookieValues, const QUrl& url)
{
    for (const QByteArray& value : setCookieValues)
        setCookiesFromUrl(QNetworkCookie::parseCookies(value), url);
}

QByteArray CookieStore::cookieHeaderValue(const QUrl& url) const
{
    QByteArray value;
    const QList<QNetworkCookie> cookies = cookiesForUrl(url);
    for (const QNetworkCookie& cookie : cookies) {
        if (!value.isEmpty())
            value += "; ";
        value += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return value;
}
