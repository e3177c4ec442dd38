#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestCertificateAuthority;
struct ssl_ctx_st;

// A scripted HTTP server on 127.0.0.1 (or another loopback address) for tests and benchmarks. It runs on its own threads,
// answers each request with a scripted list of steps (raw bytes, pauses, a stall, a close or a
// reset) and keeps the exact bytes of every request it receives. Made with a certificate
// authority, it speaks HTTPS: each connection starts with a TLS handshake presenting the
// authority's server certificate, then plays the same steps inside TLS.
class LoopbackServer final {
public:
    struct Step {
        enum class Kind { Send, Pause, Stall, Close, Reset, Pace };
        Kind kind = Kind::Send;
        QByteArray bytes;      // Send, Pace
        int milliseconds = 0;  // Pause; for Send with drip: pause after each chunk; Pace: a chunk's turn
        int dripChunk = 0;     // Send: when > 0, send this many bytes at a time; Pace: bytes per turn
    };

    // What the server does for one request. After the last step the connection is closed,
    // unless keepAlive is set, in which case the next request on it is read and answered.
    struct Reply {
        std::vector<Step> steps;
        bool keepAlive = false;

        Reply& send(QByteArray bytes);
        Reply& drip(QByteArray bytes, int chunkBytes, int pauseMs);
        // One chunk at the start of every `everyMs`, counted from the first: a link of chunkBytes/everyMs.
        Reply& pace(QByteArray bytes, int chunkBytes, int everyMs);
        Reply& pause(int milliseconds);
        Reply& stall();   // waits until releaseStalls() is called after the request came, or the server stops
        Reply& close();   // closes the connection now
        Reply& reset();   // aborts the connection with an RST
    };

    struct Request {
        QByteArray raw;     // every byte up to and including the blank line
        QByteArray target;  // the request target, e.g. "/search?q=%63"
        int onConnection = 0;  // its place among the requests of its connection: 1 for the first
    };

    using Handler = std::function<Reply(const Request&)>;

    LoopbackServer();
    explicit LoopbackServer(const TestCertificateAuthority& authority);
    // The same on another address of 127/8, e.g. "127.0.0.5": Linux routes all of it to loopback.
    explicit LoopbackServer(const QString& address);
    LoopbackServer(const TestCertificateAuthority& authority, const QString& address);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool isTls() const { return tls_ != nullptr; }
    // "http://127.0.0.1:<port>" (or "https://…" with TLS, or its own address) followed by the path.
    QString url(const QString& path = QString()) const;
    // "127.0.0.1:<port>" (or its own address), the host part of a URL on this server.
    QString hostAndPort() const;
    // A port on 127.0.0.1 where nothing listens: bound once, then released.
    static std::uint16_t closedPort();

    // Answers requests whose target equals `target`, or whose path (the target before "?")
    // equals it; the most recent route wins. Unrouted requests get 404.
    void route(const QByteArray& target, Reply reply);
    void route(const QByteArray& target, Handler handler);
    void clearRoutes();

    void releaseStalls();

    std::vector<Request> requests() const;
    int requestCount() const;
    int connectionCount() const { return connections_.load(); }
    // The most requests that were being answered at one time: each counts from its arrival until
    // its reply has been sent or its client has closed the connection, so a client's connections in
    // use at once are neither undercounted nor counted after the client let them go.
    int peakRequestsAnswered() const;
    // TLS handshakes that resumed a session of an earlier connection.
    int resumedSessions() const { return resumedSessions_.load(); }
    // Waits up to timeoutMs for at least `count` accepted connections; true when they came.
    bool waitForConnections(int count, int timeoutMs) const;
    // Waits up to timeoutMs for at least `count` requests; true when they came.
    bool waitForRequests(int count, int timeoutMs) const;

    // Ready-made replies.
    static QByteArray response(int status, const QByteArray& reason, const QByteArray& body,
                               const QByteArray& extraHeaders = QByteArray(),
                               const QByteArray& version = "HTTP/1.1");
    static Reply ok(const QByteArray& body, const QByteArray& contentType = "text/html; charset=utf-8");
    static Reply redirect(const QByteArray& location, int status = 302,
                          const QByteArray& extraHeaders = QByteArray());
    static Reply notFound();
    // The same reply on a connection that stays open for the next request.
    static Reply keptAlive(Reply reply);
    // A redirect as nginx sends it: a small page about the move, the connection kept open.
    static Reply nginxRedirect(const QByteArray& location, int status = 302);

private:
    class Connection;

    void listenAndAccept(const QString& address);
    void acceptLoop();
    void serve(int fd);
    Reply replyFor(const Request& request);
    bool runSteps(Connection& connection, const Reply& reply, std::uint64_t stallGeneration);
    bool sleepUnlessStopping(int milliseconds);
    bool sleepUntilUnlessStopping(std::chrono::steady_clock::time_point deadline);
    int answeringStillConnected() const;   // with mutex_ held

    ssl_ctx_st* tls_ = nullptr;
    int listenFd_ = -1;
    QString address_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> resumedSessions_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
    std::vector<std::pair<QByteArray, Handler>> routes_;
    std::vector<Request> requests_;
    std::vector<int> answeringFds_;   // the connections whose request is being answered
    int peakAnswering_ = 0;
    std::uint64_t stallGeneration_ = 0;
};

// A port on 127.0.0.1 where connections are never completed: it listens with an accept queue
// that is kept full and accepts nothing, so a client's connect waits for its own time-out.
class UnansweredPort final {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listenFd_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};
