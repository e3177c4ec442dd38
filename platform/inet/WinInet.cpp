/*
 * Serves a small set of blocking Internet calls by driving one libcurl GET per request on the
 * caller's own thread. Opening a URL copies the session's settings into a new request and runs its
 * transfer until the final headers are in. A read runs the transfer again only when the buffer is
 * empty; body pieces go from the GET's sink into that buffer and from there to the caller. A
 * failure leaves its code and text in per-thread storage. Time-outs, pump and cancel test set on a
 * session must be in place before the URL is opened to reach that request.
 */
#include "WinInet.h"

#include "CurlTransfer.h"
#include "ImageGet.h"

#include <QByteArrayList>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// The base of both handle types. The kind tag is read before a downcast, and the virtual
// destructor lets InternetCloseHandle delete either type through this base.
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
constexpr std::chrono::milliseconds kPumpBound{5}; // a wait hands the window its events well within a frame

// Written on failure only: a call that succeeds leaves the previous code and text standing.
thread_local std::uint32_t lastError = 0;
thread_local QString lastErrorText;

// Returns false so that a bool function can record its failure and leave in one statement; the
// functions that return a handle call it and then return nullptr.
bool fail(std::uint32_t code, const QString& text)
{
    lastError = code;
    lastErrorText = text;
    return false;
}

// Held by the session as a template and copied whole into each request, callbacks included.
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

std::uint32_t errorOf(GetFailure failure)
{
    switch (failure) {
    case GetFailure::NameNotResolved:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case GetFailure::CannotConnect:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case GetFailure::TimedOut:
        return ERROR_INTERNET_TIMEOUT;
    case GetFailure::ConnectionReset:
        return ERROR_INTERNET_CONNECTION_RESET;
    case GetFailure::UnrecognizedScheme:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case GetFailure::UntrustedCertificate:
        return ERROR_INTERNET_INVALID_CA;
    case GetFailure::SecureChannel:
        return ERROR_INTERNET_SECURE_FAILURE;
    case GetFailure::InvalidResponse:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case GetFailure::RedirectFailed:
        return ERROR_HTTP_REDIRECT_FAILED;
    case GetFailure::Cancelled:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    // These have no code of their own and share the internal error below. With no default label, a
    // compiler can warn when a new GetFailure is left out here.
    case GetFailure::None:
    case GetFailure::BodyRefused:
    case GetFailure::Internal:
        break;
    }
    return ERROR_INTERNET_INTERNAL_ERROR;
}

// The name is passed with its colon, so "Content-Length:" does not match a longer header name that
// merely begins the same way.
bool startsWithNoCase(const QByteArray& line, const char* name)
{
    return line.size() >= static_cast<qsizetype>(std::strlen(name))
        && qstrnicmp(line.constData(), name, std::strlen(name)) == 0;
}

// Cuts at the first colon and trims: "Content-Length: 1234" gives "1234". Without a colon indexOf
// gives -1, so the whole line comes back.
QByteArray headerValue(const QByteArray& line)
{
    return line.mid(line.indexOf(':') + 1).trimmed();
}

// A GET on a multi handle of its own, read in the caller's rhythm: the body's pieces wait in a
// buffer until they are read, and the transfer pauses while the buffer is full.
class Request final : public InternetHandle {
public:
    explicit Request(const SessionSettings& s) : InternetHandle(Kind::Request), settings(s) {}

    // Sends the GET and follows redirects until the final response's headers are in.
    bool open(const QString& url);
    bool read(char* out, std::uint32_t wanted, std::uint32_t* got);
    std::size_t held() const { return body_.size() - readAt_; }
    bool setTimeout(std::uint32_t option, std::uint32_t ms);

    SessionSettings settings;

    // The final response's headers, status line first, each line ended by CR LF.
    QByteArray headers;

private:
    BodyTake keep(const char* data, std::size_t size);
    bool drive(const std::function<bool()>& ready);
    bool failFromGet() const { return fail(errorOf(get_->failure()), get_->failureText()); }

    // Declared before get_, which refers to it: members are destroyed in reverse order, so the GET
    // goes first while the multi handle still exists.
    CurlMulti multi_;
    std::unique_ptr<ImageGet> get_;
    bool headersIn_ = false;
    bool bodyWanted_ = false;      // a size probe never reads: its body stays in the host's socket
    std::vector<char> body_;
    // Where the next read starts in body_; never past its end. The bytes from here on are the
    // unread ones.
    std::size_t readAt_ = 0;
};

