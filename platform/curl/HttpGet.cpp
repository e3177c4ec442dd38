/*
 * Runs one GET as a chain of hops, each on a fresh libcurl easy handle lent to the shared engine.
 * startHop() configures the handle and adds it; while the engine drives it, libcurl's callbacks
 * parse headers, pass body pieces to the sink and leave their findings in flags and counters.
 * advance() later reads those flags and decides whether to follow a redirect, settle, fail or keep
 * waiting. A followed redirect goes back to HopWaiting, so the owner has to call startHop() once
 * per hop. Each settled phase is entered through settle(), which detaches the handle first.
 */
#include "HttpGet.h"

#include "Failures.h"
#include "HttpUrl.h"


#include <algorithm>

namespace {

// libcurl's receive buffer: large pieces take a body in few system calls and callbacks.
constexpr long kReceiveBufferBytes = 256 * 1024;

// libcurl's own connect limit trails ours by this much: it only ends a hop whose clock stands still.
constexpr std::chrono::milliseconds kConnectBackstop{1000};

// Stricter than toLongLong(), which would also take a sign or surrounding spaces: "+5", " 5" and
// an empty text all fail here.
bool allDigits(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folds libcurl's codes into the few kinds callers tell apart. Codes not listed become Internal,
// among them the write error libcurl reports when a callback returns 0; advance() looks at the
// callback's own record first, so that code seldom decides the outcome.
GetFailure failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return GetFailure::NameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return GetFailure::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return GetFailure::TimedOut;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return GetFailure::ConnectionReset;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return GetFailure::UnrecognizedScheme;
    case CURLE_PEER_FAILED_VERIFICATION:
        return GetFailure::UntrustedCertificate;
    case CURLE_SSL_CONNECT_ERROR:
        return GetFailure::SecureChannel;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return GetFailure::InvalidResponse;
    default:
        return GetFailure::Internal;
    }
}

QByteArray withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

// The buffer must still hold the hop's text, so callers build the message before fail() detaches
// the handle. A null or empty buffer, or one holding only line ends, falls back to the text for
// the code.
QString HttpGet::CurlMessage(const char* errorBuffer, CURLcode code)
{
    const QByteArray detail = withoutLineEnd(QByteArray(errorBuffer));
    return QString::fromUtf8(detail.isEmpty() ? QByteArray(curl_easy_strerror(code)) : detail);
}

// A link that does not parse does not throw from here: url_ stays empty, the reason is kept in
// badLink_, and the first startHop() fails the GET with it. Enlisting comes last, when the members
// the engine may reach are set up.
HttpGet::HttpGet(CurlMulti& engine, GetSettings settings, const QString& link, HeadersDecision decide, BodySink sink)
    : engine_(&engine)
    , settings_(std::move(settings))
    , decide_(std::move(decide))
    , sink_(std::move(sink))
{
    try {
        url_ = std::make_unique<HttpUrl>(link);
    } catch (const Failure& failure) {
        badLink_ = failure.message();
    }
    engine_->enlist(this);
}

HttpGet::~HttpGet()
{
    // The handle leaves the engine before the GET is struck off its list. After abandon() engine_
    // is null and both steps leave the engine alone.
    detach();
    if (engine_)
        engine_->delist(this);
}

QByteArray HttpGet::hopUrl() const
{
    // Without a parsed URL this is the encoded parse error rather than an address, since badLink_
    // holds the failure's message.
    return url_ ? url_->text() : HttpUrl::Encode(badLink_.toUtf8());
}

QByteArray HttpGet::hostKey() const
{
    return url_ ? url_->hostKey() : QByteArray();
}

