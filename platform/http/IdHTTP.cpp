#include "IdHTTP.h"

#include "CookieStore.h"
#include "CurlHandles.h"
#include "Failures.h"
#include "HttpUrl.h"
#include "ResponseText.h"

#include <QList>
#include <QUrl>

#include <optional>
#include <utility>

// What one request brought back: the last response's status line and headers, and its body.
struct HttpExchange {
    QByteArray statusLine;
    QList<QByteArray> headerLines;
    bool headersComplete = false;
    QByteArray body;
    bool bodyTooLarge = false;
    long status = 0;

    QList<QByteArray> values(const QByteArray& name) const;
};

namespace {

constexpr int kMaxRedirects = 14;
constexpr int kWaitMilliseconds = 10;
constexpr long kConnectTimeoutSeconds = 120;
// Far above any real results page; a server sending more is refused before memory runs out.
constexpr qsizetype kMaxPageBytes = 64 * 1024 * 1024;

QList<QByteArray> requestHeaderLines(const HttpUrl& url, const QByteArray& cookies)
{
    QList<QByteArray> lines{
        "Host: " + HostHeaderValue(url),
        "Accept: text/html, */*",
        "Accept-Charset: UTF-8",
        "Accept-Encoding: UTF-8, identity",
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
    };
    if (!cookies.isEmpty())
        lines.append("Cookie: " + cookies);
    return lines;
}

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

// libcurl hands over one whole header line per call, the status lines of interim responses included.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<HttpExchange*>(user);
    const std::size_t length = size * count;
    const QByteArray line = withoutLineEnd(QByteArray(data, static_cast<qsizetype>(length)));
    if (line.startsWith("HTTP/")) {
        exchange.statusLine = line;
        exchange.headerLines.clear();
        exchange.headersComplete = false;
    } else if (line.isEmpty()) {
        exchange.headersComplete = true;
    } else if ((line.startsWith(' ') || line.startsWith('\t')) && !exchange.headerLines.isEmpty()) {
        exchange.headerLines.last() += ' ' + line.trimmed();
    } else {
        exchange.headerLines.append(line);
    }
    return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user)
{
    const std::size_t length = size * count;
    auto& exchange = *static_cast<HttpExchange*>(user);
    if (static_cast<std::size_t>(kMaxPageBytes - exchange.body.size()) < length) {
        exchange.bodyTooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    exchange.body.append(data, static_cast<qsizetype>(length));
    return length;
}

// libcurl's own detailed text when it left one, else the general text of the code.
QString curlMessage(CURLcode code, const char* errorBuffer)
{
    const QByteArray detail = withoutLineEnd(QByteArray(errorBuffer));
    return QString::fromUtf8(detail.isEmpty() ? QByteArray(curl_easy_strerror(code)) : detail);
}

[[noreturn]] void throwTransferFailure(CURLcode code, const char* errorBuffer, const HttpUrl& url)
{
    const QString message = QStringLiteral("%1 (%2)").arg(curlMessage(code, errorBuffer), QString::fromUtf8(url.text()));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // only the connect phase has a time limit
        throw ConnectionError(message);
    default:
        throw HttpProtocolError(message);
    }
}

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value, const char* errorBuffer)
{
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        throw HttpProtocolError(QStringLiteral("Cannot set up the request: %1").arg(curlMessage(code, errorBuffer)));
}

void checkMulti(CURLMcode code)
{
    if (code != CURLM_OK)
        throw ConnectionError(QStringLiteral("The network transfer failed: %1")
                                  .arg(QString::fromUtf8(curl_multi_strerror(code))));
}

// Detaches the easy handle from the multi handle on every exit, which also abandons an unfinished transfer.
class Attachment final {
public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy)
    {
        checkMulti(curl_multi_add_handle(multi_, easy_));
    }
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

void refuseUnlessHttp(const HttpUrl& url)
{
    const QByteArray scheme = url.scheme();
    if (scheme == "http")
        return;
    const QString target = QString::fromUtf8(url.text());
    if (scheme == "https")
        throw HttpProtocolError(QStringLiteral("Cannot fetch %1: https is not supported here, only plain http")
                                    .arg(target));
    throw HttpProtocolError(QStringLiteral("Cannot fetch %1: the %2 scheme is not supported, only http")
                                .arg(target, QString::fromLatin1(scheme)));
}

QUrl cookieUrl(const HttpUrl& url)
{
    return QUrl::fromEncoded(url.text());
}

