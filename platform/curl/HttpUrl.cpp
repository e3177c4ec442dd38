/*
 * Wraps libcurl's URL parser: text is percent-encoded where needed, parsed into a handle, and read
 * back part by part. Construction and resolve() write the same handle, so a redirect replaces the
 * URL in place and later reads see the new address. Parser errors surface as HttpProtocolError,
 * except in the lookup that promises not to throw.
 */
#include "HttpUrl.h"

#include "Failures.h"

namespace {

// The URL passed in has been through Encode() and is plain ASCII, so reading it as Latin-1 loses
// nothing.
[[noreturn]] void throwBadUrl(const QByteArray& url, CURLUcode code)
{
    throw HttpProtocolError(QStringLiteral("Invalid URL \"%1\": %2")
                                .arg(QString::fromLatin1(url), QString::fromUtf8(curl_url_strerror(code))));
}

// Unsupported schemes still parse, so that the client can refuse them with its own message.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

} // namespace

QByteArray HttpUrl::Encode(const QByteArray& link)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(link.size());
    for (const char c : link) {
        // Without the cast, bytes from 0x80 up could be negative and would index hex out of range.
        const auto u = static_cast<unsigned char>(c);
        // A space becomes %20 and the UTF-8 bytes C3 A9 become %C3%A9. '%' itself passes through,
        // so text that is already encoded is not encoded twice.
        if (u <= 0x20 || u >= 0x7F || c == '"') {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

HttpUrl::HttpUrl(const QString& url)
    : url_(curl_url())
{
    if (!url_)
        throw HttpProtocolError(QStringLiteral("Out of memory while parsing a URL"));
    const QByteArray bytes = Encode(url.toUtf8());
    const CURLUcode code = curl_url_set(url_.get(), CURLUPART_URL, bytes.constData(), kParseFlags);
    if (code != CURLUE_OK)
        throwBadUrl(bytes, code);
}

void HttpUrl::resolve(const QByteArray& location)
{
    const QByteArray bytes = Encode(location);
    // Setting a whole URL on a handle that already holds one makes libcurl resolve relative text
    // against it: from path /a/b, "c" leads to /a/c.
    const CURLUcode code = curl_url_set(url_.get(), CURLUPART_URL, bytes.constData(), kParseFlags);
    if (code != CURLUE_OK)
        throwBadUrl(bytes, code);
}

QByteArray HttpUrl::part(CURLUPart which, bool optional, unsigned flags) const
{
    char* raw = nullptr;
    const CURLUcode code = curl_url_get(url_.get(), which, &raw, flags);
    // Takes ownership at once, so that libcurl's string is freed on every way out, the throw
    // included.
    const CurlText text(raw);
    if (code == CURLUE_OK)
        return QByteArray(text.get());
    if (optional)
        return QByteArray();
    throwBadUrl(QByteArray(), code);
}

QByteArray HttpUrl::text() const
{
    return part(CURLUPART_URL, false);
}

QByteArray HttpUrl::scheme() const
{
    return part(CURLUPART_SCHEME, false).toLower();
}

QByteArray HttpUrl::host() const
{
    return part(CURLUPART_HOST, false);
}

QByteArray HttpUrl::port() const
{
    return part(CURLUPART_PORT, true);
}

QByteArray HttpUrl::hostKey() const
{
    // The default port is filled in so that http with no port and http with port 80 share one key.
    // If libcurl knows no port for the scheme, the key ends in the colon.
    return scheme() + "://" + host().toLower() + ':' + part(CURLUPART_PORT, true, CURLU_DEFAULT_PORT);
}

QByteArray HttpUrl::HostKeyOf(const QString& link) noexcept
{
    try {
        return HttpUrl(link).hostKey();
    } catch (...) {
        // Encoding allocates too, so it may fail as well; an empty key is the last resort.
        try {
            return Encode(link.toUtf8());
        } catch (...) {
            return QByteArray();
        }
    }
}

QByteArray HostHeaderValue(const HttpUrl& url)
{
    const QByteArray port = url.port();
    // Port 443 is left out for https but written for http, where the default is 80.
    const QByteArray schemePort = url.scheme() == "https" ? "443" : "80";
    if (port.isEmpty() || port == schemePort)
        return url.host();
    return url.host() + ':' + port;
}