// The two rule sets differ on codes such as 300 and 305: followed under everyThreeHundred,
// otherwise treated as a final response. 304 is in neither, as it answers a conditional request
// and names no new address.
bool HttpGet::isRedirect(long status) const
{
    if (settings_.redirects.everyThreeHundred)
        return status >= 300 && status < 400 && status != 304;
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void HttpGet::startHop()
{
    // Calling this in any other phase, or once the engine has gone, does nothing.
    if (phase_ != Phase::HopWaiting || !engine_)
        return;
    if (!url_)
        return fail(GetFailure::UnrecognizedScheme, badLink_);
    // Checked on every hop, not just the first, because a redirect may lead from http to https or
    // to a scheme that parses but cannot be fetched. Failing before the reset below leaves head_
    // with the redirect that led here.
    const QByteArray scheme = url_->scheme();
    if (scheme != "http" && !(settings_.httpsAllowed && scheme == "https")) {
        const QString target = QString::fromUtf8(url_->text());
        if (scheme == "https")
            return fail(GetFailure::UnrecognizedScheme,
                        QStringLiteral("Cannot fetch %1: https is not supported here, only plain http").arg(target));
        return fail(GetFailure::UnrecognizedScheme,
                    QStringLiteral("Cannot fetch %1: the %2 scheme is not supported, only %3")
                        .arg(target, QString::fromLatin1(scheme),
                             settings_.httpsAllowed ? QStringLiteral("http and https") : QStringLiteral("http")));
    }
    // Everything the previous hop left must go before the new handle can call back: a stale
    // redirectReady_ would make advance() follow the old Location again, and a stale errorBuffer_
    // would lend its text to a new failure. visited_ is kept because it spans the chain, and
    // arrived_ because only its changes matter.
    head_.clear();
    location_.clear();
    redirectReady_ = false;
    bodyWanted_ = false;
    held_ = false;
    finished_ = false;
    result_ = CURLE_OK;
    expected_ = -1;
    framingBroken_ = false;
    bodyComplete_ = false;
    received_ = 0;
    callbackFailure_ = GetFailure::None;
    callbackFailureText_.clear();
    errorBuffer_[0] = '\0';
    phase_ = Phase::Running;
    connected_ = false;
    // The connect limit and the stall clock both start from this reading, so time spent waiting
    // for the owner to start the hop counts against neither.
    hopStartedAt_ = engine_->clock().now();
    restartStallClock(hopStartedAt_);

    easy_.reset(curl_easy_init());
    if (!easy_ || !setUp(easy_.get()))
        return fail(GetFailure::Internal, QStringLiteral("libcurl could not be set up"));
    if (const CURLMcode added = engine_->add(easy_.get()); added != CURLM_OK)
        return fail(GetFailure::Internal, QString::fromUtf8(curl_multi_strerror(added)));
    // Set only once the engine has accepted the handle, so that detach() after a failed add does
    // not remove a handle that was never in it.
    attached_ = true;
}

// Returns false on the first list or option failure, and startHop() then fails the GET before the
// handle reaches the engine.
bool HttpGet::setUp(CURL* easy)
{
    const QByteArray address = url_->text();
    // The list is a member because libcurl does not copy it: it has to live as long as the handle
    // that points to it.
    headerList_.reset();
    QList<QByteArray> lines;
    if (!settings_.headerLines) {
        lines = settings_.extraHeaderLines;
    } else {
        lines = {"Host: " + HostHeaderValue(*url_)};
        lines += *settings_.headerLines;
        const bool acceptGiven = std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray& line) {
            return line.left(7).compare("Accept:", Qt::CaseInsensitive) == 0;
        });
        // A name with nothing after the colon keeps libcurl from adding its own "Accept: */*".
        if (!acceptGiven)
            lines.append("Accept:");
        if (settings_.cookies) {
            const QByteArray cookies = settings_.cookies->cookieHeaderValue(QUrl::fromEncoded(address));
            if (!cookies.isEmpty())
                lines.append("Cookie: " + cookies);
        }
    }
    for (const QByteArray& line : lines) {
        // On failure libcurl returns null and leaves the old list intact, still owned by
        // headerList_, so returning here leaks nothing.
        curl_slist* extended = curl_slist_append(headerList_.get(), line.constData());
        if (!extended)
            return false;
        // The holder must own the head of the list that libcurl returns.
        (void)headerList_.release();
        headerList_.reset(extended);
    }
    // curl_easy_setopt is variadic and reads numbers as long, hence the L suffixes and casts; a
    // plain int would be undefined behaviour. FOLLOWLOCATION stays 0 because followRedirect()
    // applies the rules itself. Headers of a proxy's CONNECT reply are suppressed so that
    // onHeader() does not see them as part of the server's response.
    const auto set = [easy](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value) == CURLE_OK; };
    // Certificates are never left unchecked: a peer whose certificate does not verify is an error.
    return set(CURLOPT_ERRORBUFFER, errorBuffer_) && set(CURLOPT_NOSIGNAL, 1L)
        && set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) && set(CURLOPT_SSL_VERIFYPEER, 1L)
        && set(CURLOPT_SSL_VERIFYHOST, 2L)
        && (engine_->caFile().isEmpty() || set(CURLOPT_CAINFO, engine_->caFile().constData()))
        && set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((settings_.connectTimeout + kConnectBackstop).count()))
        && set(CURLOPT_PREREQFUNCTION, &HttpGet::onConnected) && set(CURLOPT_PREREQDATA, static_cast<void*>(this))
        && set(CURLOPT_SHARE, engine_->share()) && set(CURLOPT_URL, address.constData())
        && set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_HTTPGET, 1L) && set(CURLOPT_FOLLOWLOCATION, 0L)
        && set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes)
        && set(CURLOPT_IGNORE_CONTENT_LENGTH, settings_.ownFraming ? 1L : 0L)
        && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        && set(CURLOPT_HEADERFUNCTION, &HttpGet::onHeader) && set(CURLOPT_HEADERDATA, static_cast<void*>(this))
        && set(CURLOPT_WRITEFUNCTION, &HttpGet::onBody) && set(CURLOPT_WRITEDATA, static_cast<void*>(this))
        && set(CURLOPT_PRIVATE, static_cast<void*>(this))
        && (!headerList_ || set(CURLOPT_HTTPHEADER, headerList_.get()))
        && (settings_.headerLines || settings_.agent.isEmpty() || set(CURLOPT_USERAGENT, settings_.agent.constData()))
        // An empty proxy name makes libcurl ignore the proxy variables of the environment.
        && (settings_.environmentProxy || set(CURLOPT_PROXY, ""))
        && (!settings_.freshConnection || (set(CURLOPT_FRESH_CONNECT, 1L) && set(CURLOPT_FORBID_REUSE, 1L)))
        // An empty list asks for every encoding the linked libcurl can decode.
        && (!settings_.acceptCompressed || set(CURLOPT_ACCEPT_ENCODING, ""));
}