// One request and its response, without following redirects; empty when the caller abandons it.
std::optional<HttpExchange> exchangeOnce(const HttpUrl& url, const QByteArray& cookies,
                                         const std::function<void()>& pump,
                                         const std::function<bool()>& cancelled)
{
    EnsureCurlInitialised();
    HttpExchange reply;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    HeaderList headers;
    for (const QByteArray& line : requestHeaderLines(url, cookies)) {
        curl_slist* extended = curl_slist_append(headers.get(), line.constData());
        if (!extended)
            throw HttpProtocolError(QStringLiteral("Out of memory while building a request"));
        // The holder must own the head of the list that libcurl returns.
        (void)headers.release();
        headers.reset(extended);
    }

    EasyHandle easy(curl_easy_init());
    if (!easy)
        throw HttpProtocolError(QStringLiteral("Cannot set up the request: out of memory"));
    CURL* handle = easy.get();
    setOption(handle, CURLOPT_ERRORBUFFER, errorBuffer, errorBuffer);
    setOption(handle, CURLOPT_CURLU, url.handle(), errorBuffer);
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http", errorBuffer);
    setOption(handle, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}, errorBuffer);
    setOption(handle, CURLOPT_HTTPGET, 1L, errorBuffer);
    setOption(handle, CURLOPT_HTTPHEADER, headers.get(), errorBuffer);
    // An empty proxy name makes libcurl ignore the proxy variables of the environment.
    setOption(handle, CURLOPT_PROXY, "", errorBuffer);
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L, errorBuffer);
    setOption(handle, CURLOPT_FRESH_CONNECT, 1L, errorBuffer);
    setOption(handle, CURLOPT_FORBID_REUSE, 1L, errorBuffer);
    setOption(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds, errorBuffer);
    setOption(handle, CURLOPT_NOSIGNAL, 1L, errorBuffer);
    setOption(handle, CURLOPT_HEADERFUNCTION, &onHeaderLine, errorBuffer);
    setOption(handle, CURLOPT_HEADERDATA, static_cast<void*>(&reply), errorBuffer);
    setOption(handle, CURLOPT_WRITEFUNCTION, &onBodyBytes, errorBuffer);
    setOption(handle, CURLOPT_WRITEDATA, static_cast<void*>(&reply), errorBuffer);

    MultiHandle multi(curl_multi_init());
    if (!multi)
        throw HttpProtocolError(QStringLiteral("Cannot set up the request: out of memory"));
    CURLcode result = CURLE_OK;
    {
        const Attachment attachment(multi.get(), handle);
        for (;;) {
            int running = 0;
            checkMulti(curl_multi_perform(multi.get(), &running));
            if (running == 0)
                break;
            checkMulti(curl_multi_poll(multi.get(), nullptr, 0, kWaitMilliseconds, nullptr));
            if (pump)
                pump();
            // Reads have no time limit of their own, so the caller's test is how a stalled page ends.
            if (cancelled && cancelled())
                return std::nullopt;
        }
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                result = message->data.result;
        }
    }
    if (reply.bodyTooLarge)
        throw HttpProtocolError(QStringLiteral("The page at %1 is larger than %2 MB and was not read")
                                    .arg(QString::fromUtf8(url.text()))
                                    .arg(kMaxPageBytes / (1024 * 1024)));
    // libcurl reports a header line past its 100 KB limit as running out of memory.
    if (result == CURLE_OUT_OF_MEMORY && !reply.headersComplete)
        throw HttpProtocolError(QStringLiteral("The response headers from %1 are too large")
                                    .arg(QString::fromUtf8(url.text())));
    if (result != CURLE_OK)
        throwTransferFailure(result, errorBuffer, url);
    // libcurl takes a connection closed inside the headers for a complete response when no
    // Content-Length was announced.
    if (reply.statusLine.isEmpty() || !reply.headersComplete)
        throw HttpProtocolError(QStringLiteral("The server closed the connection before the response headers "
                                               "were complete (%1)").arg(QString::fromUtf8(url.text())));
    const CURLcode info = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    if (info != CURLE_OK)
        throwTransferFailure(info, errorBuffer, url);
    return reply;
}

} // namespace

QList<QByteArray> HttpExchange::values(const QByteArray& name) const
{
    QList<QByteArray> found;
    for (const QByteArray& line : headerLines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            found.append(line.mid(colon + 1).trimmed());
    }
    return found;
}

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

void IdHTTP::Disconnect()
{
    // Every request runs on its own connection, closed when the request ends, so none is kept.
}

QString IdHTTP::Get(const QString& url)
{
    HttpUrl target(url);
    for (int redirects = 0;; ++redirects) {
        refuseUnlessHttp(target);
        const std::optional<HttpExchange> reply
            = exchangeOnce(target, cookies_->cookieHeaderValue(cookieUrl(target)), pump_, cancelled_);
        if (!reply)
            return QString();
        cookies_->takeSetCookies(reply->values("Set-Cookie"), cookieUrl(target));

        if (reply->status >= 200 && reply->status < 300) {
            const QList<QByteArray> types = reply->values("Content-Type");
            return DecodeBody(types.isEmpty() ? QByteArray() : types.last(), reply->body);
        }
        const QList<QByteArray> locations = reply->values("Location");
        const bool followable = reply->status >= 300 && reply->status < 400 && reply->status != 304
            && !locations.isEmpty() && !locations.last().isEmpty();
        if (!followable)
            throw HttpProtocolError(QString::fromLatin1(reply->statusLine));
        if (redirects == kMaxRedirects)
            return QString(); // one redirect too many ends the page quietly, with no text
        target.resolve(locations.last());
    }
}

