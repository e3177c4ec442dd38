#include "CookieStore.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace {

// Qt's jar, except that a replaced cookie keeps its place: the send order among cookies of equal
// path length is their creation order, and a replacement keeps the old cookie's creation time.
class OrderedCookieJar final : public QNetworkCookieJar {
public:
    bool insertCookie(const QNetworkCookie& cookie) override
    {
        QList<QNetworkCookie> cookies = allCookies();
        for (QNetworkCookie& stored : cookies) {
            if (!stored.hasSameIdentifier(cookie))
                continue;
            const bool expired = !cookie.isSessionCookie() && cookie.expirationDate() < QDateTime::currentDateTimeUtc();
            if (expired)
                return QNetworkCookieJar::insertCookie(cookie); // removes the stored one
            stored = cookie;
            setAllCookies(cookies);
            return true;
        }
        return QNetworkCookieJar::insertCookie(cookie);
    }
};

} // namespace

CookieStore::CookieStore()
    : jar_(std::make_unique<OrderedCookieJar>())
{
}

CookieStore::~CookieStore() = default;

void CookieStore::takeSetCookies(const QList<QByteArray>& setCookieValues, const QUrl& url)
{
    for (const QByteArray& value : setCookieValues)
        jar_->setCookiesFromUrl(QNetworkCookie::parseCookies(value), url);
}

QByteArray CookieStore::cookieHeaderValue(const QUrl& url) const
{
    QList<QByteArray> pairs;
    for (const QNetworkCookie& cookie : jar_->cookiesForUrl(url))
        pairs.append(cookie.name() + '=' + cookie.value());
    return pairs.join("; ");
}
