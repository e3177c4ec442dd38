/*
 * Answers HTTP requests with scripted replies, over plain TCP or TLS, on a port the system picks.
 * One thread accepts connections and starts a worker for each; the worker reads a request head,
 * records it, looks up its route and plays the reply's steps on the socket. Routes, recorded
 * requests, open sockets and the stall counter are shared under mutex_, and changed_ wakes those
 * who wait for a request, a connection, a release or the end. Destruction interrupts the waits and
 * joins the threads before the TLS context goes. A second class listens but never accepts, so that
 * connection attempts go unanswered.
 */
#include "LoopbackServer.h"

#include "TestCertificateAuthority.h"

#include <QList>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <stdexcept>

namespace {

// send() may take less than it is offered: if it accepts 600 of 1000 bytes, the loop goes on with
// the other 400. MSG_NOSIGNAL makes a write to a closed peer an error return instead of a SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Throws unless certificate and key both parse, are accepted by the context and belong together.
// The context takes its own references, so the local owners can free theirs on return.
void loadServerIdentity(SSL_CTX* context, const TestCertificateAuthority& authority)
{
    // The memory BIOs read these bytes in place without copying, so both arrays must outlive them;
    // declared first, they are destroyed last.
    const QByteArray certificatePem = authority.serverCertificatePem();
    const QByteArray keyPem = authority.serverKeyPem();
    const std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(
        BIO_new_mem_buf(certificatePem.constData(), static_cast<int>(certificatePem.size())), BIO_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size())), BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr) : nullptr,
        X509_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr,
        EVP_PKEY_free);
    if (!certificate || !key || SSL_CTX_use_certificate(context, certificate.get()) != 1
        || SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1)
        throw std::runtime_error("loading the test server certificate failed");
}

} // namespace

