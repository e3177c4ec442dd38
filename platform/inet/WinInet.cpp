#include "WinInet.h"

#include "CurlTransfer.h"

#include <QByteArrayList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

struct InternetHandle {
    enum class Kind { Session, Request };
    explicit InternetHandle(Kind k) : kind(k) {}
    virtual ~InternetHandle() = default;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    const Kind kind;
};

namespace {

// Bytes a request may hold unread before it pauses the transfer.
constexpr std::size_t kBodyBufferBound = 256 * 1024;
constexpr int kMaxRedirects = 20;
// libcurl's receive buffer: large reads take a body in few system calls and callbacks.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr std::chrono::milliseconds kPumpBound{5}; // a wait hands the window its events well within a frame

thread_local std::uint32_t lastError = 0;
thread_local QString lastErrorText;

bool fail(std::uint32_t code, const QString& text)
{
    lastError = code;
    lastErrorText = text;
    return false;
}

struct SessionSettings {
    QByteArray agent;
    std::uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
    // The receive time-out is the stall limit: no byte for that long.
    CurlWaitRules wait{kPumpBound, std::chrono::milliseconds(kDefaultReceiveTimeoutMs), {}, {}};
};

class Session final : public InternetHandle {
public:
    Session() : InternetHandle(Kind::Session) {}
    SessionSettings settings;
};

std::uint32_t errorFromCurl(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_PEER_FAILED_VERIFICATION:
        return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
        return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

bool startsWithNoCase(const QByteArray& line, const char* name)
{
    return line.size() >= static_cast<qsizetype>(std::strlen(name))
        && qstrnicmp(line.constData(), name, std::strlen(name)) == 0;
}

QByteArray headerValue(const QByteArray& line)
{
    return line.mid(line.indexOf(':') + 1).trimmed();
}

bool allDigits(const QByteArray& text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Percent-encodes what a URL cannot hold as it is: controls, spaces, '"' and non-ASCII.
QByteArray encodeUrl(const QByteArray& url)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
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

class Request final : public InternetHandle {
public:
    explicit Request(const SessionSettings& s) : InternetHandle(Kind::Request), settings(s) {}

    // Sends the GET and follows redirects until the final response's headers are in.
    bool open(const QByteArray& url);
    bool read(char* out, std::uint32_t wanted, std::uint32_t* got);
    std::size_t held() const { return body.size() - readAt; }
    bool setTimeout(std::uint32_t option, std::uint32_t ms);

    SessionSettings settings;

    // Headers of the response being received; the final one's once headersComplete.
    QByteArray headers;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    bool startHop(const QByteArray& url);
    bool waitForHeaders();
    void headersEnded();
    bool drive(bool (Request::*ready)() const);
    bool done() const { return transfer->finished(); }
    bool headersReady() const { return headersComplete || redirectReady; }
    bool bodyReady() const { return readAt < body.size() || bodyComplete; }
    bool failFromResult() const;

    // One transfer per hop: a redirect's connection is dropped with its transfer, unread.
    std::unique_ptr<CurlTransfer> transfer;
    int status = 0;
    QByteArray location;           // of a redirect status, when it names one
    bool redirectReady = false;    // a redirect's headers are in: the next hop may start
    bool headersComplete = false;

    // Body, framed by us: libcurl is told to ignore Content-Length so that a malformed one
    // still reaches the header query.
    std::vector<char> body;
    std::size_t readAt = 0;
    bool bodyWanted = false;       // a size probe never reads: its body stays in the host's socket
    std::int64_t expected = -1;    // Content-Length, when it frames the body
    std::int64_t received = 0;
    bool framingBroken = false;
    bool bodyComplete = false;
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t Request::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto& r = *static_cast<Request*>(self);
    const size_t bytes = size * count;
    r.transfer->noteArrival(bytes);
    if (r.headersComplete || r.redirectReady)
        return bytes;   // trailers of a chunked body
    QByteArray line(data, static_cast<qsizetype>(bytes));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        r.headers.clear();
        r.location.clear();
        const QList<QByteArray> parts = line.split(' ');
        r.status = parts.size() >= 2 ? parts[1].toInt() : 0;
    }
    if (line.isEmpty()) {
        r.headersEnded();
        return bytes;
    }
    if (isRedirect(r.status) && r.location.isEmpty() && startsWithNoCase(line, "Location:"))
        r.location = headerValue(line);
    r.headers += line;
    r.headers += "\r\n";
    return bytes;
}

// A blank line ends one response's headers; interim answers are followed by more.
void Request::headersEnded()
{
    if (status >= 100 && status < 200) {
        headers.clear();
        return;
    }
    headers += "\r\n";
    if (!location.isEmpty()) {
        redirectReady = true;
        return;
    }
    headersComplete = true;
    bool chunked = false;
    QByteArray length;
    bool lengthSeen = false;
    for (const QByteArray& line : headers.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (startsWithNoCase(trimmed, "Transfer-Encoding:"))
            chunked = headerValue(trimmed).toLower().contains("chunked");
        else if (!lengthSeen && startsWithNoCase(trimmed, "Content-Length:")) {
            lengthSeen = true;
            length = headerValue(trimmed);
        }
    }
    const bool bodyless = status == 204 || status == 304;
    if (chunked || bodyless || !lengthSeen)
        return;
    bool ok = allDigits(length) && length.size() <= 18;
    expected = ok ? length.toLongLong(&ok) : -1;
    framingBroken = !ok;
    if (expected == 0)
        bodyComplete = true;
}

size_t Request::onBody(char* data, size_t size, size_t count, void* self)
{
    auto& r = *static_cast<Request*>(self);
    const size_t bytes = size * count;
    if (!r.headersComplete || r.bodyComplete || r.framingBroken)
        return bytes;
    if (!r.bodyWanted || r.body.size() - r.readAt >= kBodyBufferBound)
        return r.transfer->holdBack();
    r.transfer->noteArrival(bytes);
    size_t take = bytes;
    if (r.expected >= 0)
        take = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(bytes),
                                                           r.expected - r.received));
    if (r.readAt == r.body.size()) {
        r.body.clear();
        r.readAt = 0;
    }
    r.body.insert(r.body.end(), data, data + take);
    r.received += static_cast<std::int64_t>(take);
    if (r.expected >= 0 && r.received == r.expected)
        r.bodyComplete = true;
    return bytes;
}

