#include "CookieStore.h"

#include "PublicSuffix.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Expiry times of cookies that live as long as the store, and of those already expired.
constexpr qint64 kNever = std::numeric_limits<qint64>::max();
constexpr qint64 kLongAgo = std::numeric_limits<qint64>::min();

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isDigits(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

// The characters between the tokens of a cookie date: everything but letters, digits and ':'.
bool isDateDelimiter(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code == 0x09 || (code >= 0x20 && code <= 0x2F) || (code >= 0x3B && code <= 0x40)
        || (code >= 0x5B && code <= 0x60) || (code >= 0x7B && code <= 0x7E);
}

// Reads the run of digits at `position` and moves past it; nothing when the run is shorter than
// `fewest` or longer than `most`.
std::optional<int> numberAt(const QByteArray& token, qsizetype& position, int fewest, int most)
{
    const qsizetype start = position;
    int number = 0;
    while (position < token.size() && isDigit(token[position])) {
        if (position - start == most)
            return std::nullopt;
        number = number * 10 + (token[position] - '0');
        ++position;
    }
    if (position - start < fewest)
        return std::nullopt;
    return number;
}

struct TimeOfDay {
    int hour;
    int minute;
    int second;
};

// "hh:mm:ss", each part one or two digits.
std::optional<TimeOfDay> timeToken(const QByteArray& token)
{
    qsizetype position = 0;
    const auto hour = numberAt(token, position, 1, 2);
    if (!hour || position == token.size() || token[position++] != ':')
        return std::nullopt;
    const auto minute = numberAt(token, position, 1, 2);
    if (!minute || position == token.size() || token[position++] != ':')
        return std::nullopt;
    const auto second = numberAt(token, position, 1, 2);
    if (!second)
        return std::nullopt;
    return TimeOfDay{*hour, *minute, *second};
}

// A number of `fewest` to `most` digits at the token's start, whatever follows it.
std::optional<int> leadingNumber(const QByteArray& token, int fewest, int most)
{
    qsizetype position = 0;
    return numberAt(token, position, fewest, most);
}

// 1 to 12 for a token starting with a month's English abbreviation, in any case.
std::optional<int> monthToken(const QByteArray& token)
{
    const QByteArray start = token.left(3).toLower();
    for (int month = 0; month < 12; ++month) {
        if (start == kMonths[month])
            return month + 1;
    }
    return std::nullopt;
}

// An Expires date, read the forgiving way of RFC 6265 section 5.1.1 so that "Wed, 09 Jun 2021
// 10:18:14 GMT", "Wednesday, 09-Jun-21 10:18:14 GMT" and "Wed Jun  9 10:18:14 2021" all read alike.
// Seconds since the epoch, or nothing when the text is no date.
std::optional<qint64> parseCookieDate(const QByteArray& text)
{
    std::optional<TimeOfDay> time;
    std::optional<int> day;
    std::optional<int> month;
    std::optional<int> year;
    qsizetype position = 0;
    while (position < text.size()) {
        while (position < text.size() && isDateDelimiter(text[position]))
            ++position;
        const qsizetype start = position;
        while (position < text.size() && !isDateDelimiter(text[position]))
            ++position;
        const QByteArray token = text.mid(start, position - start);
        if (token.isEmpty())
            continue;
        // The first token of each form wins; a later one of the same form is ignored.
        if (!time && (time = timeToken(token)))
            continue;
        if (!day && (day = leadingNumber(token, 1, 2)))
            continue;
        if (!month && (month = monthToken(token)))
            continue;
        if (!year)
            year = leadingNumber(token, 2, 4);
    }
    if (!time || !day || !month || !year)
        return std::nullopt;
    if (*year >= 70 && *year <= 99)
        *year += 1900;
    else if (*year <= 69)
        *year += 2000;
    if (*day < 1 || *day > 31 || *year < 1601 || time->hour > 23 || time->minute > 59 || time->second > 59)
        return std::nullopt;
    const QDate date(*year, *month, *day);
    if (!date.isValid()) // such as 31 April
        return std::nullopt;
    const qint64 days = QDate(1970, 1, 1).daysTo(date);
    return days * 86400 + time->hour * 3600 + time->minute * 60 + time->second;
}

// The expiry time a Max-Age value gives, or nothing when the value is no whole number of seconds.
std::optional<qint64> maxAgeExpiry(const QByteArray& value, qint64 now)
{
    const bool negative = value.startsWith('-');
    const QByteArray digits = negative ? value.mid(1) : value;
    if (!isDigits(digits))
        return std::nullopt;
    bool fits = false;
    const qint64 seconds = digits.toLongLong(&fits);
    if (!fits) // more seconds than a 64-bit number holds
        return negative ? kLongAgo : kNever;
    if (negative || seconds == 0)
        return kLongAgo;
    return seconds > kNever - now ? kNever : now + seconds;
}

// An IPv6 address holds colons; an IPv4 address ends in a number, which no host name's last label is.
bool isIpAddress(const QString& host)
{
    if (host.contains(u':'))
        return true;
    const QString last = host.mid(host.lastIndexOf(u'.') + 1);
    return !last.isEmpty() && std::all_of(last.begin(), last.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// `host` is `domain` itself or a name beneath it.
bool domainMatches(const QString& host, const QString& domain)
{
    if (host == domain)
        return true;
    return host.size() > domain.size() && host.endsWith(domain)
        && host.at(host.size() - domain.size() - 1) == u'.' && !isIpAddress(host);
}

// `cookiePath` is `requestPath` or one of the folders above it: "/foo" matches "/foo/bar", not "/foobar".
bool pathMatches(const QString& requestPath, const QString& cookiePath)
{
    if (!requestPath.startsWith(cookiePath))
        return false;
    return requestPath.size() == cookiePath.size() || cookiePath.endsWith(u'/')
        || requestPath.at(cookiePath.size()) == u'/';
}

QString hostOf(const QUrl& url)
{
    return url.host(QUrl::FullyEncoded).toLower();
}

QString pathOf(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// The folder of the request's path, for a cookie that names no path: "/a/b/c" gives "/a/b".
QString defaultPath(const QUrl& url)
{
    const QString path = pathOf(url);
    const qsizetype lastSlash = path.lastIndexOf(u'/');
    return lastSlash <= 0 ? QStringLiteral("/") : path.left(lastSlash);
}

// A Domain value the way hosts are compared: lower case, international names in their ASCII form.
QString canonicalDomain(QByteArray value)
{
    if (value.startsWith('.'))
        value.remove(0, 1);
    const QString domain = QString::fromUtf8(value).toLower();
    const QByteArray ascii = QUrl::toAce(domain);
    // A name that cannot be encoded stays as written and so matches no host.
    return ascii.isEmpty() ? domain : QString::fromLatin1(ascii);
}

bool isAttribute(const QByteArray& name, const char* attribute)
{
    return name.compare(attribute, Qt::CaseInsensitive) == 0;
}

} // namespace

void CookieStore::takeSetCookies(const QList<QByteArray>& setCookieValues, const QUrl& url)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    cookies_.removeIf([now](const Cookie& cookie) { return cookie.expiresAt < now; });
    for (const QByteArray& value : setCookieValues) {
        for (const QByteArray& line : value.split('\n'))
            take(line, url);
    }
}

void CookieStore::take(const QByteArray& setCookieString, const QUrl& url)
{
    const QList<QByteArray> parts = setCookieString.split(';');
    const qsizetype equals = parts[0].indexOf('=');
    if (equals < 0)
        return;
    Cookie cookie;
    cookie.name = parts[0].left(equals).trimmed();
    cookie.value = parts[0].mid(equals + 1).trimmed();
    if (cookie.name.isEmpty())
        return;

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::optional<qint64> expires;
    std::optional<qint64> maxAge;
    QString domain;
    cookie.path = defaultPath(url);
    // Of an attribute given twice, the later counts; an attribute not understood is passed over.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype split = parts[i].indexOf('=');
        const QByteArray name = (split < 0 ? parts[i] : parts[i].left(split)).trimmed();
        const QByteArray value = split < 0 ? QByteArray() : parts[i].mid(split + 1).trimmed();
        if (isAttribute(name, "Expires")) {
            if (const auto date = parseCookieDate(value))
                expires = date;
        } else if (isAttribute(name, "Max-Age")) {
            if (const auto expiry = maxAgeExpiry(value, now))
                maxAge = expiry;
        } else if (isAttribute(name, "Domain")) {
            if (!value.isEmpty())
                domain = canonicalDomain(value);
        } else if (isAttribute(name, "Path")) {
            cookie.path = value.startsWith('/') ? QString::fromUtf8(value) : defaultPath(url);
        } else if (isAttribute(name, "Secure")) {
            cookie.secure = true;
        }
        // HttpOnly keeps a cookie from page scripts; this client runs none, so it changes nothing here.
    }
    cookie.expiresAt = maxAge ? *maxAge : expires.value_or(kNever);

    const QString host = hostOf(url);
    if (!domain.isEmpty() && IsPublicSuffix(domain)) {
        if (domain != host)
            return;
        domain.clear(); // a host that is itself a public suffix may set a cookie for itself alone
    }
    if (domain.isEmpty()) {
        cookie.domain = host;
    } else {
        if (!domainMatches(host, domain))
            return;
        cookie.domain = domain;
        cookie.hostOnly = false;
    }

    // A cookie that has already expired only removes the stored one of the same name, domain and path.
    // A replacement takes the old cookie's place, since the order of storing decides the send order.
    const bool expired = cookie.expiresAt < now;
    for (qsizetype i = 0; i < cookies_.size(); ++i) {
        const Cookie& stored = cookies_.at(i);
        if (stored.name != cookie.name || stored.domain != cookie.domain || stored.path != cookie.path
            || stored.hostOnly != cookie.hostOnly)
            continue;
        if (expired)
            cookies_.removeAt(i);
        else
            cookies_[i] = cookie;
        return;
    }
    if (!expired)
        cookies_.append(cookie);
}

QByteArray CookieStore::cookieHeaderValue(const QUrl& url) const
{
    const QString host = hostOf(url);
    const QString path = pathOf(url);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<const Cookie*> matching;
    for (const Cookie& cookie : cookies_) {
        // This client speaks plain http only, so a cookie kept for secure connections is never sent.
        if (cookie.secure || cookie.expiresAt < now)
            continue;
        const bool hostMatches = cookie.hostOnly ? host == cookie.domain : domainMatches(host, cookie.domain);
        if (hostMatches && pathMatches(path, cookie.path))
            matching.append(&cookie);
    }
    std::stable_sort(matching.begin(), matching.end(),
                     [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
    QList<QByteArray> pairs;
    for (const Cookie* cookie : matching)
        pairs.append(cookie->name + '=' + cookie->value);
    return pairs.join("; ");
}
