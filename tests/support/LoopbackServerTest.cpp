#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A bare client: sends bytes, reads until the server closes; records whether it was reset.
struct Exchange {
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

const QByteArray kGet = "GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n";

TEST(LoopbackServer, RecordsRequestBytesAndRoutesByTargetOrPath)
{
    LoopbackServer server;
    server.route("/a", LoopbackServer::ok("path"));
    server.route("/a?x=1", LoopbackServer::ok("target"));
    const Exchange e = exchange(server, kGet);
    EXPECT_TRUE(e.received.endsWith("target"));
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
    QByteArray expected;
    bool reset;
};

class Scripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Scripts, ArePlayedInOrder)
{
    LoopbackServer server;
    server.route("/a", GetParam().reply);
    const Exchange e = exchange(server, kGet);
    EXPECT_EQ(e.received, GetParam().expected);
    EXPECT_EQ(e.reset, GetParam().reset);
}

INSTANTIATE_TEST_SUITE_P(Table, Scripts, ::testing::Values(
    ScriptCase{"raw", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n\r\nbody"),
               "HTTP/1.1 200 OK\r\n\r\nbody", false},
    ScriptCase{"drip", LoopbackServer::Reply().drip("abcdef", 2, 5), "abcdef", false},
    ScriptCase{"pause", LoopbackServer::Reply().send("ab").pause(20).send("cd"), "abcd", false},
    ScriptCase{"close mid-headers", LoopbackServer::Reply().send("HTTP/1.1 200").close().send("never"),
               "HTTP/1.1 200", false},
    ScriptCase{"reset", LoopbackServer::Reply().send("x").pause(50).reset(), "x", true}),
    [](const auto& row) {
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
    const QByteArray two = kGet + kGet;
    ::send(fd, two.constData(), static_cast<size_t>(two.size()), MSG_NOSIGNAL);
    EXPECT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(server.connectionCount(), 1);
    ::close(fd);
}

TEST(LoopbackServer, StallHoldsUntilReleased)
{
    LoopbackServer server;
    server.route("/a", LoopbackServer::Reply().send("a").stall().send("b"));
    std::thread release([&] {
        server.waitForRequests(1, 5000);
        server.releaseStalls();
    });
    EXPECT_EQ(exchange(server, kGet).received, "ab");
    release.join();
}

} // namespace