size_t HttpGet::onHeader(char* data, size_t size, size_t count, void* self) noexcept
{
    auto& get = *static_cast<HttpGet*>(self);
    const size_t bytes = size * count;
    try {
        // Header bytes count as a sign of life for the stall clock, even when the head is not yet
        // complete.
        get.arrived_ += bytes;
        if (get.head_.take(QByteArray(data, static_cast<qsizetype>(bytes))))
            get.headersEnded();
        return bytes;
    } catch (...) {
        get.recordCallbackFailure(std::current_exception(), QStringLiteral("The response's headers could not be read"));
    }
    return 0;   // libcurl ends the hop with a write error
}

// The final response's headers are in: a redirect to follow, or a body to frame and decide on.
void HttpGet::headersEnded()
{
    // A redirect status without a usable Location falls through and is handled as the final
    // response. With several Location lines the last one wins.
    if (isRedirect(head_.status())) {
        const QList<QByteArray> locations = head_.values("Location");
        if (!locations.isEmpty() && !locations.last().isEmpty()) {
            location_ = locations.last();
            redirectReady_ = true;
            // Returning before decide_ means the caller is asked about the final response only,
            // never about a redirect that is to be followed.
            return;
        }
    }
    if (settings_.ownFraming) {
        const QList<QByteArray> encodings = head_.values("Transfer-Encoding");
        const bool chunked = std::any_of(encodings.begin(), encodings.end(),
                                         [](const QByteArray& value) { return value.toLower().contains("chunked"); });
        bool lengthSeen = false;
        const QByteArray length = head_.first("Content-Length", &lengthSeen);
        // Neither status carries a body, so a length announced with one must not make the GET wait
        // for bytes that will not come.
        const bool bodyless = head_.status() == 204 || head_.status() == 304;
        if (!chunked && !bodyless && lengthSeen) {
            // Eighteen digits are at most 999999999999999999, which fits a signed 64-bit integer,
            // so the conversion cannot overflow. A length of "12a" leaves expected_ at -1 and sets
            // framingBroken_; "0" completes the body at once, with no call to the sink.
            bool ok = allDigits(length) && length.size() <= 18;
            expected_ = ok ? length.toLongLong(&ok) : -1;
            framingBroken_ = !ok;
            bodyComplete_ = expected_ == 0;
        }
    }
    // Asked even when the framing is broken, so the caller still sees the headers. If it wants the
    // body, settleFinishedHop() fails the GET; if not, the GET settles as HeadersIn.
    bodyWanted_ = decide_(head_);
}

