/*
 * Runs the scripted server against real clients and compares what reaches them with the script,
 * and what the server recorded with what was sent. Bare socket and OpenSSL clients read until the
 * connection ends, so they show exact bytes and the way it ended. libcurl covers redirects, other
 * addresses and certificate checks. Each test starts its own server and sets a route before a
 * client asks for it, because an unrouted target gets a 404. Two tables carry the repeated cases:
 * one plays each script plain and inside TLS, the other pairs authorities with what the client
 * trusts.
 */
#include "LoopbackServer.h"
#include "TempFolder.h"
#include "TestCertificateAuthority.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <ostream>

namespace {

// A bare client: sends bytes, reads until the server closes; records whether it was reset.
struct Exchange {
    // Everything up to the end of the connection, status line and headers included when the script
    // sends them.
    QByteArray received;
    bool reset = false;
};

Exchange exchange(const LoopbackServer& server, const QByteArray& request)
{
    Exchange result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
        // One reply may arrive in several pieces, as a drip or a pause makes likely, so the pieces
        // are joined until 0 (orderly end) or a negative result.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0)
            result.reset = true;
        if (n <= 0)
            break;
        result.received.append(buffer, n);
    }
    ::close(fd);
    return result;
}

// The caller must close the returned descriptor; on -1 the socket is already closed.
int connectTo(const LoopbackServer& server)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The same bare client inside TLS, trusting only the test authority; it also tells how the
// server ended: close_notify (an orderly close) or a reset.
struct TlsExchange {
    // When this is false nothing was sent, and the other fields keep their defaults.
    bool handshake = false;
    QByteArray received;
    // This and closeNotify are read from the same SSL error, so at most one of them is true;
    // another kind of end leaves both false.
    bool reset = false;
    bool closeNotify = false;
};

// Returns early with handshake false when the context, the CA file or the connect fails. Like the
// plain client it reads until the server ends the connection.
TlsExchange tlsExchange(const LoopbackServer& server, const QByteArray& request)
{
    TlsExchange result;
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                  SSL_CTX_free);
    const QByteArray caFile = TestCertificateAuthority::trusted().caFile().toLocal8Bit();
    if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.constData(), nullptr) != 1)
        return result;
    // Without this an OpenSSL client completes the handshake even when the certificate does not
    // verify, and handshake would say nothing about trust.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const int fd = connectTo(server);
    if (fd < 0)
        return result;
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    // A valid chain alone does not tie the certificate to this server; this also requires it to be
    // issued for 127.0.0.1.
    SSL_set1_host(ssl.get(), "127.0.0.1");
    result.handshake = SSL_connect(ssl.get()) == 1;
    if (result.handshake) {
        SSL_write(ssl.get(), request.constData(), static_cast<int>(request.size()));
        char buffer[4096];
        for (;;) {
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n > 0) {
                result.received.append(buffer, n);
                continue;
            }
            // This must directly follow the failed SSL_read: it depends on that call's result and
            // on the thread's error queue, and for SSL_ERROR_SYSCALL the cause is in errno, which
            // another call could overwrite.
            const int error = SSL_get_error(ssl.get(), n);
            result.closeNotify = error == SSL_ERROR_ZERO_RETURN;
            result.reset = error == SSL_ERROR_SYSCALL && errno == ECONNRESET;
            break;
        }
    }
    ::close(fd);
    return result;
}

// A libcurl fetch of one URL (following redirects), trusting the given CA file or, when it is
// empty, only the system's store.
struct Fetch {
    // Stays at this value when libcurl gives no handle.
    CURLcode code = CURLE_FAILED_INIT;
    QByteArray body;
    std::string error;
};

// libcurl calls this once for each piece of the body. The data is not null-terminated, hence the
// explicit length, and returning anything but the full length would abort the transfer with a
// write error.
size_t appendBody(char* data, size_t size, size_t count, void* body)
{
    static_cast<QByteArray*>(body)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// A resolve entry has the form host:port:address and lets a host name reach the server without a
// DNS lookup; an empty one leaves name resolution alone.
Fetch fetch(const QString& url, const QString& caFile, const QByteArray& resolve = QByteArray())
{
    Fetch result;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return result;
    // Zeroed so that the error text is empty when libcurl writes none.
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray caBytes = caFile.toLocal8Bit();
    curl_easy_setopt(curl.get(), CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    // Proxies set in the environment are bypassed for every host, so that the request reaches the
    // loopback server itself.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    if (!caFile.isEmpty())
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caBytes.constData());
    // libcurl does not copy this list, so it must live through curl_easy_perform and is freed only
    // afterwards. A null list is fine for both the option and the free.
    curl_slist* hosts = resolve.isEmpty() ? nullptr : curl_slist_append(nullptr, resolve.constData());
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, hosts);
    result.code = curl_easy_perform(curl.get());
    result.error = error;
    curl_slist_free_all(hosts);
    return result;
}

