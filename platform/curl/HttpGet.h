#pragma once

#include "CurlHandles.h"
#include "CurlMulti.h"
#include "ResponseHead.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class HttpUrl;

// Why a GET failed.
enum class GetFailure {
    None,
    NameNotResolved,
    CannotConnect,
    TimedOut,
    ConnectionReset,
    UnrecognizedScheme,   // a scheme the GET may not use, or no URL at all
    UntrustedCertificate,
    SecureChannel,
    InvalidResponse,      // the headers broke off, were too large, or framed the body wrongly
    RedirectFailed,
    Cancelled,
    BodyRefused,          // the body's sink gave up, e.g. on a full disk or a page too large
    Internal,
};

// Which redirects a GET follows, and what ends a chain.
struct RedirectRules {
    int most = 20;               // redirects followed in a row
    bool everyThreeHundred = false;   // every 3xx but 304, or only 301, 302, 303, 307 and 308
    bool lastIsTheAnswer = false;     // one redirect past `most` is the final response rather than a failure
    bool refuseLoops = true;          // a chain that comes back to an address it visited fails at once

    // Results pages: any 3xx but 304 with a Location, at most 14 in a row; the 15th ends the page.
    static RedirectRules ResultsPages() { return {14, true, true, false}; }
    // Images: 301, 302, 303, 307 and 308, at most 20 in a row, never back to an address visited.
    static RedirectRules Images() { return {20, false, false, true}; }
};

// The cookies a GET sends and keeps on every hop, for a client that keeps them.
class CookieJar {
public:
    virtual ~CookieJar() = default;
    virtual QByteArray cookieHeaderValue(const QUrl& url) const = 0;
    virtual void takeSetCookies(const QList<QByteArray>& setCookieValues, const QUrl& url) = 0;
};

struct GetSettings {
    RedirectRules redirects = RedirectRules::Images();
    // Given, each request sends exactly Host, these lines, an empty Accept line unless one is given
    // (so libcurl adds none) and the Cookie line of the jar; otherwise libcurl's own lines with `agent`.
    std::optional<QList<QByteArray>> headerLines;
    QByteArray agent;                                  // without headerLines; empty: no User-Agent line
    // Without headerLines: lines sent after libcurl's own, a line of the same name in place of its.
    QList<QByteArray> extraHeaderLines;
    CookieJar* cookies = nullptr;
    // For each hop, by the engine's clock, from its start until its connection is made or
    // reused; libcurl's own limit, a second later, is only a backstop.
    std::chrono::milliseconds connectTimeout{30000};
    // No byte for this long by the run's clock ends the GET; none: only the caller's cancel ends a silent host.
    std::optional<std::chrono::milliseconds> stallLimit = std::chrono::milliseconds(60000);
    bool httpsAllowed = true;
    // Each hop on a connection of its own, closed after it.
    bool freshConnection = false;
    // Accepts the encodings libcurl can decode; the sink sees decoded bytes.
    bool acceptCompressed = false;
    // The proxy settings of the environment (http_proxy, https_proxy, no_proxy) are honoured.
    bool environmentProxy = true;
    // Frames the body by its Content-Length ourselves rather than leaving that to libcurl, so that a
    // malformed length still reaches whoever reads the headers. The connection is then not reused.
    bool ownFraming = false;
};

// What the body's sink did with a piece.
enum class BodyTake { Taken, Held, Refused };

// One GET over the run's engine, pages and images alike: a redirect allowed by its rules is
// followed by a new hop as soon as its headers are in; each hop starts when the owner calls
// startHop(), so that the owner can count connections by host; the final response's headers
// decide whether its body is read; the body goes to a sink piece by piece as it arrives.
// libcurl's callbacks never throw: whatever fails in them is recorded and acted on by advance().
class HttpGet final {
public:
    enum class Phase {
        HopWaiting,   // a hop is ready: the owner starts it when its host has room
        Running,      // a hop is on the wire
        HeadersIn,    // the final response's headers are in and its body was not wanted
        Complete,     // the body is complete
        Failed,
    };
    // Sees the final response's headers: true reads its body, false settles the GET as HeadersIn.
    // Called inside libcurl's header callback: it must not throw.
    using HeadersDecision = std::function<bool(const ResponseHead&)>;
    // Called inside libcurl's body callback: it must not throw.
    using BodySink = std::function<BodyTake(const char* data, std::size_t size)>;

