/*
 * Fetches one link as a chain of single transfers on a shared engine, following redirects itself.
 * startHop() begins a waiting hop, takeFinished() notes that libcurl is done with it, and
 * advance() decides what comes next; a redirect leads back to waiting. The callbacks onHeader()
 * and onBody() only record flags and counts and consult decide_ and sink_, because a handle must
 * not be removed or freed inside its own callback. Every ending goes through settle(), which drops
 * the transfer before the phase changes.
 */
#include "ImageGet.h"

#include "CurlTransfer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxRedirects = 20;
// libcurl's receive buffer: large pieces take a body in few system calls and callbacks.
constexpr long kReceiveBufferBytes = 256 * 1024;

// 300 and 304 are not in the list, so they are handled as ordinary responses.
bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool allDigits(const QByteArray& text)
{
    // The empty test is needed because all_of is true when there are no characters.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

GetFailure failureOf(CURLcode code)
{
    // Codes not listed become Internal. Among them is the write error that follows a refused body,
    // so settleFinishedHop() checks bodyRefused_ before asking here.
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

// Where a redirect leads: its Location, made whole against the URL that answered with it.
QByteArray resolveLocation(const QByteArray& base, const QByteArray& location)
{
    // The base goes in first, and the second curl_url_set resolves a relative location against it:
    // with the base path /a/c/d, ../b.jpg leads to /a/b.jpg. An empty result tells the caller that
    // a step failed.
    const UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, ImageGet::EncodeLink(location).constData(), 0) != CURLUE_OK)
        return {};
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    const CurlText owned(text);
    return QByteArray(owned.get());
}

} // namespace

QByteArray ImageGet::EncodeLink(const QByteArray& link)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(link.size());
    for (const char c : link) {
        // As a signed char, a byte from 0x80 up would be negative and index outside hex.
        const auto u = static_cast<unsigned char>(c);
        // A space becomes %20, and é, two bytes in UTF-8, becomes %C3%A9. The percent sign itself
        // is kept, so a link that is already encoded is not encoded twice.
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

// Only stores what the request needs; the transfer is made in startHop(). hopUrl_ holds the
// encoded form from here on.
ImageGet::ImageGet(CurlMulti& multi, GetSettings settings, const QString& link, HeadersDecision decide, BodySink sink)
    : multi_(multi)
    , settings_(std::move(settings))
    , decide_(std::move(decide))
    , sink_(std::move(sink))
    , hopUrl_(EncodeLink(link.toUtf8()))
{
}

ImageGet::~ImageGet()
{
    // libcurl holds `this` as callback data, so the transfer must be gone before the object is.
    detach();
}

QByteArray ImageGet::hostKey() const
{
    return HostKeyOf(hopUrl_);
}

QByteArray ImageGet::HostKeyOf(const QByteArray& address)
{
    const UrlHandle url(curl_url());
    // An address that cannot be parsed serves as its own key.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.constData(), 0) != CURLUE_OK)
        return address;
    const auto part = [&url](CURLUPart which, unsigned flags) {
        char* text = nullptr;
        if (curl_url_get(url.get(), which, &text, flags) != CURLUE_OK)
            return QByteArray();
        const CurlText owned(text);
        return QByteArray(owned.get()).toLower();
    };
    // The default port is filled in and the case dropped, so an http address without a port gets
    // the same key as one that writes :80.
    return part(CURLUPART_SCHEME, 0) + "://" + part(CURLUPART_HOST, 0) + ':' + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

void ImageGet::startHop()
{
    // In any other phase the call does nothing, so a running or settled request is not started
    // again.
    if (phase_ != Phase::HopWaiting)
        return;
    // Clears what the previous hop left, as each redirect comes through here again. visited_ and
    // hopUrl_ are kept, since they carry the chain from hop to hop.
    head_.clear();
    location_.clear();
    redirectReady_ = false;
    bodyWanted_ = false;
    bodyRefused_ = false;
    held_ = false;
    finished_ = false;
    result_ = CURLE_OK;
    expected_ = -1;
    framingBroken_ = false;
    bodyComplete_ = false;
    received_ = 0;
    errorBuffer_[0] = '\0';
    phase_ = Phase::Running;
    restartStallClock(Clock::now());

    easy_.reset(curl_easy_init());
    if (!easy_)
        return fail(GetFailure::Internal, QStringLiteral("libcurl could not be set up"));
    CURL* easy = easy_.get();
    // The chain stops at the first option refused. Redirects stay off in libcurl so that
    // followRedirect() can count and check them. With ownFraming libcurl ignores Content-Length,
    // and headersEnded() and onBody() measure the body instead. A proxy's CONNECT headers are
    // suppressed because head_ would take them for the response's own.
    const bool set = CurlOpenEasy(easy, errorBuffer_, settings_.connectTimeout) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_URL, hopUrl_.constData()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_IGNORE_CONTENT_LENGTH, settings_.ownFraming ? 1L : 0L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ImageGet::onHeader) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ImageGet::onBody) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK
        && (settings_.agent.isEmpty() || curl_easy_setopt(easy, CURLOPT_USERAGENT, settings_.agent.constData()) == CURLE_OK);
    if (!set)
        return fail(GetFailure::Internal, QStringLiteral("libcurl refused an option"));
    if (const CURLMcode added = multi_.add(easy); added != CURLM_OK)
        return fail(GetFailure::Internal, CurlMulti::describe(added));
    // Set only once the engine has the handle, so that detach() never removes one that was not
    // added.
    attached_ = true;
}