// libcurl calls this when the connection is ready, TLS included, and before the request is sent,
// also on a reused connection. From then on the connect limit no longer applies and only the stall
// limit watches the hop.
int HttpGet::onConnected(void* self, char*, char*, int, int) noexcept
{
    static_cast<HttpGet*>(self)->connected_ = true;
    return CURL_PREREQFUNC_OK;
}

// An exception must not unwind through libcurl's C frames, so it is turned into a record and a
// return value of 0.
size_t HttpGet::onBody(char* data, size_t size, size_t count, void* self) noexcept
{
    auto& get = *static_cast<HttpGet*>(self);
    try {
        return get.takeBody(data, size * count);
    } catch (...) {
        get.recordCallbackFailure(std::current_exception(), QStringLiteral("The body could not be kept"));
    }
    return 0;   // libcurl ends the hop with a write error
}

void HttpGet::recordCallbackFailure(std::exception_ptr failure, const QString& otherwise) noexcept
{
    // The kind is stored first because that cannot throw. Copying the text may run out of memory;
    // the inner handlers swallow that, and advance() then fails the GET with an empty text instead
    // of the process ending at noexcept.
    callbackFailure_ = GetFailure::Internal;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        try {
            callbackFailureText_ = QString::fromLocal8Bit(error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            callbackFailureText_ = otherwise;
        } catch (...) {
        }
    }
}

// The return value steers libcurl: the full count means the piece is consumed, the pause code
// means the same piece is delivered again after resume(), and 0 ends the hop. A held piece is
// therefore not counted here.
size_t HttpGet::takeBody(char* data, size_t bytes)
{
    // A redirect's body, and whatever follows a body we framed ourselves, is dropped unread.
    if (!head_.complete() || redirectReady_ || bodyComplete_ || framingBroken_)
        return bytes;
    // An unwanted body stays in the host's socket until the hop is detached; a wanted one waits
    // for the next pass once this pass's slice is spent. A body libcurl decodes is never held:
    // libcurl would keep the rest of what it inflated itself and fail past 64 MB of it.
    if (!bodyWanted_ || (!settings_.acceptCompressed && engine_->bodySliceOver())) {
        held_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Bytes past the announced length are cut off. With expected_ 10, received_ 8 and a piece of
    // 5, the sink gets 2, received_ reaches 10 and the body is complete, yet 5 is returned so that
    // libcurl sees no error.
    size_t take = bytes;
    if (expected_ >= 0)
        take = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(bytes), expected_ - received_));
    switch (sink_(data, take)) {
    case BodyTake::Held:
        held_ = true;
        return CURL_WRITEFUNC_PAUSE;
    case BodyTake::Refused:
        callbackFailure_ = GetFailure::BodyRefused;
        callbackFailureText_ = QStringLiteral("The body could not be kept");
        return 0;   // libcurl ends the hop with a write error
    case BodyTake::Taken:
        break;
    }
    // The stall clock counts the whole piece that came over the wire; received_ counts just what
    // the sink took.
    arrived_ += bytes;
    received_ += static_cast<std::int64_t>(take);
    if (expected_ >= 0 && received_ == expected_)
        bodyComplete_ = true;
    return bytes;
}

