#include "IdHTTP.h"

#include "CookieStore.h"
#include "CurlTransfer.h"
#include "Failures.h"
#include "HttpUrl.h"
#include "ResponseHead.h"
#include "ResponseText.h"

#include <QList>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr int kMaxRedirects = 14;
constexpr std::chrono::milliseconds kPumpBound{10};
constexpr std::chrono::seconds kConnectTimeout{120};
// Far above any real results page; a server sending more is refused before memory runs out.
constexpr qsizetype kMaxPageBytes = 64 * 1024 * 1024;

// One response as it arrives, and whether its body stayed within bounds.
struct HttpExchange {
    ResponseHead head;
    HttpReply reply;
    bool bodyTooLarge = false;
};

QList<QByteArray> requestHeaderLines(const HttpUrl& url, const QList<QByteArray>& headerLines,
                                     const QByteArray& cookies)
{
    QList<QByteArray> lines{"Host: " + HostHeaderValue(url)};
    lines += headerLines;
    const bool acceptGiven = std::any_of(headerLines.cbegin(), headerLines.cend(), [](const QByteArray& line) {
        return line.left(7).compare("Accept:", Qt::CaseInsensitive) == 0;
    });
    // A name with nothing after the colon keeps libcurl from adding its own "Accept: */*".
    if (!acceptGiven)
        lines.append("Accept:");
    if (!cookies.isEmpty())
        lines.append("Cookie: " + cookies);
    return lines;
}

// libcurl hands over one whole header line per call, the status lines of interim responses included.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    const std::size_t length = size * count;
    static_cast<HttpExchange*>(user)->head.take(QByteArray(data, static_cast<qsizetype>(length)));
    return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user)
{
    const std::size_t length = size * count;
    auto& exchange = *static_cast<HttpExchange*>(user);
    QByteArray& body = exchange.reply.body;
    if (static_cast<std::size_t>(kMaxPageBytes - body.size()) < length) {
        exchange.bodyTooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    body.append(data, static_cast<qsizetype>(length));
    return length;
}

[[noreturn]] void throwTransferFailure(const CurlTransfer& transfer, CURLcode code, const HttpUrl& url)
{
    const QString message = QStringLiteral("%1 (%2)").arg(transfer.message(code), QString::fromUtf8(url.text()));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // only the connect phase has a time limit
        throw ConnectionError(message);
    default:
        throw HttpProtocolError(message);
    }
}

void ensureCurlInitialised()
{
    const CURLcode initialised = CurlGlobalInit();
    if (initialised != CURLE_OK)
        throw ConnectionError(QStringLiteral("The network library cannot start: %1")
                                  .arg(QString::fromUtf8(curl_easy_strerror(initialised))));
}

void checkSetup(const CurlTransfer& transfer, CURLcode code)
{
    if (code == CURLE_OUT_OF_MEMORY)
        throw HttpProtocolError(QStringLiteral("Cannot set up the request: out of memory"));
    if (code != CURLE_OK)
        throw HttpProtocolError(QStringLiteral("Cannot set up the request: %1").arg(transfer.message(code)));
}

[[noreturn]] void throwWaitFailure(const CurlTransfer& transfer)
{
    throw ConnectionError(QStringLiteral("The network transfer failed: %1").arg(transfer.waitFailure()));
}

void refuseUnlessAllowed(const HttpUrl& url, bool httpsAllowed)
{
    const QByteArray scheme = url.scheme();
    if (scheme == "http" || (httpsAllowed && scheme == "https"))
        return;
    const QString target = QString::fromUtf8(url.text());
    if (scheme == "https")
        throw HttpProtocolError(QStringLiteral("Cannot fetch %1: https is not supported here, only plain http")
                                    .arg(target));
    throw HttpProtocolError(QStringLiteral("Cannot fetch %1: the %2 scheme is not supported, only %3")
                                .arg(target, QString::fromLatin1(scheme),
                                     httpsAllowed ? QStringLiteral("http and https") : QStringLiteral("http")));
}

QUrl cookieUrl(const HttpUrl& url)
{
    return QUrl::fromEncoded(url.text());
}