size_t ImageGet::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto& get = *static_cast<ImageGet*>(self);
    const size_t bytes = size * count;
    get.arrived_ += bytes;
    if (get.head_.take(QByteArray(data, static_cast<qsizetype>(bytes))))
        get.headersEnded();
    // Any other number would make libcurl abort the transfer.
    return bytes;
}

// The final response's headers are in: a redirect to follow, or a body to frame and decide on.
void ImageGet::headersEnded()
{
    if (isRedirect(head_.status())) {
        location_ = head_.first("Location");
        // A redirect status without a Location cannot be followed and goes on as an ordinary
        // response.
        if (!location_.isEmpty()) {
            redirectReady_ = true;
            return;
        }
    }
    if (settings_.ownFraming) {
        const QList<QByteArray> encodings = head_.values("Transfer-Encoding");
        const bool chunked = std::any_of(encodings.begin(), encodings.end(),
                                         [](const QByteArray& value) { return value.toLower().contains("chunked"); });
        bool lengthSeen = false;
        const QByteArray length = head_.first("Content-Length", &lengthSeen);
        const bool bodyless = head_.status() == 204 || head_.status() == 304;
        // A chunked body marks its own end, and 204 and 304 have no body whatever length they
        // state. In these cases expected_ stays -1 and the end of the transfer ends the body.
        if (!chunked && !bodyless && lengthSeen) {
            // Eighteen digits always fit in 64 bits. Signs, blanks and an empty value fail the
            // digit test.
            bool ok = allDigits(length) && length.size() <= 18;
            expected_ = ok ? length.toLongLong(&ok) : -1;
            framingBroken_ = !ok;
            // With a length of 0 no body piece will arrive to set this in onBody().
            bodyComplete_ = expected_ == 0;
        }
    }
    // Not reached for a redirect that is followed, so decide_ sees only the response that ends the
    // chain.
    bodyWanted_ = decide_(head_);
}

size_t ImageGet::onBody(char* data, size_t size, size_t count, void* self)
{
    auto& get = *static_cast<ImageGet*>(self);
    const size_t bytes = size * count;
    // A redirect's body, and whatever follows a body we framed ourselves, is dropped unread.
    if (!get.head_.complete() || get.redirectReady_ || get.bodyComplete_ || get.framingBroken_)
        return bytes;
    // An unwanted body stays in the host's socket until the hop is detached.
    if (!get.bodyWanted_) {
        get.held_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t take = bytes;
    // Cuts off bytes beyond the stated length: with 100 expected and 90 received, a piece of 30
    // gives the sink 10. The full 30 is still returned below, as a smaller number would be a write
    // error to libcurl.
    if (get.expected_ >= 0)
        take = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(bytes), get.expected_ - get.received_));
    switch (get.sink_(data, take)) {
    case BodyTake::Held:
        // libcurl keeps the piece and delivers it again after resume(), so it is not counted yet.
        get.held_ = true;
        return CURL_WRITEFUNC_PAUSE;
    case BodyTake::Refused:
        get.bodyRefused_ = true;
        return 0;   // libcurl ends the hop with a write error
    case BodyTake::Taken:
        break;
    }
    get.arrived_ += bytes;
    get.received_ += static_cast<std::int64_t>(take);
    if (get.expected_ >= 0 && get.received_ == get.expected_)
        get.bodyComplete_ = true;
    return bytes;
}

bool ImageGet::takeFinished(CURL* easy, CURLcode result)
{
    // Refuses a handle that is not this request's current one, so a caller can offer a finished
    // handle to several requests in turn.
    if (!attached_ || easy != easy_.get())
        return false;
    // Only noted here; advance() draws the conclusion.
    finished_ = true;
    result_ = result;
    return true;
}