// One accepted connection: bytes straight on the socket, or inside TLS when the server has a context.
class LoopbackServer::Connection final {
public:
    // tls_ is kept apart from ssl_ so that a failed SSL_new makes the handshake fail, rather than
    // letting the connection pass for a plain one.
    Connection(int fd, SSL_CTX* tls) : fd_(fd), ssl_(tls ? SSL_new(tls) : nullptr), tls_(tls != nullptr) {}
    ~Connection() { SSL_free(ssl_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Fails when the client goes away or the server stops (its socket is shut down) mid-handshake.
    bool handshake()
    {
        if (!tls_)
            return true;
        // OpenSSL writes with plain send(); a client gone away must give EPIPE here, not kill the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // The mask belongs to this thread alone and stays set, which suits a worker that serves
        // one connection and then ends.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        return ssl_ && SSL_set_fd(ssl_, fd_) == 1 && SSL_accept(ssl_) == 1;
    }

    // The handshake took up a TLS session of an earlier connection rather than making a new one.
    bool resumedSession() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

    // Zero or less means the end of the connection or a failure; the caller treats both alike.
    // SSL_read takes an int, hence the cap on the size.
    ssize_t receive(char* buffer, std::size_t size)
    {
        if (!tls_)
            return ::recv(fd_, buffer, size, 0);
        return SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    }

    bool send(const char* data, std::size_t size)
    {
        if (!tls_)
            return sendAll(fd_, data, size);
        while (size > 0) {
            const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // The server's side of an orderly close; TLS says so with close_notify before the FIN.
    void closeWrite()
    {
        // close_notify is itself data on the socket, so it has to go out before the write side is
        // shut.
        finish();
        ::shutdown(fd_, SHUT_WR);
    }

    // After the last reply on a connection, which then closes; plain sockets need nothing more.
    void finish()
    {
        if (tls_)
            SSL_shutdown(ssl_);
    }

    // Each write leaves at once, as from a server with TCP_NODELAY, instead of waiting for the last one's ACK.
    void sendImmediately()
    {
        const int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }

    // Sends nothing itself: lingering for zero seconds makes the later close() in serve() drop the
    // connection with an RST instead of the usual FIN.
    void reset()
    {
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }

private:
    // Borrowed: serve() closes the socket, and SSL_set_fd leaves its ownership with the caller.
    int fd_;
    SSL* ssl_;
    bool tls_;
};

LoopbackServer::Reply& LoopbackServer::Reply::send(QByteArray bytes)
{
    // The last field is the chunk size; 0 tells runSteps() to send all the bytes in one go.
    steps.push_back({Step::Kind::Send, std::move(bytes), 0, 0});
    return *this;
}

// A Send step with a chunk size, which waits pauseMs between chunks. The size is at least 1, or
// the loop in runSteps() would never advance.
LoopbackServer::Reply& LoopbackServer::Reply::drip(QByteArray bytes, int chunkBytes, int pauseMs)
{
    steps.push_back({Step::Kind::Send, std::move(bytes), pauseMs, std::max(1, chunkBytes)});
    return *this;
}

// Unlike drip(), whose pauses add to the time spent sending, this gives each chunk a due time
// counted from the first.
LoopbackServer::Reply& LoopbackServer::Reply::pace(QByteArray bytes, int chunkBytes, int everyMs)
{
    steps.push_back({Step::Kind::Pace, std::move(bytes), std::max(0, everyMs), std::max(1, chunkBytes)});
    return *this;
}

LoopbackServer::Reply& LoopbackServer::Reply::pause(int milliseconds)
{
    steps.push_back({Step::Kind::Pause, {}, milliseconds, 0});
    return *this;
}

LoopbackServer::Reply& LoopbackServer::Reply::stall()
{
    steps.push_back({Step::Kind::Stall, {}, 0, 0});
    return *this;
}

LoopbackServer::Reply& LoopbackServer::Reply::close()
{
    steps.push_back({Step::Kind::Close, {}, 0, 0});
    return *this;
}

LoopbackServer::Reply& LoopbackServer::Reply::reset()
{
    steps.push_back({Step::Kind::Reset, {}, 0, 0});
    return *this;
}

LoopbackServer::LoopbackServer() : LoopbackServer(QStringLiteral("127.0.0.1")) {}

LoopbackServer::LoopbackServer(const TestCertificateAuthority& authority)
    : LoopbackServer(authority, QStringLiteral("127.0.0.1"))
{
}

LoopbackServer::LoopbackServer(const QString& address)
{
    listenAndAccept(address);
}

LoopbackServer::LoopbackServer(const TestCertificateAuthority& authority, const QString& address)
{
    // The context must be complete before listenAndAccept() starts the accepting thread, whose
    // workers make their connections from it.
    tls_ = SSL_CTX_new(TLS_server_method());
    try {
        if (!tls_)
            throw std::runtime_error("SSL_CTX_new failed");
        loadServerIdentity(tls_, authority);
        listenAndAccept(address);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here; SSL_CTX_free accepts null.
        SSL_CTX_free(tls_);
        throw;
    }
}

// Starts the thread last, once the socket, address_ and port_ are set. Clients may connect as soon
// as this returns, since the kernel queues them from listen() on.
void LoopbackServer::listenAndAccept(const QString& addressText)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, so servers can run side by side; getsockname()
    // below reads back which one it was.
    address.sin_port = 0;
    if (::inet_pton(AF_INET, addressText.toLatin1().constData(), &address.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address");
    address_ = addressText;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listenFd_, 128) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    // Set before the lock is taken: acceptLoop() checks it under the same lock, so a new
    // connection is either in openFds_ for the shutdown below or closed by the loop itself.
    stopping_ = true;
    {
        std::lock_guard lock(mutex_);
        // Taking the lock between setting stopping_ and notifying also keeps a waiter from
        // checking the flag too early and then missing the wake-up.
        ++stallGeneration_;
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    // Only the accepting thread adds workers, so after this join the list is final.
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        // The workers are joined without the lock, because serve() needs it to finish.
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.join();
    // Last, as the workers' connections use the context until they end.
    SSL_CTX_free(tls_);
}

QString LoopbackServer::url(const QString& path) const
{
    return (tls_ ? QStringLiteral("https://") : QStringLiteral("http://")) + hostAndPort() + path;
}

QString LoopbackServer::hostAndPort() const
{
    return QStringLiteral("%1:%2").arg(address_).arg(port_);
}

// Binds a port without listening, notes its number and lets it go. A connection there is refused
// for as long as nobody else takes the port.
std::uint16_t LoopbackServer::closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

void LoopbackServer::route(const QByteArray& target, Reply reply)
{
    // The reply is kept in the handler and copied out for each request, so one route can answer
    // many times.
    route(target, Handler([reply](const Request&) { return reply; }));
}

void LoopbackServer::route(const QByteArray& target, Handler handler)
{
    std::lock_guard lock(mutex_);
    // Appended without removing an earlier route for the same target; replyFor() searches from the
    // back, so the newest wins.
    routes_.emplace_back(target, std::move(handler));
}

void LoopbackServer::clearRoutes()
{
    std::lock_guard lock(mutex_);
    routes_.clear();
}

// Counts releases instead of setting a flag: requests that have already arrived are let go, while
// those that arrive later stall afresh.
void LoopbackServer::releaseStalls()
{
    {
        std::lock_guard lock(mutex_);
        ++stallGeneration_;
    }
    changed_.notify_all();
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int LoopbackServer::requestCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
}

// Counts from the server's start, not from the call, so requests already recorded satisfy it at
// once. False means the time ran out.
bool LoopbackServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return static_cast<int>(requests_.size()) >= count; });
}

// A connection counts once accepted, before any TLS handshake or request.
bool LoopbackServer::waitForConnections(int count, int timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connections_.load() >= count; });
}