// Where a redirect leads: its Location, made whole against the URL that answered with it.
QByteArray resolveLocation(const QByteArray& base, const QByteArray& location)
{
    const UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, encodeUrl(location).constData(), 0) != CURLUE_OK)
        return {};
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    const CurlText owned(text);
    return QByteArray(owned.get());
}

bool Request::open(const QByteArray& url)
{
    QByteArray hopUrl = url;
    QList<QByteArray> visited;
    for (int hop = 0;; ++hop) {
        if (!startHop(hopUrl) || !waitForHeaders())
            return false;
        if (headersComplete)
            return true;
        if (hop == kMaxRedirects)
            return fail(ERROR_HTTP_REDIRECT_FAILED,
                        QStringLiteral("More than %1 redirects").arg(kMaxRedirects));
        visited.append(hopUrl);
        hopUrl = resolveLocation(hopUrl, location);
        if (hopUrl.isEmpty())
            return fail(ERROR_HTTP_REDIRECT_FAILED,
                        QStringLiteral("A redirect to \"%1\" leads nowhere").arg(QString::fromLatin1(location)));
        if (visited.contains(hopUrl))
            return fail(ERROR_HTTP_REDIRECT_FAILED,
                        QStringLiteral("Redirects loop back to %1").arg(QString::fromLatin1(hopUrl)));
    }
}