void ImageGet::restartStallClock(Clock::time_point now)
{
    // arrived_ is never reset, so the clock remembers its value and looks for growth.
    arrivedAtLastLook_ = arrived_;
    lastArrivalAt_ = now;
}

void ImageGet::resume()
{
    if (!held_ || !attached_)
        return;
    // Cleared before the call, because the sink may hold the piece again during it, and clearing
    // afterwards would lose that.
    held_ = false;
    // Resuming may hand the held piece to the sink at once.
    if (const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK)
        fail(GetFailure::Internal, CurlMessage(errorBuffer_, resumed));
}

void ImageGet::advance(Clock::time_point now)
{
    if (phase_ != Phase::Running)
        return;
    // The order of these tests matters. A redirect, an unwanted body and a fully counted body are
    // settled before finished_ is looked at, so a connection that breaks after that point does not
    // turn them into failures.
    if (redirectReady_)
        return followRedirect();
    if (head_.complete() && !bodyWanted_)
        return settle(Phase::HeadersIn);
    if (settings_.ownFraming && bodyComplete_)
        return settle(Phase::Complete);
    if (finished_)
        return settleFinishedHop();
    // A held body counts as activity, since the pause is on this side and not the server's. With a
    // limit of 5000 ms, a silence of exactly 5000 passes and 5001 fails.
    if (arrived_ != arrivedAtLastLook_ || held_) {
        restartStallClock(now);
    } else if (now - lastArrivalAt_ > settings_.stallLimit) {
        fail(GetFailure::TimedOut, QStringLiteral("No data received for %1 ms").arg(settings_.stallLimit.count()));
    }
}

void ImageGet::followRedirect()
{
    detach();
    // visited_ gains one entry per redirect followed, so 20 are followed and the 21st fails here.
    if (static_cast<int>(visited_.size()) == kMaxRedirects)
        return fail(GetFailure::RedirectFailed, QStringLiteral("More than %1 redirects").arg(kMaxRedirects));
    // Added before the loop check, so that a redirect to the same address is caught too.
    visited_.append(hopUrl_);
    const QByteArray next = resolveLocation(hopUrl_, location_);
    if (next.isEmpty())
        return fail(GetFailure::RedirectFailed,
                    QStringLiteral("A redirect to \"%1\" leads nowhere").arg(QString::fromLatin1(location_)));
    // Compares the exact text of the addresses.
    if (visited_.contains(next))
        return fail(GetFailure::RedirectFailed, QStringLiteral("Redirects loop back to %1").arg(QString::fromLatin1(next)));
    hopUrl_ = next;
    phase_ = Phase::HopWaiting;
}

void ImageGet::settleFinishedHop()
{
    // Without complete headers there is no response to judge, so libcurl's error is reported, or
    // an invalid response if it saw none.
    if (!head_.complete()) {
        if (result_ != CURLE_OK)
            return failFromResult(result_);
        return fail(GetFailure::InvalidResponse, QStringLiteral("The response ended inside its headers"));
    }
    if (bodyRefused_)
        return fail(GetFailure::BodyRefused, QStringLiteral("The body could not be kept"));
    if (framingBroken_)
        return fail(GetFailure::InvalidResponse, QStringLiteral("The response's Content-Length is not a number"));
    if (result_ != CURLE_OK)
        return failFromResult(result_);
    // When libcurl ignores the length, a connection closed early can look like success to it; only
    // this count shows that, say, 600 of 1000 bytes came.
    if (expected_ >= 0 && received_ < expected_)
        return fail(GetFailure::ConnectionReset,
                    QStringLiteral("The body ended after %1 of %2 bytes").arg(received_).arg(expected_));
    settle(Phase::Complete);
}

void ImageGet::cancel()
{
    // A request that has already settled keeps its result.
    if (!settled())
        fail(GetFailure::Cancelled, QStringLiteral("Cancelled"));
}

void ImageGet::detach()
{
    // The handle must leave the engine before it is freed. A second call finds nothing attached
    // and does no harm, which lets followRedirect() detach and then fail.
    if (attached_) {
        multi_.remove(easy_.get());
        attached_ = false;
    }
    easy_.reset();
}

void ImageGet::settle(Phase phase)
{
    detach();
    phase_ = phase;
}

void ImageGet::fail(GetFailure failure, QString text)
{
    failure_ = failure;
    failureText_ = std::move(text);
    settle(Phase::Failed);
}

void ImageGet::failFromResult(CURLcode result)
{
    fail(failureOf(result), CurlMessage(errorBuffer_, result));
}