// One request and its response, without following redirects; empty when the caller abandons it.
std::optional<HttpReply> exchangeOnce(const HttpUrl& url, const QList<QByteArray>& headerLines,
                                         const QByteArray& cookies, const CurlWaitRules& rules)
{
    HttpExchange exchange;

    HeaderList headers;
    for (const QByteArray& line : requestHeaderLines(url, headerLines, cookies)) {
        curl_slist* extended = curl_slist_append(headers.get(), line.constData());
        if (!extended)
            throw HttpProtocolError(QStringLiteral("Out of memory while building a request"));
        // The holder must own the head of the list that libcurl returns.
        (void)headers.release();
        headers.reset(extended);
    }

    CurlTransfer transfer;
    checkSetup(transfer, transfer.open(CurlSetup{kConnectTimeout}));
    const auto set = [&transfer](CURLoption option, auto value) { checkSetup(transfer, transfer.set(option, value)); };
    set(CURLOPT_CURLU, url.handle());
    // The scheme was checked against what the caller allows; libcurl takes only these two.
    set(CURLOPT_PROTOCOLS_STR, url.scheme() == "https" ? "https" : "http");
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTPHEADER, headers.get());
    // An empty proxy name makes libcurl ignore the proxy variables of the environment.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    set(CURLOPT_WRITEFUNCTION, &onBodyBytes);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    if (const CURLMcode started = transfer.start(); started != CURLM_OK)
        throw ConnectionError(QStringLiteral("The network transfer failed: %1")
                                  .arg(QString::fromUtf8(curl_multi_strerror(started))));

    // Reads have no time limit of their own, so the caller's cancel test is how a stalled page ends.
    switch (transfer.wait({}, rules)) {
    case CurlWaitEnd::Cancelled:
        return std::nullopt;
    case CurlWaitEnd::Failed:
        throwWaitFailure(transfer);
    case CurlWaitEnd::Ready:
    case CurlWaitEnd::Finished:
    case CurlWaitEnd::Stalled:
        break;
    }
    const CURLcode result = transfer.result();
    if (exchange.bodyTooLarge)
        throw HttpProtocolError(QStringLiteral("The page at %1 is larger than %2 MB and was not read")
                                    .arg(QString::fromUtf8(url.text()))
                                    .arg(kMaxPageBytes / (1024 * 1024)));
    // libcurl reports a header line past its 100 KB limit as running out of memory.
    if (result == CURLE_OUT_OF_MEMORY && !exchange.head.complete())
        throw HttpProtocolError(QStringLiteral("The response headers from %1 are too large")
                                    .arg(QString::fromUtf8(url.text())));
    if (result != CURLE_OK)
        throwTransferFailure(transfer, result, url);
    // libcurl takes a connection closed inside the headers for a complete response when no
    // Content-Length was announced.
    HttpReply& reply = exchange.reply;
    reply.statusLine = exchange.head.statusLine();
    reply.headerLines = exchange.head.foldedLines();
    if (reply.statusLine.isEmpty() || !exchange.head.complete())
        throw HttpProtocolError(QStringLiteral("The server closed the connection before the response headers "
                                               "were complete (%1)").arg(QString::fromUtf8(url.text())));
    const CURLcode info = curl_easy_getinfo(transfer.easy(), CURLINFO_RESPONSE_CODE, &reply.status);
    if (info != CURLE_OK)
        throwTransferFailure(transfer, info, url);
    return reply;
}

} // namespace

IdHTTP::IdHTTP()
    : cookies_(std::make_unique<CookieStore>())
{
}

IdHTTP::~IdHTTP() = default;

void IdHTTP::setEventPump(std::function<void()> pump)
{
    pump_ = std::move(pump);
}

void IdHTTP::setCancelTest(std::function<bool()> cancelled)
{
    cancelled_ = std::move(cancelled);
}

QList<QByteArray> IdHTTP::DefaultHeaderLines()
{
    return {
        "Accept: text/html, */*",
        "Accept-Charset: UTF-8",
        "Accept-Encoding: UTF-8, identity",
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
    };
}

void IdHTTP::setHeaderLines(QList<QByteArray> lines)
{
    headerLines_ = std::move(lines);
}

void IdHTTP::setHttpsAllowed(bool allowed)
{
    httpsAllowed_ = allowed;
}

void IdHTTP::Disconnect()
{
    // Every request runs on its own connection, closed when the request ends, so none is kept.
}

HttpReply IdHTTP::Request(const QString& url)
{
    ensureCurlInitialised();
    const CurlWaitRules rules{kPumpBound, std::nullopt, pump_, cancelled_};
    HttpUrl target(url);
    for (int redirects = 0;; ++redirects) {
        refuseUnlessAllowed(target, httpsAllowed_);
        std::optional<HttpReply> reply
            = exchangeOnce(target, headerLines_, cookies_->cookieHeaderValue(cookieUrl(target)), rules);
        if (!reply) {
            HttpReply cancelled;
            cancelled.cancelled = true;
            return cancelled;
        }
        cookies_->takeSetCookies(reply->values("Set-Cookie"), cookieUrl(target));

        const QList<QByteArray> locations = reply->values("Location");
        const bool followable = reply->status >= 300 && reply->status < 400 && reply->status != 304
            && !locations.isEmpty() && !locations.last().isEmpty();
        if (!followable) {
            if (reply->status >= 200 && reply->status < 300)
                reply->text = DecodeBody(reply->value("Content-Type"), reply->body);
            return std::move(*reply);
        }
        if (redirects == kMaxRedirects) {
            reply->tooManyRedirects = true;
            reply->body.clear();
            return std::move(*reply);
        }
        target.resolve(locations.last());
    }
}

QString IdHTTP::Get(const QString& url)
{
    const HttpReply reply = Request(url);
    // A cancelled request and one redirect too many end the page quietly, with no text.
    if (reply.cancelled || reply.tooManyRedirects)
        return QString();
    if (!reply.succeeded())
        throw HttpProtocolError(QString::fromLatin1(reply.statusLine));
    return reply.text;
}