bool Request::startHop(const QByteArray& url)
{
    // The previous hop's connection closes here, whatever of its body is still on the way.
    transfer = std::make_unique<CurlTransfer>();
    headers.clear();
    status = 0;
    location.clear();
    redirectReady = false;
    const CURLcode opened = transfer->open(CurlSetup{std::chrono::milliseconds(settings.connectTimeoutMs)});
    if (opened != CURLE_OK)
        return fail(ERROR_INTERNET_INTERNAL_ERROR, QStringLiteral("libcurl could not be set up"));
    const bool set =
        transfer->set(CURLOPT_URL, url.constData()) == CURLE_OK
        && transfer->set(CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && transfer->set(CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && transfer->set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK
        && transfer->set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L) == CURLE_OK
        && transfer->set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK
        && transfer->set(CURLOPT_HEADERFUNCTION, &Request::onHeader) == CURLE_OK
        && transfer->set(CURLOPT_HEADERDATA, this) == CURLE_OK
        && transfer->set(CURLOPT_WRITEFUNCTION, &Request::onBody) == CURLE_OK
        && transfer->set(CURLOPT_WRITEDATA, this) == CURLE_OK
        && (settings.agent.isEmpty() || transfer->set(CURLOPT_USERAGENT, settings.agent.constData()) == CURLE_OK);
    if (!set)
        return fail(ERROR_INTERNET_INTERNAL_ERROR, QStringLiteral("libcurl refused an option"));
    if (transfer->start() != CURLM_OK)
        return fail(ERROR_INTERNET_INTERNAL_ERROR, QStringLiteral("libcurl refused the transfer"));
    return true;
}

bool Request::failFromResult() const
{
    return fail(errorFromCurl(transfer->result()), transfer->message(transfer->result()));
}

// Drives the transfer until `ready` or its end, keeping the window alive and honouring the
// receive time-out (no byte for that long) and the cancel test.
bool Request::drive(bool (Request::*ready)() const)
{
    switch (transfer->wait([this, ready] { return (this->*ready)(); }, settings.wait)) {
    case CurlWaitEnd::Ready:
    case CurlWaitEnd::Finished:
        return true;
    case CurlWaitEnd::Stalled: // only a wait with a stall limit stalls
        return fail(ERROR_INTERNET_TIMEOUT,
                    QStringLiteral("No data received for %1 ms").arg(settings.wait.stallLimit->count()));
    case CurlWaitEnd::Cancelled:
        return fail(ERROR_INTERNET_OPERATION_CANCELLED, QStringLiteral("Cancelled"));
    case CurlWaitEnd::Failed:
        break;
    }
    return fail(ERROR_INTERNET_INTERNAL_ERROR, transfer->waitFailure());
}

bool Request::waitForHeaders()
{
    if (!drive(&Request::headersReady))
        return false;
    if (headersReady())
        return true;
    if (transfer->result() != CURLE_OK)
        return failFromResult();
    return fail(ERROR_HTTP_INVALID_SERVER_RESPONSE,
                QStringLiteral("The response ended inside its headers"));
}

bool Request::read(char* out, std::uint32_t wanted, std::uint32_t* got)
{
    bodyWanted = true;
    if (readAt == body.size() && !bodyComplete) {
        if (framingBroken)
            return fail(ERROR_HTTP_INVALID_SERVER_RESPONSE,
                        QStringLiteral("The response's Content-Length is not a number"));
        if (!done() && !drive(&Request::bodyReady))
            return false;
        if (readAt == body.size() && !bodyComplete) {
            if (transfer->result() != CURLE_OK)
                return failFromResult();
            if (expected >= 0 && received < expected)
                return fail(ERROR_INTERNET_CONNECTION_RESET,
                            QStringLiteral("The body ended after %1 of %2 bytes")
                                .arg(received).arg(expected));
            bodyComplete = true;
        }
    }
    const std::size_t n = std::min<std::size_t>(wanted, body.size() - readAt);
    if (n > 0)
        std::memcpy(out, body.data() + readAt, n);
    readAt += n;
    *got = static_cast<std::uint32_t>(n);
    return true;
}

bool Request::setTimeout(std::uint32_t option, std::uint32_t ms)
{
    if (option == INTERNET_OPTION_RECEIVE_TIMEOUT) {
        settings.wait.stallLimit = std::chrono::milliseconds(ms);
        return true;
    }
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT) {
        settings.connectTimeoutMs = ms;
        return transfer->setConnectTimeout(std::chrono::milliseconds(ms)) == CURLE_OK
            || fail(ERROR_INTERNET_INTERNAL_ERROR, QStringLiteral("libcurl refused the time-out"));
    }
    return fail(ERROR_INVALID_PARAMETER, QStringLiteral("Unknown option %1").arg(option));
}

Session* asSession(HINTERNET handle)
{
    return handle && handle->kind == InternetHandle::Kind::Session ? static_cast<Session*>(handle)
                                                                   : nullptr;
}

Request* asRequest(HINTERNET handle)
{
    return handle && handle->kind == InternetHandle::Kind::Request ? static_cast<Request*>(handle)
                                                                   : nullptr;
}

bool invalidHandle()
{
    return fail(ERROR_INVALID_HANDLE, QStringLiteral("The handle is not valid"));
}

} // namespace

HINTERNET InternetOpenW(const QString& agent, std::uint32_t accessType, const QString& proxyName,
                        const QString& proxyBypass, std::uint32_t flags)
{
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG || !proxyName.isEmpty()
        || !proxyBypass.isEmpty() || flags != 0) {
        fail(ERROR_INVALID_PARAMETER, QStringLiteral("Only the preconfigured access is supported"));
        return nullptr;
    }
    if (CurlGlobalInit() != CURLE_OK) {
        fail(ERROR_INTERNET_INTERNAL_ERROR, QStringLiteral("libcurl could not be initialised"));
        return nullptr;
    }
    auto* session = new Session;
    session->settings.agent = agent.toUtf8();
    return session;
}