// extraHeaders goes in as it stands, so each header in it must end with \r\n. A body of "hi" gives
// Content-Length: 2, which lets the client find the end of the body without waiting for a close.
QByteArray LoopbackServer::response(int status, const QByteArray& reason, const QByteArray& body,
                                    const QByteArray& extraHeaders, const QByteArray& version)
{
    QByteArray bytes = version + ' ' + QByteArray::number(status) + ' ' + reason + "\r\n";
    bytes += extraHeaders;
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    bytes += body;
    return bytes;
}

LoopbackServer::Reply LoopbackServer::ok(const QByteArray& body, const QByteArray& contentType)
{
    return Reply().send(response(200, "OK", body, "Content-Type: " + contentType + "\r\n"));
}

LoopbackServer::Reply LoopbackServer::redirect(const QByteArray& location, int status,
                                               const QByteArray& extraHeaders)
{
    return Reply().send(response(status, "Found", QByteArray(),
                                 "Location: " + location + "\r\n" + extraHeaders));
}

LoopbackServer::Reply LoopbackServer::nginxRedirect(const QByteArray& location, int status)
{
    const QByteArray title = QByteArray::number(status) + (status == 301 ? " Moved Permanently" : " Found");
    const QByteArray page = "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title
        + "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
    // title.mid(4) cuts the three digits and the space: "301 Moved Permanently" leaves "Moved
    // Permanently" as the reason phrase.
    return keptAlive(Reply().send(response(status, title.mid(4), page,
        "Server: nginx\r\nContent-Type: text/html\r\nConnection: keep-alive\r\nLocation: " + location + "\r\n")));
}

// Takes effect only if every step plays to its end; a close or reset step still ends the
// connection.
LoopbackServer::Reply LoopbackServer::keptAlive(Reply reply)
{
    reply.keepAlive = true;
    return reply;
}

LoopbackServer::Reply LoopbackServer::notFound()
{
    return Reply().send(response(404, "Not Found", "no such page"));
}

int LoopbackServer::peakRequestsAnswered() const
{
    std::lock_guard lock(mutex_);
    return peakAnswering_;
}

void LoopbackServer::acceptLoop()
{
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                break;
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
        changed_.notify_all();
    }
}

// Matches the whole target or the part before the query, newest route first. For /a?x=1, a route
// for /a added after one for /a?x=1 takes the request, though the older one is more exact.
LoopbackServer::Reply LoopbackServer::replyFor(const Request& request)
{
    const QByteArray path = request.target.left(request.target.indexOf('?'));
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
            if (it->first == request.target || it->first == path) {
                handler = it->second;
                break;
            }
        }
    }
    // Called on a copy after the lock is released, so a handler may take its time or call methods
    // that lock mutex_ themselves.
    return handler ? handler(request) : notFound();
}

// The caller must hold mutex_, which guards answeringFds_.
int LoopbackServer::answeringStillConnected() const
{
    // A client that has closed its end no longer holds the connection, however far the server's
    // reply has got; on loopback its FIN is here before its next connection is.
    int connected = 0;
    for (const int fd : answeringFds_) {
        pollfd peer{fd, POLLRDHUP, 0};
        // A timeout of 0 only looks. A result of 0 means no event is pending, so the client counts
        // as connected.
        if (::poll(&peer, 1, 0) >= 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
            ++connected;
    }
    return connected;
}

// Runs on a worker thread for the whole life of one connection, looping while replies are kept
// alive.
void LoopbackServer::serve(int fd)
{
    Connection connection(fd, tls_);
    // Outlives the single request: bytes read past one head are the start of the next.
    QByteArray pending;
    bool open = connection.handshake();
    if (open && connection.resumedSession())
        ++resumedSessions_;
    int served = 0;
    while (open && !stopping_) {
        qsizetype end;
        while ((end = pending.indexOf("\r\n\r\n")) < 0) {
            char buffer[4096];
            const ssize_t n = connection.receive(buffer, sizeof buffer);
            if (n <= 0) {
                open = false;
                break;
            }
            pending.append(buffer, n);
        }
        if (!open)
            break;
        Request request;
        // end is where the blank line starts, so 4 more bytes take in the \r\n\r\n. For "GET /
        // HTTP/1.1" followed by it, end is 14 and raw has 18 bytes.
        request.raw = pending.left(end + 4);
        pending.remove(0, end + 4);
        const QByteArray line = request.raw.left(request.raw.indexOf("\r\n"));
        const QList<QByteArray> parts = line.split(' ');
        request.target = parts.size() >= 2 ? parts[1] : QByteArray();
        request.onConnection = ++served;
        std::uint64_t stallGeneration;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // Read under the same lock that records the request, so a test that sees the request
            // and then calls releaseStalls() is sure to release it, even if the stall step has not
            // been reached yet.
            stallGeneration = stallGeneration_;
            answeringFds_.push_back(fd);
            peakAnswering_ = std::max(peakAnswering_, answeringStillConnected());
        }
        changed_.notify_all();
        const Reply reply = replyFor(request);
        const bool played = runSteps(connection, reply, stallGeneration);
        {
            std::lock_guard lock(mutex_);
            answeringFds_.erase(std::find(answeringFds_.begin(), answeringFds_.end(), fd));
        }
        open = played && reply.keepAlive;
        // When the steps did not play out, the connection was closed, reset or lost, and a
        // close_notify no longer belongs on it.
        if (played && !reply.keepAlive)
            connection.finish();
    }
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that has already been closed and reused.
    std::lock_guard lock(mutex_);
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
}