    HttpGet(CurlMulti& engine, GetSettings settings, const QString& link, HeadersDecision decide, BodySink sink);
    ~HttpGet();
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    Phase phase() const { return phase_; }
    bool settled() const { return phase_ == Phase::HeadersIn || phase_ == Phase::Complete || phase_ == Phase::Failed; }
    // The address of the hop that waits or is on the wire, as sent.
    QByteArray hopUrl() const;
    // "scheme://host:port" of that hop, the key its host's connections are counted by.
    QByteArray hostKey() const;

    // Starts the waiting hop; the stall clock starts with it.
    void startHop();
    // Ends the GET as cancelled, unless it has settled.
    void cancel();

    // The final response's headers, or a redirect's when the chain ended on it.
    const ResponseHead& head() const { return head_; }
    // The chain ended on a redirect one past the rules' limit (results pages only).
    bool tooManyRedirects() const { return tooManyRedirects_; }
    GetFailure failure() const { return failure_; }
    const QString& failureText() const { return failureText_; }
    // The failure's text is an account of what went wrong on the wire, in libcurl's words (the
    // connect limit on our clock words its time-out as libcurl does).
    bool curlReason() const { return curlReason_; }
    std::int64_t bodyBytes() const { return received_; }

    // libcurl's detailed text from the error buffer when it left one, else the code's general text.
    static QString CurlMessage(const char* errorBuffer, CURLcode code);

private:
    // The protocol between the engine and its GETs, which no one else uses.
    friend class CurlMulti;
    // The engine reports this GET's hop ended: true when `easy` is the hop's handle.
    bool takeFinished(CURL* easy, CURLcode result);
    // Acts on what the last pass brought: a redirect to follow, headers or a body that settle the
    // GET, a failure recorded in a callback, a hop not connected within the connect limit, a host
    // silent for the stall limit; `now` is a reading of the engine's clock.
    void advance(std::uint32_t now);
    // Hands the body's held piece to the sink again.
    void resume();
    // The engine goes before this GET: it is cancelled and never touches the engine again.
    void abandon();

    static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept;
    static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept;
    static int onConnected(void* self, char* remoteIp, char* localIp, int remotePort, int localPort) noexcept;
    void headersEnded();
    size_t takeBody(char* data, size_t bytes);
    // Keeps what went wrong inside a callback for the next advance(), which fails the GET with it.
    void recordCallbackFailure(std::exception_ptr failure, const QString& otherwise) noexcept;
    bool setUp(CURL* easy);
    bool isRedirect(long status) const;
    void restartStallClock(std::uint32_t now);
    void detach();
    void settle(Phase phase);
    void fail(GetFailure failure, QString text);
    void failFromResult(CURLcode result);
    void followRedirect();
    void settleFinishedHop();

    CurlMulti* engine_;
    GetSettings settings_;
    HeadersDecision decide_;
    BodySink sink_;
    Phase phase_ = Phase::HopWaiting;
    GetFailure failure_ = GetFailure::None;
    QString failureText_;
    bool curlReason_ = false;
    bool tooManyRedirects_ = false;

    std::unique_ptr<HttpUrl> url_;   // none: the link is no URL, and the first hop fails
    QString badLink_;
    QList<QByteArray> visited_;
    EasyHandle easy_;
    HeaderList headerList_;
    bool attached_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};

    // The hop on the wire.
    ResponseHead head_;
    QByteArray location_;          // of a redirect status, when it names one
    bool redirectReady_ = false;   // a redirect's headers are in: the next hop may start
    bool bodyWanted_ = false;
    bool held_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    std::int64_t expected_ = -1;   // Content-Length, when we frame the body by it
    bool framingBroken_ = false;
    bool bodyComplete_ = false;
    std::int64_t received_ = 0;
    // A failure met inside a callback, acted on by the next advance().
    GetFailure callbackFailure_ = GetFailure::None;
    QString callbackFailureText_;

    std::uint64_t arrived_ = 0;
    std::uint64_t arrivedAtLastLook_ = 0;
    std::uint32_t lastArrivalAt_ = 0;   // the engine's clock
    std::uint32_t hopStartedAt_ = 0;    // the engine's clock
    bool connected_ = false;            // the hop's connection is made or reused
};