bool Request::open(const QString& url)
{
    // A session without a stall limit gets the longest duration there is. The final true turns on
    // ownFraming, so a malformed Content-Length still reaches HttpQueryInfoW.
    GetSettings getSettings{settings.agent, std::chrono::milliseconds(settings.connectTimeoutMs),
                            settings.wait.stallLimit.value_or(std::chrono::milliseconds::max()), true};
    get_ = std::make_unique<ImageGet>(
        multi_, getSettings, url,
        [this](const ResponseHead& head) {
            headers = head.raw();
            headersIn_ = true;
            // The GET is told to go on to the body every time, so it does not settle as HeadersIn;
            // keep() holds the body back until the first read.
            return true;
        },
        [this](const char* data, std::size_t size) { return keep(data, size); });
    if (!drive([this] { return headersIn_; }))
        return false;
    // drive() also returns true when the GET has settled, so headersIn_ tells success from
    // failure. If the headers arrived and the GET failed right after, the open still succeeds and
    // a read reports the failure.
    return headersIn_ || failFromGet();
}

BodyTake Request::keep(const char* data, std::size_t size)
{
    // The bound is tested before the piece is added, and a piece is taken whole, so the buffer can
    // pass it: with 262143 bytes unread, a piece of 16384 still goes in and makes 278527.
    if (!bodyWanted_ || held() >= kBodyBufferBound)
        return BodyTake::Held;
    // Once everything has been read, the storage is reused from its start instead of growing
    // behind readAt_.
    if (readAt_ == body_.size()) {
        body_.clear();
        readAt_ = 0;
    }
    body_.insert(body_.end(), data, data + size);
    return BodyTake::Taken;
}

// Drives the GET until `ready` or its end, keeping the window alive and honouring the receive
// time-out (no byte for that long) and the cancel test.
bool Request::drive(const std::function<bool()>& ready)
{
    const CurlWaitRules& rules = settings.wait;
    // The caller may have paused for long between two reads; without this, that pause would count
    // as the host's silence and could end the GET at once.
    get_->restartStallClock(ImageGet::Clock::now());
    for (;;) {
        if (get_->phase() == ImageGet::Phase::HopWaiting)
            get_->startHop();
        // The GET only takes note of its ended hop here; advance() below acts on it. The multi
        // handle carries no other transfer, so the answer of takeFinished is not needed.
        const CURLMcode performed = multi_.perform([this](CURL* easy, CURLcode result) { get_->takeFinished(easy, result); });
        if (performed != CURLM_OK)
            return fail(ERROR_INTERNET_INTERNAL_ERROR, CurlMulti::describe(performed));
        get_->advance(ImageGet::Clock::now());
        // Tested before the settled state, but both return true: the caller has to look at its own
        // condition and at the phase to learn which one it was.
        if (ready())
            return true;
        if (get_->settled())
            return true;
        // A redirect has just prepared its next hop. Nothing is on the wire to wait for, so the
        // loop starts that hop at once instead of polling first.
        if (get_->phase() == ImageGet::Phase::HopWaiting)
            continue;
        if (const CURLMcode polled = multi_.poll(rules.pumpBound); polled != CURLM_OK)
            return fail(ERROR_INTERNET_INTERNAL_ERROR, CurlMulti::describe(polled));
        if (rules.pump)
            rules.pump();
        // Asked only after a poll, so a call that finds what it needs without waiting is not
        // cancelled. Cancelling first settles the GET, which supplies the failure that is then
        // reported.
        if (rules.cancelled && rules.cancelled()) {
            get_->cancel();
            return failFromGet();
        }
    }
}

bool Request::read(char* out, std::uint32_t wanted, std::uint32_t* got)
{
    if (!bodyWanted_) {
        // Set before resume(), because keep() would answer Held again for the piece that resume()
        // hands it.
        bodyWanted_ = true;
        get_->resume();
    }
    // Bytes already buffered are served without touching the network, even if the GET has failed
    // since; the failure shows once they have been read.
    if (readAt_ == body_.size() && get_->phase() != ImageGet::Phase::Complete) {
        if (get_->phase() == ImageGet::Phase::Failed)
            return failFromGet();
        get_->resume();
        // One byte is enough to end the wait, so a read may return less than wanted: asked for
        // 4096 with 1000 buffered, it gives 1000.
        if (!drive([this] { return readAt_ < body_.size(); }))
            return false;
        // When the GET completed without more bytes, this is passed over and the read succeeds
        // with a count of 0, the sign of the body's end.
        if (readAt_ == body_.size() && get_->phase() == ImageGet::Phase::Failed)
            return failFromGet();
    }
    const std::size_t n = std::min<std::size_t>(wanted, body_.size() - readAt_);
    // With nothing to copy, both pointers may be null, which memcpy does not allow even for a size
    // of 0.
    if (n > 0)
        std::memcpy(out, body_.data() + readAt_, n);
    readAt_ += n;
    *got = static_cast<std::uint32_t>(n);
    // The buffer has room again: let the held piece in.
    if (held() < kBodyBufferBound)
        get_->resume();
    return true;
}