// Only notes the result; advance() acts on it. A handle already detached is not recognised, so a
// late report cannot disturb a settled GET or the next hop.
bool HttpGet::takeFinished(CURL* easy, CURLcode result)
{
    if (!attached_ || easy != easy_.get())
        return false;
    finished_ = true;
    result_ = result;
    return true;
}

void HttpGet::restartStallClock(std::uint32_t now)
{
    arrivedAtLastLook_ = arrived_;
    lastArrivalAt_ = now;
}

void HttpGet::resume()
{
    if (!held_ || !attached_)
        return;
    // Cleared before the call, because the sink may hold the piece again inside curl_easy_pause()
    // and set the flag anew; clearing it afterwards would leave the hop paused with nothing to
    // resume it.
    held_ = false;
    // Resuming may hand the held piece to the sink at once.
    if (const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK
        && callbackFailure_ == GetFailure::None)
        fail(GetFailure::Internal, CurlMessage(errorBuffer_, resumed));
}

// The order of the checks decides the outcome. A recorded failure comes before finished_, whose
// result would merely be a write error. A redirect or an unwanted body is acted on without waiting
// for the transfer to end. The clocks come last, so a hop that ended during this pass is not
// called timed out.
void HttpGet::advance(std::uint32_t now)
{
    if (phase_ != Phase::Running)
        return;
    if (callbackFailure_ != GetFailure::None)
        return fail(callbackFailure_, callbackFailureText_);
    if (redirectReady_) {
        if (settings_.cookies)
            settings_.cookies->takeSetCookies(head_.values("Set-Cookie"), QUrl::fromEncoded(url_->text()));
        return followRedirect();
    }
    if (head_.complete() && !bodyWanted_)
        return settle(Phase::HeadersIn);
    if (settings_.ownFraming && bodyComplete_)
        return settle(Phase::Complete);
    if (finished_)
        return settleFinishedHop();
    // With the default 30000 ms the GET fails at the first look that finds 30001 ms or more gone,
    // well before libcurl's own limit of 31000 ms.
    if (const std::int32_t waited = TicksBetween(hopStartedAt_, now);
        !connected_ && waited > settings_.connectTimeout.count()) {
        fail(GetFailure::TimedOut, QStringLiteral("Connection timed out after %1 milliseconds").arg(waited));
        curlReason_ = true;
        return;
    }
    // A held hop counts as alive: its silence is our doing, not the host's. Otherwise any change
    // in arrived_ since the last look restarts the clock.
    if (arrived_ != arrivedAtLastLook_ || held_) {
        restartStallClock(now);
    } else if (settings_.stallLimit && TicksBetween(lastArrivalAt_, now) > settings_.stallLimit->count()) {
        fail(GetFailure::TimedOut, QStringLiteral("No data received for %1 ms").arg(settings_.stallLimit->count()));
    }
}