HINTERNET InternetOpenUrlW(HINTERNET session, const QString& url, const QString& headers,
                           std::uint32_t headersLength, std::uint32_t flags, std::uintptr_t context)
{
    (void)context;
    Session* owner = asSession(session);
    if (!owner) {
        invalidHandle();
        return nullptr;
    }
    // No cache is kept, so INTERNET_FLAG_RELOAD needs nothing more.
    if (!headers.isEmpty() || headersLength != 0 || (flags & ~INTERNET_FLAG_RELOAD) != 0) {
        fail(ERROR_INVALID_PARAMETER, QStringLiteral("Extra headers and flags are not supported"));
        return nullptr;
    }
    auto request = std::make_unique<Request>(owner->settings);
    if (!request->open(encodeUrl(url.toUtf8())))
        return nullptr;
    return request.release();
}

bool HttpQueryInfoW(HINTERNET request, std::uint32_t infoLevel, void* buffer,
                    std::uint32_t* bufferLength, std::uint32_t* index)
{
    Request* r = asRequest(request);
    if (!r)
        return invalidHandle();
    if (!bufferLength || (index && *index != 0))
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("No buffer length, or an index past 0"));
    QString text;
    if (infoLevel == HTTP_QUERY_RAW_HEADERS_CRLF) {
        text = QString::fromLatin1(r->headers);
    } else if (infoLevel == HTTP_QUERY_CONTENT_LENGTH || infoLevel == HTTP_QUERY_CONTENT_TYPE) {
        const char* name = infoLevel == HTTP_QUERY_CONTENT_LENGTH ? "Content-Length:" : "Content-Type:";
        bool found = false;
        for (const QByteArray& line : r->headers.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (startsWithNoCase(trimmed, name)) {
                text = QString::fromLatin1(headerValue(trimmed));
                found = true;
                break;
            }
        }
        if (!found)
            return fail(ERROR_HTTP_HEADER_NOT_FOUND, QStringLiteral("No %1 header").arg(QLatin1String(name).chopped(1)));
    } else {
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("Unknown info level %1").arg(infoLevel));
    }
    const auto textBytes = static_cast<std::uint32_t>(text.size() * 2);
    if (!buffer || *bufferLength < textBytes + 2) {
        *bufferLength = textBytes + 2;
        return fail(ERROR_INSUFFICIENT_BUFFER, QStringLiteral("The buffer is too small"));
    }
    std::memcpy(buffer, text.utf16(), textBytes + 2);
    *bufferLength = textBytes;
    return true;
}

bool InternetReadFile(HINTERNET request, void* buffer, std::uint32_t bytesToRead,
                      std::uint32_t* bytesRead)
{
    Request* r = asRequest(request);
    if (!r)
        return invalidHandle();
    if (!bytesRead || (!buffer && bytesToRead > 0))
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("No buffer"));
    *bytesRead = 0;
    return r->read(static_cast<char*>(buffer), bytesToRead, bytesRead);
}

bool InternetQueryBytesHeld(HINTERNET request, std::uint32_t* bytesHeld)
{
    Request* r = asRequest(request);
    if (!r)
        return invalidHandle();
    if (!bytesHeld)
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("No count to fill"));
    *bytesHeld = static_cast<std::uint32_t>(std::min<std::size_t>(r->held(), std::numeric_limits<std::uint32_t>::max()));
    return true;
}

bool InternetCloseHandle(HINTERNET handle)
{
    if (!handle)
        return invalidHandle();
    delete handle;
    return true;
}

bool InternetSetOptionW(HINTERNET handle, std::uint32_t option, std::uint32_t milliseconds)
{
    if (Request* r = asRequest(handle))
        return r->setTimeout(option, milliseconds);
    Session* s = asSession(handle);
    if (!s)
        return invalidHandle();
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
        s->settings.connectTimeoutMs = milliseconds;
    else if (option == INTERNET_OPTION_RECEIVE_TIMEOUT)
        s->settings.wait.stallLimit = std::chrono::milliseconds(milliseconds);
    else
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("Unknown option %1").arg(option));
    return true;
}

bool InternetSetEventPump(HINTERNET session, std::function<void()> pump)
{
    Session* s = asSession(session);
    if (!s)
        return invalidHandle();
    s->settings.wait.pump = std::move(pump);
    return true;
}

bool InternetSetCancelTest(HINTERNET session, std::function<bool()> cancelled)
{
    Session* s = asSession(session);
    if (!s)
        return invalidHandle();
    s->settings.wait.cancelled = std::move(cancelled);
    return true;
}


std::uint32_t InternetGetLastError()
{
    return lastError;
}

QString InternetGetLastErrorText()
{
    return lastErrorText;
}
