#pragma once

#include "CurlHandles.h"
#include "CurlMulti.h"
#include "ResponseHead.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

// Why an image's GET failed.
enum class GetFailure {
    None,
    NameNotResolved,
    CannotConnect,
    TimedOut,
    ConnectionReset,
    UnrecognizedScheme,
    UntrustedCertificate,
    SecureChannel,
    InvalidResponse,
    RedirectFailed,
    Cancelled,
    BodyRefused,   // the body's sink gave up, e.g. on a full disk
    Internal,
};

struct GetSettings {
    QByteArray agent;                                  // empty: no User-Agent line
    std::chrono::milliseconds connectTimeout{30000};   // for each hop
    std::chrono::milliseconds stallLimit{60000};       // no byte for this long ends the GET
    // Frames the body by its Content-Length ourselves rather than leaving that to libcurl, so that a
    // malformed length still reaches whoever reads the headers. The connection is then not reused.
    bool ownFraming = false;
};

// What the body's sink did with a piece.
enum class BodyTake { Taken, Held, Refused };

// One image's GET over a multi handle shared with other transfers, driven by its owner: a redirect
// (301, 302, 303, 307, 308 with a Location) is followed by a new hop as soon as its headers are in,
// at most 20 times and never back to an address already visited; each hop starts when the owner
// calls startHop(), so that the owner can count connections by host; the final response's headers
// decide whether its body is read; the body goes to a sink piece by piece as it arrives.
class ImageGet final {
public:
    using Clock = std::chrono::steady_clock;
    enum class Phase {
        HopWaiting,   // a hop is ready: the owner starts it when its host has room
        Running,      // a hop is on the wire
        HeadersIn,    // the final response's headers are in and its body was not wanted
        Complete,     // the body is complete
        Failed,
    };
    // Sees the final response's headers: true reads its body, false settles the GET as HeadersIn.
    using HeadersDecision = std::function<bool(const ResponseHead&)>;
    using BodySink = std::function<BodyTake(const char* data, std::size_t size)>;

    ImageGet(CurlMulti& multi, GetSettings settings, const QString& link, HeadersDecision decide, BodySink sink);
    ~ImageGet();
    ImageGet(const ImageGet&) = delete;
    ImageGet& operator=(const ImageGet&) = delete;

    Phase phase() const { return phase_; }
    bool settled() const { return phase_ == Phase::HeadersIn || phase_ == Phase::Complete || phase_ == Phase::Failed; }
    // The address of the hop that waits or is on the wire.
    const QByteArray& hopUrl() const { return hopUrl_; }
    // "scheme://host:port" of that hop, the key its host's connections are counted by.
    QByteArray hostKey() const;

    // Starts the waiting hop; the stall clock starts with it.
    void startHop();
    // For each transfer the multi handle reports ended: true when it was this GET's hop.
    bool takeFinished(CURL* easy, CURLcode result);
    // Acts on what the last perform brought: a redirect to follow, headers or a body that settle
    // the GET, a host silent for the stall limit.
    void advance(Clock::time_point now);
    // A wait that begins now: silence before it does not count towards the stall limit.
    void restartStallClock(Clock::time_point now);
    // Hands the body's held piece to the sink again.
    void resume();
    // Time-outs for what is still to come: the stall limit at once, the connect limit from the next hop.
    void setStallLimit(std::chrono::milliseconds limit) { settings_.stallLimit = limit; }
    void setConnectTimeout(std::chrono::milliseconds limit) { settings_.connectTimeout = limit; }
    // Ends the GET as cancelled, unless it has settled.
    void cancel();

    const ResponseHead& head() const { return head_; }
    GetFailure failure() const { return failure_; }
    const QString& failureText() const { return failureText_; }
    std::int64_t bodyBytes() const { return received_; }

    // Percent-encodes what a URL cannot hold as it is: controls, spaces, '"' and non-ASCII.
    static QByteArray EncodeLink(const QByteArray& link);
    // "scheme://host:port" of an address; the address itself when it cannot be read.
    static QByteArray HostKeyOf(const QByteArray& url);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    void headersEnded();
    void detach();
    void settle(Phase phase);
    void fail(GetFailure failure, QString text);
    void failFromResult(CURLcode result);
    void followRedirect();
    void settleFinishedHop();

    CurlMulti& multi_;
    GetSettings settings_;
    HeadersDecision decide_;
    BodySink sink_;
    Phase phase_ = Phase::HopWaiting;
    GetFailure failure_ = GetFailure::None;
    QString failureText_;

    QByteArray hopUrl_;
    QList<QByteArray> visited_;
    EasyHandle easy_;
    bool attached_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    // The hop on the wire.
    ResponseHead head_;
    QByteArray location_;          // of a redirect status, when it names one
    bool redirectReady_ = false;   // a redirect's headers are in: the next hop may start
    bool bodyWanted_ = false;
    bool bodyRefused_ = false;
    bool held_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    std::int64_t expected_ = -1;   // Content-Length, when we frame the body by it
    bool framingBroken_ = false;
    bool bodyComplete_ = false;
    std::int64_t received_ = 0;

    std::uint64_t arrived_ = 0;
    std::uint64_t arrivedAtLastLook_ = 0;
    Clock::time_point lastArrivalAt_ = Clock::now();
};