// The query lets one request match either a route on the path "/a" or one on the whole target
// "/a?x=1". The closing blank line completes the request, and Request::raw keeps it.
const QByteArray kGet = "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n";

// Both routes fit kGet, and the later one, on the whole target, must answer. The request with y=2
// fits only the path route, and "/b" fits neither.
TEST(LoopbackServer, RecordsRequestBytesAndRoutesByTargetOrPath)
{
    LoopbackServer server;
    server.route("/a", LoopbackServer::ok("path"));
    server.route("/a?x=1", LoopbackServer::ok("target"));
    const Exchange e = exchange(server, kGet);
    EXPECT_TRUE(e.received.endsWith("target"));
    // Asserted rather than expected, because the next lines index the first request.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].raw, kGet);
    EXPECT_EQ(server.requests()[0].target, "/a?x=1");

    const Exchange other = exchange(server, "GET /a?y=2 HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(other.received.endsWith("path"));
    EXPECT_TRUE(exchange(server, "GET /b HTTP/1.1\r\n\r\n").received.startsWith("HTTP/1.1 404 Not Found"));
}

struct ScriptCase {
    const char* name;
    LoopbackServer::Reply reply;
    // The bytes that arrive before the connection ends; steps after a close add nothing.
    QByteArray expected;
    bool reset;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// a dump of its bytes.
void PrintTo(const ScriptCase& row, std::ostream* out) { *out << row.name; }

class Scripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Scripts, ArePlayedInOrder)
{
    LoopbackServer server;
    server.route("/a", GetParam().reply);
    const Exchange e = exchange(server, kGet);
    EXPECT_EQ(e.received, GetParam().expected);
    EXPECT_EQ(e.reset, GetParam().reset);
}

// Every script plays the same inside TLS; an orderly end is told with close_notify, a reset is not.
TEST_P(Scripts, ArePlayedInOrderOverTls)
{
    LoopbackServer server(TestCertificateAuthority::trusted());
    server.route("/a", GetParam().reply);
    const TlsExchange e = tlsExchange(server, kGet);
    // Stops here on a failed handshake, since the comparisons below would then only report empty
    // defaults.
    ASSERT_TRUE(e.handshake);
    EXPECT_EQ(e.received, GetParam().expected);
    EXPECT_EQ(e.reset, GetParam().reset);
    EXPECT_EQ(e.closeNotify, !GetParam().reset);
    ASSERT_EQ(server.requestCount(), 1);
    // The server must record the decrypted request, byte for byte the same as on a plain
    // connection.
    EXPECT_EQ(server.requests()[0].raw, kGet);
}

// Drip sends "ab", "cd", "ef" with 5 ms after each; pace sends "abc", "def" and the short rest "g"
// at 5 ms turns between the two brackets. In the reset row the pause lets "x" reach the client
// first, because a reset can discard data still on its way.
INSTANTIATE_TEST_SUITE_P(Table, Scripts, ::testing::Values(
    ScriptCase{"raw", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n\r\nbody"),
               "HTTP/1.1 200 OK\r\n\r\nbody", false},
    ScriptCase{"drip", LoopbackServer::Reply().drip("abcdef", 2, 5), "abcdef", false},
    ScriptCase{"pace", LoopbackServer::Reply().send("<").pace("abcdefg", 3, 5).send(">"), "<abcdefg>", false},
    ScriptCase{"pause", LoopbackServer::Reply().send("ab").pause(20).send("cd"), "abcd", false},
    ScriptCase{"close mid-headers", LoopbackServer::Reply().send("HTTP/1.1 200").close().send("never"),
               "HTTP/1.1 200", false},
    ScriptCase{"reset", LoopbackServer::Reply().send("x").pause(50).reset(), "x", true}),
    [](const auto& row) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so "close
        // mid-headers" becomes "close_mid_headers". Row names must still differ after this change.
        std::string name = row.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(LoopbackServer, KeptConnectionAnswersSeveralRequests)
{
    LoopbackServer server;
    LoopbackServer::Reply reply = LoopbackServer::ok("k");
    reply.keepAlive = true;
    server.route("/a", reply);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Both requests go out in one send, so the server has to split them at the blank line and keep
    // the second for its next read.
    const QByteArray two = kGet + kGet;
    ::send(fd, two.constData(), static_cast<size_t>(two.size()), MSG_NOSIGNAL);
    // The client never reads the replies here, so waiting for the count is what shows that both
    // requests came before the socket is closed.
    EXPECT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(server.connectionCount(), 1);
    ::close(fd);
    // This reply leaves keepAlive unset; exchange() needs the server to close before it can
    // return.
    server.route("/b", LoopbackServer::ok("closes"));
    exchange(server, "GET /b HTTP/1.1\r\n\r\n");
    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.requests()[0].onConnection, 1);
    EXPECT_EQ(server.requests()[1].onConnection, 2);
    EXPECT_EQ(server.requests()[2].onConnection, 1);   // a new connection's first
}

// Servers on other loopback addresses: plain, and TLS with a certificate valid for that address.
TEST(LoopbackServer, ListensOnAnotherLoopbackAddress)
{
    LoopbackServer plain(QStringLiteral("127.0.0.9"));
    LoopbackServer tls(TestCertificateAuthority::trusted(), QStringLiteral("127.0.0.30"));
    EXPECT_EQ(plain.url(QStringLiteral("/x")), QStringLiteral("http://127.0.0.9:%1/x").arg(plain.port()));
    EXPECT_EQ(tls.hostAndPort(), QStringLiteral("127.0.0.30:%1").arg(tls.port()));
    for (LoopbackServer* server : {&plain, &tls}) {
        server->route("/a", LoopbackServer::ok("there"));
        // libcurl is used because the bare clients connect only to 127.0.0.1. The CA file matters
        // to the TLS server alone; the plain URL makes no use of it.
        const Fetch f = fetch(server->url(QStringLiteral("/a")), TestCertificateAuthority::trusted().caFile());
        EXPECT_EQ(f.code, CURLE_OK) << f.error;
        EXPECT_EQ(f.body, "there");
        EXPECT_EQ(server->requestCount(), 1);
    }
    // Text that is not an address must fail in the constructor, before a test could use the
    // server.
    EXPECT_THROW(LoopbackServer(QStringLiteral("no address")), std::runtime_error);
}

struct TrustCase {
    const char* name;
    // A function rather than an authority, so building the table does not call it; the test does.
    const TestCertificateAuthority& (*serverAuthority)();
    bool clientTrustsTestAuthority;  // otherwise the client has only the system's store
    QByteArray host;                 // the URL's host; "localhost" is resolved to 127.0.0.1
    CURLcode expected;
};

void PrintTo(const TrustCase& row, std::ostream* out) { *out << row.name; }

class Trust : public ::testing::TestWithParam<TrustCase> {};

// A verified fetch reaches the scripted reply and the request is recorded; a refused certificate
// stops the client before any request is sent.
TEST_P(Trust, DecidesWhetherLibcurlTalksToTheServer)
{
    const TrustCase& row = GetParam();
    LoopbackServer server(row.serverAuthority());
    server.route("/page", LoopbackServer::ok("over tls"));
    const QByteArray port = QByteArray::number(server.port());
    const QString url = QStringLiteral("https://") + QString::fromLatin1(row.host + ':' + port)
                      + QStringLiteral("/page?q=1");
    const Fetch f = fetch(url, row.clientTrustsTestAuthority ? TestCertificateAuthority::trusted().caFile() : QString(),
                          row.host == "localhost" ? "localhost:" + port + ":127.0.0.1" : QByteArray());
    EXPECT_EQ(f.code, row.expected) << f.error;
    if (row.expected != CURLE_OK) {
        EXPECT_EQ(server.requestCount(), 0);
        return;
    }
    EXPECT_EQ(f.body, "over tls");
    ASSERT_EQ(server.requestCount(), 1);
    // The Host header carries the port because it is not the default one for https, and the check
    // expects that header straight after the request line.
    EXPECT_TRUE(server.requests()[0].raw.startsWith(QByteArray("GET /page?q=1 HTTP/1.1\r\nHost: " + row.host + ':' + port + "\r\n")))
        << server.requests()[0].raw.constData();
    EXPECT_EQ(server.requests()[0].target, "/page?q=1");
}

// The first two rows need the certificate to cover both the address and the name localhost. The
// last two fail for opposite reasons: the client lacks the right authority, or the server's
// certificate comes from another one.
INSTANTIATE_TEST_SUITE_P(Table, Trust, ::testing::Values(
    TrustCase{"test authority", &TestCertificateAuthority::trusted, true, "127.0.0.1", CURLE_OK},
    TrustCase{"test authority by name", &TestCertificateAuthority::trusted, true, "localhost", CURLE_OK},
    TrustCase{"system store only", &TestCertificateAuthority::trusted, false, "127.0.0.1",
              CURLE_PEER_FAILED_VERIFICATION},
    TrustCase{"untrusted authority", &TestCertificateAuthority::untrusted, true, "127.0.0.1",
              CURLE_PEER_FAILED_VERIFICATION}),
    [](const auto& row) {
        std::string name = row.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(LoopbackServer, TlsUrlAndCaFile)
{
    LoopbackServer server(TestCertificateAuthority::trusted());
    EXPECT_TRUE(server.isTls());
    EXPECT_EQ(server.url(QStringLiteral("/x")), QStringLiteral("https://127.0.0.1:%1/x").arg(server.port()));
    // This temporary server starts and stops within the one expression.
    EXPECT_FALSE(LoopbackServer().isTls());
    const QByteArray pem = TempFolder::read(TestCertificateAuthority::trusted().caFile());
    EXPECT_TRUE(pem.startsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(pem, TestCertificateAuthority::trusted().caCertificatePem());
    EXPECT_NE(pem, TestCertificateAuthority::untrusted().caCertificatePem());
}

// An empty-body redirect on a kept TLS connection is followed on the same connection.
TEST(LoopbackServer, KeptTlsConnectionCarriesARedirectAndItsTarget)
{
    LoopbackServer server(TestCertificateAuthority::trusted());
    LoopbackServer::Reply hop = LoopbackServer::redirect("/end");
    // Without this the server would close after the redirect, libcurl would open a second
    // connection for "/end", and the connection count below would be 2.
    hop.keepAlive = true;
    server.route("/start", hop);
    server.route("/end", LoopbackServer::ok("arrived"));
    const Fetch f = fetch(server.url(QStringLiteral("/start")), TestCertificateAuthority::trusted().caFile());
    ASSERT_EQ(f.code, CURLE_OK) << f.error;
    EXPECT_EQ(f.body, "arrived");
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].target, "/end");
    EXPECT_EQ(server.connectionCount(), 1);
}

// A client that never finishes its handshake must not hold up the server's end.
TEST(LoopbackServer, StopsWhileAClientIsMidHandshake)
{
    // Held by pointer so that the test can destroy the server while the client's socket is still
    // open.
    auto server = std::make_unique<LoopbackServer>(TestCertificateAuthority::trusted());
    const int fd = connectTo(*server);
    ASSERT_GE(fd, 0);
    // The start of a TLS record header: the server waits inside its handshake for the rest.
    ::send(fd, "\x16\x03\x01", 3, MSG_NOSIGNAL);
    // Makes sure that the connection was accepted before the server is destroyed; otherwise the
    // test might only stop an idle listener.
    ASSERT_TRUE(server->waitForConnections(1, 5000));
    server.reset();
    char byte;
    // Either an orderly end (0) or an error (-1) will do: both show that the server let the
    // connection go.
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
}

TEST(LoopbackServer, StallHoldsUntilReleased)
{
    LoopbackServer server;
    server.route("/a", LoopbackServer::Reply().send("a").stall().send("b"));
    std::thread release([&] {
        // The release must come after the request, since a stall waits for a release made after
        // its request arrived. A second thread does it because exchange() blocks until the reply
        // has ended.
        server.waitForRequests(1, 5000);
        server.releaseStalls();
    });
    EXPECT_EQ(exchange(server, kGet).received, "ab");
    // The thread uses the server by reference, so it must finish before the server is destroyed at
    // the end of the test.
    release.join();
}

} // namespace