bool Request::setTimeout(std::uint32_t option, std::uint32_t ms)
{
    // The new limit goes into the request's settings and into the running GET, which took its own
    // copy when it was opened.
    if (option == INTERNET_OPTION_RECEIVE_TIMEOUT) {
        settings.wait.stallLimit = std::chrono::milliseconds(ms);
        get_->setStallLimit(std::chrono::milliseconds(ms));
        return true;
    }
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT) {
        settings.connectTimeoutMs = ms;
        get_->setConnectTimeout(std::chrono::milliseconds(ms));
        return true;
    }
    return fail(ERROR_INVALID_PARAMETER, QStringLiteral("Unknown option %1").arg(option));
}

// Gives nullptr for a null handle or a request. The kind is read from the object itself, so the
// handle must not have been closed yet.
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
    // Anything the session could not honour is refused rather than ignored.
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG || !proxyName.isEmpty()
        || !proxyBypass.isEmpty() || flags != 0) {
        fail(ERROR_INVALID_PARAMETER, QStringLiteral("Only the preconfigured access is supported"));
        return nullptr;
    }
    if (CurlGlobalInit() != CURLE_OK) {
        fail(ERROR_INTERNET_INTERNAL_ERROR, QStringLiteral("libcurl could not be initialised"));
        return nullptr;
    }
    // Owned by the caller from here on, until InternetCloseHandle deletes it.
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
    // The copy made here cuts the tie to the session: later changes to it, or its closing, do not
    // touch this request. If the open fails, the unique_ptr frees the request and the recorded
    // error stays.
    auto request = std::make_unique<Request>(owner->settings);
    if (!request->open(url))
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
        // Latin-1 turns each header byte into exactly one UTF-16 unit, so no byte is lost or
        // rejected.
        text = QString::fromLatin1(r->headers);
    } else if (infoLevel == HTTP_QUERY_CONTENT_LENGTH) {
        bool found = false;
        // Splitting at LF leaves the CR on each line, which trimmed() removes. The first
        // Content-Length counts, and its value is passed on as text without being checked as a
        // number.
        for (const QByteArray& line : r->headers.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (startsWithNoCase(trimmed, "Content-Length:")) {
                text = QString::fromLatin1(headerValue(trimmed));
                found = true;
                break;
            }
        }
        if (!found)
            return fail(ERROR_HTTP_HEADER_NOT_FOUND, QStringLiteral("No Content-Length header"));
    } else {
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("Unknown info level %1").arg(infoLevel));
    }
    // Two bytes per UTF-16 unit, without the zero. For "1234" that is 8: a buffer of 8 fails and
    // reports 10, one of 10 succeeds and reports 8. A null buffer thus serves to ask for the size.
    const auto textBytes = static_cast<std::uint32_t>(text.size() * 2);
    if (!buffer || *bufferLength < textBytes + 2) {
        *bufferLength = textBytes + 2;
        return fail(ERROR_INSUFFICIENT_BUFFER, QStringLiteral("The buffer is too small"));
    }
    // The two extra bytes copy the terminating zero that utf16() supplies.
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
    // A null buffer is accepted when no bytes are asked for.
    if (!bytesRead || (!buffer && bytesToRead > 0))
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("No buffer"));
    *bytesRead = 0;
    return r->read(static_cast<char*>(buffer), bytesToRead, bytesRead);
}

bool InternetQueryBytesHeld(HINTERNET request, std::uint32_t* bytesHeld)
{
    // Before the first read the count is 0, even if body bytes have reached the host's socket,
    // because keep() takes nothing until a read asks for it.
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
    // A request is tried first; a handle that is neither kind falls through to the invalid-handle
    // failure.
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
    // An empty function switches the pump off, since drive() tests it before calling.
    s->settings.wait.pump = std::move(pump);
    return true;
}

bool InternetSetCancelTest(HINTERNET session, std::function<bool()> cancelled)
{
    Session* s = asSession(session);
    if (!s)
        return invalidHandle();
    // As with the pump, requests opened earlier keep the test they copied, and an empty function
    // means that calls are never cancelled.
    s->settings.wait.cancelled = std::move(cancelled);
    return true;
}


// Meaningful only right after a failed call on the same thread, since success does not reset it.
std::uint32_t InternetGetLastError()
{
    return lastError;
}

QString InternetGetLastErrorText()
{
    return lastErrorText;
}