void HttpGet::followRedirect()
{
    detach();
    // visited_ holds one address per redirect followed, so its size is the count so far. With most
    // at 14, the fifteenth redirect finds 14 entries and ends the chain, either as the answer or
    // as a failure.
    if (static_cast<int>(visited_.size()) == settings_.redirects.most) {
        if (!settings_.redirects.lastIsTheAnswer)
            return fail(GetFailure::RedirectFailed, QStringLiteral("More than %1 redirects").arg(settings_.redirects.most));
        tooManyRedirects_ = true;
        return settle(Phase::Complete);
    }
    // Added before url_ changes, so that a redirect pointing back at its own address is already
    // seen as a loop.
    visited_.append(url_->text());
    try {
        url_->resolve(location_);
    } catch (const Failure&) {
        return fail(GetFailure::RedirectFailed,
                    QStringLiteral("A redirect to \"%1\" leads nowhere").arg(QString::fromLatin1(location_)));
    }
    if (settings_.redirects.refuseLoops && visited_.contains(url_->text()))
        return fail(GetFailure::RedirectFailed,
                    QStringLiteral("Redirects loop back to %1").arg(QString::fromLatin1(url_->text())));
    phase_ = Phase::HopWaiting;
}

// Reached when libcurl has ended the transfer and nothing earlier in advance() settled it. Missing
// headers are judged first, then a bad length, libcurl's result and finally a short body.
void HttpGet::settleFinishedHop()
{
    if (settings_.cookies && head_.complete())
        settings_.cookies->takeSetCookies(head_.values("Set-Cookie"), QUrl::fromEncoded(url_->text()));
    const QString where = QString::fromUtf8(url_->text());
    if (!head_.complete()) {
        // libcurl reports a header line past its limit as running out of memory.
        if (result_ == CURLE_OUT_OF_MEMORY)
            return fail(GetFailure::InvalidResponse, QStringLiteral("The response headers from %1 are too large").arg(where));
        if (result_ != CURLE_OK)
            return failFromResult(result_);
        // libcurl takes a connection closed inside the headers for a complete response when no
        // Content-Length was announced.
        return fail(GetFailure::InvalidResponse,
                    QStringLiteral("The server closed the connection before the response headers were complete (%1)")
                        .arg(where));
    }
    if (framingBroken_)
        return fail(GetFailure::InvalidResponse, QStringLiteral("The response's Content-Length is not a number"));
    if (result_ != CURLE_OK)
        return failFromResult(result_);
    // With ownFraming libcurl ignores Content-Length and reports success when the connection
    // closes early, so the shortfall has to be found here: 100 bytes of an announced 250 is a
    // failure.
    if (expected_ >= 0 && received_ < expected_)
        return fail(GetFailure::ConnectionReset,
                    QStringLiteral("The body ended after %1 of %2 bytes").arg(received_).arg(expected_));
    settle(Phase::Complete);
}

void HttpGet::cancel()
{
    if (!settled())
        fail(GetFailure::Cancelled, QStringLiteral("Cancelled"));
}

// The order matters: cancelling detaches the handle and needs the engine pointer, which is dropped
// only afterwards.
void HttpGet::abandon()
{
    cancel();
    detach();
    engine_ = nullptr;
}

// The handle leaves the engine before it is freed, and the header list is released after the
// handle that points to it. Repeated calls are harmless, which settle(), followRedirect() and the
// destructor rely on.
void HttpGet::detach()
{
    if (attached_ && engine_)
        engine_->remove(easy_.get());
    attached_ = false;
    easy_.reset();
    headerList_.reset();
}

void HttpGet::settle(Phase phase)
{
    detach();
    phase_ = phase;
}

void HttpGet::fail(GetFailure failure, QString text)
{
    failure_ = failure;
    failureText_ = std::move(text);
    curlReason_ = false;
    settle(Phase::Failed);
}

void HttpGet::failFromResult(CURLcode result)
{
    fail(failureOf(result), CurlMessage(errorBuffer_, result));
    // Set after fail(), which clears it.
    curlReason_ = true;
}