// True after the full time, false as soon as the server stops. Requests and connections also
// notify changed_, but the predicate sends the thread back to sleep for the rest.
bool LoopbackServer::sleepUnlessStopping(int milliseconds)
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [&] { return stopping_.load(); });
}

bool LoopbackServer::sleepUntilUnlessStopping(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, deadline, [&] { return stopping_.load(); });
}

// Runs a reply's steps; false when the connection was closed by a step or failed.
// A stall ends with the first release that came after the request arrived.
bool LoopbackServer::runSteps(Connection& connection, const Reply& reply, std::uint64_t stallGeneration)
{
    for (const Step& step : reply.steps) {
        switch (step.kind) {
        case Step::Kind::Send:
            if (step.dripChunk <= 0) {
                if (!connection.send(step.bytes.constData(), static_cast<std::size_t>(step.bytes.size())))
                    return false;
                break;
            }
            // With 10 bytes in chunks of 4, sends 4, 4 and 2 and pauses twice: no pause follows
            // the last chunk.
            for (qsizetype at = 0; at < step.bytes.size(); at += step.dripChunk) {
                const qsizetype size = std::min<qsizetype>(step.dripChunk, step.bytes.size() - at);
                if (!connection.send(step.bytes.constData() + at, static_cast<std::size_t>(size)))
                    return false;
                if (at + size < step.bytes.size() && !sleepUnlessStopping(step.milliseconds))
                    return false;
            }
            break;
        case Step::Kind::Pace: {
            // Turns count from the start: sleeps that overshoot do not slow the body below its rate.
            connection.sendImmediately();
            const auto start = std::chrono::steady_clock::now();
            qsizetype turn = 0;
            for (qsizetype at = 0; at < step.bytes.size(); at += step.dripChunk, ++turn) {
                // At 20 ms a turn, turn 3 is due 60 ms after the start even if turn 2 went out
                // late at 47 ms. A due time already past does not wait.
                if (turn > 0 && !sleepUntilUnlessStopping(start + turn * std::chrono::milliseconds(step.milliseconds)))
                    return false;
                const qsizetype size = std::min<qsizetype>(step.dripChunk, step.bytes.size() - at);
                if (!connection.send(step.bytes.constData() + at, static_cast<std::size_t>(size)))
                    return false;
            }
            break;
        }
        case Step::Kind::Pause:
            if (!sleepUnlessStopping(step.milliseconds))
                return false;
            break;
        case Step::Kind::Stall: {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_.load() || stallGeneration_ != stallGeneration; });
            // Takes over the current count, so a second stall in the same reply waits for another
            // release.
            stallGeneration = stallGeneration_;
            if (stopping_)
                return false;
            break;
        }
        case Step::Kind::Close:
            connection.closeWrite();
            // False also for a step that did its work: it tells serve() to read no further request
            // here.
            return false;
        case Step::Kind::Reset:
            connection.reset();
            return false;
        }
    }
    return true;
}

// Keeps a listening socket and never accepts from it; once its queue is full, a further connection
// attempt is left waiting.
UnansweredPort::UnansweredPort()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listenFd_, 0) != 0)
        throw std::runtime_error("bind or listen failed");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A backlog of 0 still queues a connection or so; these take the places, and later SYNs are dropped.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a filler that finds the queue full would otherwise hang in
        // connect(). The sockets stay open in fillers_ to hold their places until destruction.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(fd);
    }
}

UnansweredPort::~UnansweredPort()
{
    for (const int fd : fillers_)
        ::close(fd);
    ::close(listenFd_);
}
