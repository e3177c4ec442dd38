/*
 * Exercises the Internet calls over real loopback connections, with servers whose replies are
 * scripted down to the byte, the pause and the cut. A session is opened first, a request is opened
 * under it, and the headers and body are then read from that request; the helpers at the top wrap
 * these steps. Opening blocks until the final response's headers are in, and the session's event
 * pump keeps Qt running meanwhile. When a call fails, the tests read InternetGetLastError before
 * making another Internet call. Servers are declared before sessions and sessions before requests,
 * so handles close first.
 */
#include "CurlTransfer.h"
#include "LoopbackServer.h"
#include "TestCertificateAuthority.h"
#include "WinInet.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Reply = LoopbackServer::Reply;

// The check on the handle is an EXPECT because GoogleTest's ASSERT macros return without a value
// and cannot be used in a function that returns one.
InternetHandleOwner openSession(const QString& agent = QStringLiteral("Agent"))
{
    InternetHandleOwner session(InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0));
    EXPECT_TRUE(session);
    // Calls on this session block the test's only event loop, so Qt timers can fire during a wait
    // only through this pump. A test may replace it with its own.
    InternetSetEventPump(session.get(), [] { QCoreApplication::processEvents(); });
    return session;
}

// The result is an empty owner when the open fails, so callers test it like a bool. Flags of 0
// stand for a download; the tests pass INTERNET_FLAG_RELOAD for a probe.
InternetHandleOwner openUrl(const InternetHandleOwner& session, const QString& url,
                            std::uint32_t flags = 0)
{
    return InternetHandleOwner(InternetOpenUrlW(session.get(), url, {}, 0, flags, 0));
}

// Asks twice: first without a buffer to learn the size, then with one that fits. Sizes are in
// bytes. For the value 1234567890 the first call asks for 22, terminator included, and the second
// reports 20 without it.
std::optional<QString> queryInfo(const InternetHandleOwner& request, std::uint32_t level)
{
    std::uint32_t length = 0;
    // Success without a buffer would leave no text to return, so it counts as no value.
    if (HttpQueryInfoW(request.get(), level, nullptr, &length, nullptr))
        return std::nullopt;
    // Another error, such as a missing header, ends the query here and stays readable through
    // InternetGetLastError, which the content length test relies on.
    if (InternetGetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    // The length is in bytes and a char16_t takes two, so 22 bytes make 11 units.
    std::vector<char16_t> buffer(length / 2);
    if (!HttpQueryInfoW(request.get(), level, buffer.data(), &length, nullptr))
        return std::nullopt;
    // The second call has set the length to the text alone, so the terminator stays out of the
    // string.
    return QString::fromUtf16(buffer.data(), length / 2);
}

// Reads the body in blocks of `block` bytes; nullopt when a read fails.
std::optional<QByteArray> readBody(const InternetHandleOwner& request, std::uint32_t block = 50)
{
    // Bytes collected before a failed read are dropped, so a caller sees a whole body or nothing.
    QByteArray body;
    std::vector<char> buffer(block);
    for (;;) {
        std::uint32_t got = 0;
        if (!InternetReadFile(request.get(), buffer.data(), block, &got))
            return std::nullopt;
        // A successful read of zero bytes marks the end. An empty body is therefore an empty
        // array, distinct from nullopt.
        if (got == 0)
            return body;
        body.append(buffer.data(), got);
    }
}

// A run of counters, 0,1,2 and so on, up to at least 1,000,000 bytes. Unlike a repeated character,
// it shows a block that is lost, doubled or out of place. With readBody's blocks of 50 bytes it
// takes at least 20,000 reads.
QByteArray bigBody()
{
    QByteArray body;
    for (int i = 0; body.size() < 1'000'000; ++i)
        body += QByteArray::number(i) + ',';
    return body;
}

struct BodyCase {
    std::string name;
    Reply reply;
    QByteArray statusLine;          // what the raw headers begin with
    std::optional<QByteArray> body; // nullopt: the body read fails
};

class InetBodyTest : public ::testing::TestWithParam<BodyCase> {};

// The open must succeed in every row, including those whose body is broken: the headers arrive
// whole, and the fault shows only when the body is read.
TEST_P(InetBodyTest, HeadersOfTheFinalResponseAndTheBody)
{
    const BodyCase& c = GetParam();
    LoopbackServer server;
    // All three routes are set for each row, though only the redirect row enters at /hop1. The
    // first hop has a relative Location, the second an absolute one.
    server.route("/img", c.reply);
    server.route("/hop1", LoopbackServer::redirect("/hop2", 301));
    server.route("/hop2", LoopbackServer::redirect(server.url(QStringLiteral("/img")).toLatin1()));
    const auto session = openSession();
    // The row is picked by its name, so renaming redirect_chain here or in the table alone would
    // quietly drop the redirects from the test.
    const QString path = c.name == "redirect_chain" ? QStringLiteral("/hop1") : QStringLiteral("/img");
    const auto request = openUrl(session, server.url(path));
    ASSERT_TRUE(request) << InternetGetLastErrorText().toStdString();
    const auto headers = queryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF);
    ASSERT_TRUE(headers);
    // The line end is part of the comparison, so a longer reason phrase would not pass. For the
    // interim and redirect rows it shows that the earlier responses are left out of the headers.
    EXPECT_TRUE(headers->startsWith(QString::fromLatin1(c.statusLine + "\r\n"))) << headers->toStdString();
    EXPECT_TRUE(headers->endsWith(QStringLiteral("\r\n\r\n")));
    const auto body = readBody(request);
    // Asserted so that the dereference of c.body below happens only when both sides hold a body.
    ASSERT_EQ(body.has_value(), c.body.has_value());
    if (body) {
        EXPECT_EQ(*body, *c.body);
        // A finished body stays finished.
        char more[8];
        // Starts at 1, so the zero checked below must have been written by the call.
        std::uint32_t got = 1;
        EXPECT_TRUE(InternetReadFile(request.get(), more, sizeof more, &got));
        EXPECT_EQ(got, 0u);
    }
}

// Adds the blank line that ends the headers, so each header in extra must bring its own line end.
QByteArray okHead(const QByteArray& extra) { return "HTTP/1.1 200 OK\r\n" + extra + "\r\n"; }

// The rows cover the ways a body can end. With a length or chunks, the end is known from the data:
// chunks of 5 and 6 bytes join into "hello world", and the kept-alive row finishes although its
// connection stays open. Without either, the close is the end. A close after 9 of 100 promised
// bytes, or inside a chunk, is a failed read.
INSTANTIATE_TEST_SUITE_P(
    Responses, InetBodyTest,
    ::testing::Values(
        BodyCase{"content_length", LoopbackServer::ok("hello image"), "HTTP/1.1 200 OK", QByteArray("hello image")},
        BodyCase{"empty_body", LoopbackServer::ok(""), "HTTP/1.1 200 OK", QByteArray("")},
        BodyCase{"chunked", Reply().send(okHead("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
                 "HTTP/1.1 200 OK", QByteArray("hello world")},
        BodyCase{"close_delimited", Reply().send(okHead("") + "to the end").close(), "HTTP/1.1 200 OK", QByteArray("to the end")},
        BodyCase{"kept_alive", [] { Reply r = LoopbackServer::ok("framed"); r.keepAlive = true; return r.stall(); }(),
                 "HTTP/1.1 200 OK", QByteArray("framed")},
        BodyCase{"slow_drip", Reply().send(okHead("Content-Length: 120\r\n")).drip(QByteArray(120, 'd'), 7, 2),
                 "HTTP/1.1 200 OK", QByteArray(120, 'd')},
        BodyCase{"large", LoopbackServer::ok(bigBody()), "HTTP/1.1 200 OK", bigBody()},
        BodyCase{"http10", Reply().send(LoopbackServer::response(200, "OK", "old", {}, "HTTP/1.0")),
                 "HTTP/1.0 200 OK", QByteArray("old")},
        BodyCase{"not_found", LoopbackServer::notFound(), "HTTP/1.1 404 Not Found", QByteArray("no such page")},
        BodyCase{"interim_continue", Reply().send("HTTP/1.1 100 Continue\r\n\r\n" + LoopbackServer::response(200, "OK", "after")),
                 "HTTP/1.1 200 OK", QByteArray("after")},
        BodyCase{"redirect_chain", LoopbackServer::ok("moved here"), "HTTP/1.1 200 OK", QByteArray("moved here")},
        BodyCase{"short_body", Reply().send(okHead("Content-Length: 100\r\n") + "only part").close(), "HTTP/1.1 200 OK", std::nullopt},
        BodyCase{"reset", Reply().send(okHead("Content-Length: 100\r\n") + "only part").pause(50).reset(), "HTTP/1.1 200 OK", std::nullopt},
        BodyCase{"chunked_cut", Reply().send(okHead("Transfer-Encoding: chunked\r\n") + "5\r\nhel").close(), "HTTP/1.1 200 OK", std::nullopt},
        BodyCase{"bad_length", Reply().send(okHead("Content-Length: abc\r\n") + "body").close(), "HTTP/1.1 200 OK", std::nullopt}),
    [](const auto& row) { return row.param.name; });

struct OpenFailureCase {
    std::string name;
    std::optional<Reply> reply;     // nullopt: nothing listens
    std::uint32_t error;
};

class InetOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

// Here the failure comes before a complete set of headers, so no request handle exists and the
// last error is the only thing to check.
TEST_P(InetOpenFailureTest, NoRequestHandle)
{
    const OpenFailureCase& c = GetParam();
    LoopbackServer server;
    // Rows without a reply keep this address, where the connection is refused. The scheme row
    // replaces it below.
    QString url = QStringLiteral("http://127.0.0.1:%1/img").arg(LoopbackServer::closedPort());
    if (c.reply) {
        server.route("/img", *c.reply);
        url = server.url(QStringLiteral("/img"));
    }
    // Chosen by the row's name, so the two must be changed together.
    if (c.name == "other_scheme")
        url = QStringLiteral("ftp://127.0.0.1/img");
    const auto session = openSession();
    const auto request = openUrl(session, url);
    EXPECT_FALSE(request);
    EXPECT_EQ(InternetGetLastError(), c.error) << InternetGetLastErrorText().toStdString();
}

// A cut is reported by how much had arrived: part of the headers makes an invalid response, while
// a close before the first byte is a reset connection.
INSTANTIATE_TEST_SUITE_P(
    Failures, InetOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"unreachable", std::nullopt, ERROR_INTERNET_CANNOT_CONNECT},
        OpenFailureCase{"headers_cut", Reply().send("HTTP/1.1 200 OK\r\nContent-Ty").close(), ERROR_HTTP_INVALID_SERVER_RESPONSE},
        OpenFailureCase{"nothing", Reply().close(), ERROR_INTERNET_CONNECTION_RESET},
        OpenFailureCase{"other_scheme", std::nullopt, ERROR_INTERNET_UNRECOGNIZED_SCHEME}),
    [](const auto& row) { return row.param.name; });

// Redirects ---------------------------------------------------------------------------------

// The hosts a redirect may lead to; each serves the image at /img.
struct Hosts {
    // The certificate file is set without a session at hand, so it is state shared by the whole
    // process and has to be in place before a test opens its session. Only the trusted authority
    // goes in, which makes every https hop to the untrusted host fail.
    Hosts()
    {
        for (LoopbackServer* host : {&origin, &other, &secure, &untrusted})
            host->route("/img", LoopbackServer::ok("moved here", "image/jpeg"));
        CurlSetCaFileForTesting(TestCertificateAuthority::trusted().caFile());
    }
    // Runs even when an ASSERT leaves the test early. It takes the certificate file back so that
    // later tests do not inherit it, and lets go of replies still stalled, such as the redirect
    // whose body never ends.
    ~Hosts()
    {
        CurlSetCaFileForTesting({});
        for (LoopbackServer* host : {&origin, &other, &secure, &untrusted})
            host->releaseStalls();
    }
    // A copy would clear the shared certificate file when destroyed, while the original still
    // needs it.
    Hosts(const Hosts&) = delete;
    Hosts& operator=(const Hosts&) = delete;

    QByteArray imageOn(const LoopbackServer& host) const { return host.url(QStringLiteral("/img")).toLatin1(); }

    LoopbackServer origin;                                            // where the link points
    LoopbackServer other;
    LoopbackServer secure{TestCertificateAuthority::trusted()};
    LoopbackServer untrusted{TestCertificateAuthority::untrusted()};
};

// The hosts do not exist when the table is built, so a row holds a function that sets up its
// routes later and names the final host as a member pointer.
struct RedirectCase {
    std::string name;
    std::function<void(Hosts&)> arrange;          // routes the link, /moved on the origin
    LoopbackServer Hosts::*finalHost = nullptr;     // whose /img ends the chain; nullptr: it fails
    std::uint32_t error = 0;                        // when it fails
};

// Without this, GoogleTest would print the row as raw bytes, since it holds a function and a
// member pointer.
void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

class InetRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

// The probe (headers only, the body never read) and the download (the body read) both end on
// the final response, whatever the redirect's body looks like and however long its connection stays.
TEST_P(InetRedirectTest, FollowedAtOnceToTheFinalResponse)
{
    const RedirectCase& c = GetParam();
    Hosts hosts;
    c.arrange(hosts);
    const auto session = openSession();
    // Only a wait on a redirect's connection would come near this.
    InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, 20000);
    // Both passes open the chain anew from /moved in the same session, so the second also shows
    // that connections left over from the first do no harm.
    for (const std::uint32_t flags : {INTERNET_FLAG_RELOAD, 0u}) {
        SCOPED_TRACE(flags ? "probe" : "download");
        const auto request = openUrl(session, hosts.origin.url(QStringLiteral("/moved")), flags);
        // A failing chain must fail the same way for the probe and for the download.
        if (!c.finalHost) {
            EXPECT_FALSE(request);
            EXPECT_EQ(InternetGetLastError(), c.error) << InternetGetLastErrorText().toStdString();
            continue;
        }
        ASSERT_TRUE(request) << InternetGetLastErrorText().toStdString();
        const auto headers = queryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF);
        ASSERT_TRUE(headers);
        EXPECT_TRUE(headers->startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n"))) << headers->toStdString();
        // A Location here would mean that a redirect's headers were mixed into those of the final
        // response.
        EXPECT_FALSE(headers->contains(QStringLiteral("Location"))) << headers->toStdString();
        // The length of "moved here", not that of a redirect's own body.
        EXPECT_EQ(queryInfo(request, HTTP_QUERY_CONTENT_LENGTH), QStringLiteral("10"));
        if (flags == 0) {
            EXPECT_EQ(readBody(request), QByteArray("moved here"));
        }
    }
    if (c.finalHost) {
        // The member access binds tighter than the member pointer operator, so this reads as
        // hosts.*(c.finalHost).
        const LoopbackServer& host = hosts.*c.finalHost;
        const std::vector<LoopbackServer::Request> seen = host.requests();
        ASSERT_FALSE(seen.empty());
        // The last request must name the final host, not the origin, and carry nothing added on
        // the way, such as a Referer.
        EXPECT_EQ(seen.back().raw, "GET /img HTTP/1.1\r\nHost: " + host.hostAndPort().toLatin1()
                                       + "\r\nUser-Agent: Agent\r\nAccept: */*\r\n\r\n");
    }
}

// The first rows vary how the redirect's body ends, the next ones its status and Location, then
// the hosts it crosses. The last rows are chains that cannot end on an image.
INSTANTIATE_TEST_SUITE_P(
    Chains, InetRedirectTest,
    ::testing::Values(
        RedirectCase{"empty_body_kept_alive", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/img"))); }, &Hosts::origin},
        RedirectCase{"small_body_kept_alive", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::nginxRedirect("/img", 301)); }, &Hosts::origin},
        RedirectCase{"chunked_body_kept_alive", [](Hosts& h) {
            // A valid chunked body of 7 and 3 bytes, which must not leak into the image read
            // afterwards.
            h.origin.route("/moved", LoopbackServer::keptAlive(Reply().send(
                "HTTP/1.1 302 Found\r\nLocation: /img\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nmoved, \r\n3\r\nsee\r\n0\r\n\r\n"))); },
            &Hosts::origin},
        RedirectCase{"body_ended_by_close", [](Hosts& h) {
            // With neither a length nor chunks, only the close tells where this body ends.
            h.origin.route("/moved", Reply().send("HTTP/1.1 302 Found\r\nLocation: /img\r\n\r\nmoved, see there").close()); },
            &Hosts::origin},
        RedirectCase{"body_that_never_ends", [](Hosts& h) {
            // Only 3 of 5000 bytes come before the stall. A client that read this body to its end
            // before moving on would run into the receive time-out set in the test.
            h.origin.route("/moved", Reply().send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /img\r\nContent-Length: 5000\r\n\r\nmov").stall()); },
            &Hosts::origin},
        RedirectCase{"see_other", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/img", 303))); }, &Hosts::origin},
        RedirectCase{"permanent_308", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/img", 308))); }, &Hosts::origin},
        RedirectCase{"relative_location", [](Hosts& h) {
            // Resolved against /moved this is /a/b/../../img, which reduces to /img. The fragment
            // is not sent, so the last request is still a plain /img.
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("a/b/../../img#top"))); }, &Hosts::origin},
        RedirectCase{"location_with_a_space", [](Hosts& h) {
            // The space has to be encoded before the request goes out; the second route answers
            // only the encoded form.
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/my img")));
            h.origin.route("/my%20img", LoopbackServer::keptAlive(LoopbackServer::redirect("/img"))); }, &Hosts::origin},
        RedirectCase{"host_to_host", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(h.imageOn(h.other)))); }, &Hosts::other},
        RedirectCase{"http_to_https", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::nginxRedirect(h.imageOn(h.secure), 301)); }, &Hosts::secure},
        RedirectCase{"chain_of_three_hosts", [](Hosts& h) {
            // Plain http to plain http to https, with a relative Location at the end that must
            // resolve against the secure host and not the origin.
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(h.other.url(QStringLiteral("/next")).toLatin1())));
            h.other.route("/next", LoopbackServer::nginxRedirect(h.secure.url(QStringLiteral("/last")).toLatin1(), 302));
            h.secure.route("/last", LoopbackServer::keptAlive(LoopbackServer::redirect("/img", 307))); }, &Hosts::secure},
        RedirectCase{"https_not_trusted", [](Hosts& h) {
            // Following a redirect does not loosen the certificate check.
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(h.imageOn(h.untrusted)))); },
            nullptr, ERROR_INTERNET_INVALID_CA},
        RedirectCase{"loop", [](Hosts& h) {
            // Two addresses that send the client back and forth; the chain has to be given up with
            // an error.
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/again")));
            h.origin.route("/again", LoopbackServer::keptAlive(LoopbackServer::redirect("/moved"))); },
            nullptr, ERROR_HTTP_REDIRECT_FAILED},
        RedirectCase{"endless_chain", [](Hosts& h) {
            // Each answer makes the address longer: /moved, /moved?x, /moved?xx. No address
            // repeats, so only a limit on the number of hops can end this chain.
            h.origin.route("/moved", LoopbackServer::Handler([](const LoopbackServer::Request& r) {
                return LoopbackServer::keptAlive(LoopbackServer::redirect(r.target + (r.target.contains('?') ? "x" : "?x"))); })); },
            nullptr, ERROR_HTTP_REDIRECT_FAILED},
        RedirectCase{"refused", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img").arg(LoopbackServer::closedPort()).toLatin1()))); },
            nullptr, ERROR_INTERNET_CANNOT_CONNECT},
        RedirectCase{"other_scheme", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("ftp://127.0.0.1/img"))); },
            nullptr, ERROR_INTERNET_UNRECOGNIZED_SCHEME}),
    [](const auto& row) { return row.param.name; });

// Chains whose every hop counts: 21 redirects fail, 20 end on the image.
TEST(InetRedirects, AtMostTwentyHops)
{
    for (const int hops : {20, 21}) {
        LoopbackServer server;
        server.route("/hop", LoopbackServer::Handler([hops](const LoopbackServer::Request& r) {
            // Takes the number after the equals sign, so the address itself carries the position
            // in the chain.
            const int n = r.target.mid(r.target.indexOf('=') + 1).toInt();
            // Targets 0 to hops - 1 redirect, which makes exactly as many redirects as hops says;
            // the target after them answers with the page.
            return n < hops ? LoopbackServer::keptAlive(LoopbackServer::redirect("/hop?n=" + QByteArray::number(n + 1)))
                            : LoopbackServer::ok("end");
        }));
        const auto session = openSession();
        const auto request = openUrl(session, server.url(QStringLiteral("/hop?n=0")));
        EXPECT_EQ(bool(request), hops == 20) << hops;
        // Both runs make 21 requests. With 20 hops the last one gets the page; with 21 it gets one
        // more redirect, which is not followed.
        EXPECT_EQ(server.requestCount(), std::min(hops, 20) + 1);
        if (!request) {
            EXPECT_EQ(InternetGetLastError(), ERROR_HTTP_REDIRECT_FAILED);
        }
    }
}

// A redirect whose status or Location does not send the client on is the final response.
TEST(InetRedirects, NotFollowedWithoutALocationOrForNotModified)
{
    LoopbackServer server;
    server.route("/no-location", LoopbackServer::Reply().send("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"));
    // A 304 has no body by the rules of HTTP, so reading it must end at once even though the
    // connection stalls and no length was sent.
    server.route("/not-modified", LoopbackServer::Reply().send("HTTP/1.1 304 Not Modified\r\nLocation: /img\r\n\r\n").stall());
    const auto session = openSession();
    for (const auto& [path, status] : {std::pair{QStringLiteral("/no-location"), QStringLiteral("HTTP/1.1 302 Found\r\n")},
                                       std::pair{QStringLiteral("/not-modified"), QStringLiteral("HTTP/1.1 304 Not Modified\r\n")}}) {
        const auto request = openUrl(session, server.url(path));
        ASSERT_TRUE(request) << InternetGetLastErrorText().toStdString();
        EXPECT_TRUE(queryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF)->startsWith(status));
        EXPECT_EQ(readBody(request), QByteArray());
    }
    // One request for each path; following the Location of the 304 would have made a third.
    EXPECT_EQ(server.requestCount(), 2);
    server.releaseStalls();
}

// Time-outs across redirects ----------------------------------------------------------------

struct TimeOutCase {
    std::string name;
    // The servers and the silent port are created inside the test, so the row receives them as
    // arguments once their addresses are known.
    std::function<void(LoopbackServer& origin, LoopbackServer& other, const UnansweredPort& silent)> arrange;
    std::uint32_t option;       // the time-out set small
    bool opens;                 // the headers arrive and the body read is what times out
};

void PrintTo(const TimeOutCase& c, std::ostream* out) { *out << c.name; }

class InetTimeOutAcrossRedirectsTest : public ::testing::TestWithParam<TimeOutCase> {};

// The first hop answers promptly in every row, so the limit has to hold for the connections and
// replies that come after it.
TEST_P(InetTimeOutAcrossRedirectsTest, TheLaterHopTimesOut)
{
    const TimeOutCase& c = GetParam();
    LoopbackServer origin;
    LoopbackServer other;
    // Connecting here neither succeeds nor is refused, unlike closedPort, so the attempt can end
    // only by the time-out.
    const UnansweredPort silent;
    c.arrange(origin, other, silent);
    const auto session = openSession();
    // Set on the session before the open, so that the request made under it works with the short
    // limit.
    InternetSetOptionW(session.get(), c.option, 300);
    const auto request = openUrl(session, origin.url(QStringLiteral("/moved")));
    if (c.opens) {
        ASSERT_TRUE(request) << InternetGetLastErrorText().toStdString();
        EXPECT_FALSE(readBody(request));
    } else {
        EXPECT_FALSE(request);
    }
    // One error for a slow connect, slow headers and a slow body; whether the open or the read
    // failed tells them apart.
    EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_TIMEOUT) << InternetGetLastErrorText().toStdString();
    origin.releaseStalls();
    other.releaseStalls();
}

// The rows stop at successive points: connecting, waiting for the first header byte, inside the
// headers, and inside the body. Only the last has complete headers, so only there does the open
// succeed.
INSTANTIATE_TEST_SUITE_P(
    Limits, InetTimeOutAcrossRedirectsTest,
    ::testing::Values(
        TimeOutCase{"connect_to_the_next_host", [](LoopbackServer& origin, LoopbackServer&, const UnansweredPort& silent) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img").arg(silent.port()).toLatin1()))); },
            INTERNET_OPTION_CONNECT_TIMEOUT, false},
        TimeOutCase{"connect_after_two_hops", [](LoopbackServer& origin, LoopbackServer& other, const UnansweredPort& silent) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(other.url(QStringLiteral("/next")).toLatin1())));
            other.route("/next", LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img").arg(silent.port()).toLatin1()))); },
            INTERNET_OPTION_CONNECT_TIMEOUT, false},
        TimeOutCase{"no_headers_from_the_next_host", [](LoopbackServer& origin, LoopbackServer& other, const UnansweredPort&) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(other.url(QStringLiteral("/img")).toLatin1())));
            other.route("/img", Reply().stall()); },
            INTERNET_OPTION_RECEIVE_TIMEOUT, false},
        TimeOutCase{"redirect_headers_that_stop", [](LoopbackServer& origin, LoopbackServer&, const UnansweredPort&) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/next")));
            // The Location has arrived, but the blank line after the headers has not, so the
            // redirect may not be followed yet and the wait times out.
            origin.route("/next", Reply().send("HTTP/1.1 302 Found\r\nLocation: /img\r\n").stall()); },
            INTERNET_OPTION_RECEIVE_TIMEOUT, false},
        TimeOutCase{"no_body_from_the_next_host", [](LoopbackServer& origin, LoopbackServer& other, const UnansweredPort&) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(other.url(QStringLiteral("/img")).toLatin1())));
            // Complete headers and 4 of 100 body bytes: the open succeeds and the read is what
            // times out.
            other.route("/img", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome").stall()); },
            INTERNET_OPTION_RECEIVE_TIMEOUT, true}),
    [](const auto& row) { return row.param.name; });

struct LengthCase {
    std::string name;
    QByteArray headers;
    std::optional<QString> value;
};

class InetContentLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The header comes back as text and is not parsed: twelve digits, too many for 32 bits, survive,
// and so does "abc". Blanks around the value are removed and the header's name matches in any
// case.
TEST_P(InetContentLengthTest, ValueAsSent)
{
    const LengthCase& c = GetParam();
    LoopbackServer server;
    // No body follows the headers, so the query has to be answered from the headers alone.
    server.route("/img", Reply().send("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n").stall());
    const auto session = openSession();
    const auto request = openUrl(session, server.url(QStringLiteral("/img")), INTERNET_FLAG_RELOAD);
    ASSERT_TRUE(request);
    EXPECT_EQ(queryInfo(request, HTTP_QUERY_CONTENT_LENGTH), c.value);
    if (!c.value) {
        // Still the error of the query inside queryInfo, as nothing has called in between.
        EXPECT_EQ(InternetGetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
    }
    server.releaseStalls();
}

INSTANTIATE_TEST_SUITE_P(
    Values, InetContentLengthTest,
    ::testing::Values(
        LengthCase{"plain", "Content-Length: 1536\r\n", QStringLiteral("1536")},
        LengthCase{"spaces", "content-length:   77  \r\n", QStringLiteral("77")},
        LengthCase{"twelve_digits", "Content-Length: 123456789012\r\n", QStringLiteral("123456789012")},
        LengthCase{"not_a_number", "Content-Length: abc\r\n", QStringLiteral("abc")},
        LengthCase{"absent", "X-Other: 1\r\n", std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST(InetQueryInfo, ABufferTooSmallFailsAndTellsTheSizeNeeded)
{
    LoopbackServer server;
    server.route("/img", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 1234567890\r\n\r\n").stall());
    const auto session = openSession();
    const auto request = openUrl(session, server.url(QStringLiteral("/img")));
    ASSERT_TRUE(request);
    // Ten units hold the ten digits but not the terminator: 20 bytes given, 22 needed. This
    // catches a size check that forgets the terminator.
    char16_t small[10];
    std::uint32_t length = sizeof small;
    EXPECT_FALSE(HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH, small, &length, nullptr));
    EXPECT_EQ(InternetGetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 22u);
    // The length still holds the 22 reported by the failed call, exactly the size of this buffer,
    // so it is passed on unchanged.
    char16_t fits[11];
    EXPECT_TRUE(HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH, fits, &length, nullptr));
    EXPECT_EQ(length, 20u);
    // Without a length, fromUtf16 reads up to the terminator, so this also shows that one was
    // written.
    EXPECT_EQ(QString::fromUtf16(fits), QStringLiteral("1234567890"));
    server.releaseStalls();
}

// The full request is compared, so the agent given to the session must appear unchanged and no
// header beyond these may be sent.
TEST(InetRequest, SendsAPlainGetWithTheSessionsAgent)
{
    LoopbackServer server;
    server.route("/a/b.jpg", LoopbackServer::ok("x"));
    const auto session = openSession(QStringLiteral("test-agent.bin"));
    const auto request = openUrl(session, server.url(QStringLiteral("/a/b.jpg")), INTERNET_FLAG_RELOAD);
    ASSERT_TRUE(request);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].raw,
              "GET /a/b.jpg HTTP/1.1\r\nHost: " + server.hostAndPort().toLatin1()
                  + "\r\nUser-Agent: test-agent.bin\r\nAccept: */*\r\n\r\n");
}

TEST(InetRequest, SpacesAndNonAsciiInTheLinkArePercentEncoded)
{
    LoopbackServer server;
    // The Cyrillic letter becomes its two UTF-8 bytes, D0 BA, each percent-encoded; the slashes
    // stay as they are.
    server.route("/a%20b/%D0%BA.jpg", LoopbackServer::ok("x"));
    const auto session = openSession();
    const auto request = openUrl(session, server.url(QStringLiteral("/a b/к.jpg")));
    ASSERT_TRUE(request);
    EXPECT_EQ(server.requests().at(0).target, "/a%20b/%D0%BA.jpg");
}

TEST(InetWaiting, TheEventPumpRunsWhileAHostStallsItsHeaders)
{
    LoopbackServer server;
    // The stall comes before the first byte, so the open cannot return until the timer below
    // releases it.
    server.route("/img", Reply().stall().send(LoopbackServer::response(200, "OK", "late")));
    const auto session = openSession();
    bool released = false;
    // The timer can fire only while openUrl is waiting, through the pump that openSession
    // installed. Without that pump the stall would last until a time-out.
    QTimer::singleShot(50, [&] { released = true; server.releaseStalls(); });
    const auto request = openUrl(session, server.url(QStringLiteral("/img")));
    ASSERT_TRUE(request);
    EXPECT_TRUE(released);
    EXPECT_EQ(readBody(request), QByteArray("late"));
}

TEST(InetWaiting, NoDataForTheReceiveTimeOutFailsTheRead)
{
    LoopbackServer server;
    server.route("/img", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").stall());
    const auto session = openSession();
    InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, 200);
    int pumped = 0;
    // Replaces the pump that openSession installed and runs no Qt events, as counting the calls is
    // enough here.
    InternetSetEventPump(session.get(), [&] { ++pumped; });
    const auto request = openUrl(session, server.url(QStringLiteral("/img")));
    ASSERT_TRUE(request);
    // Three of ten bytes have arrived, so the read fails once nothing more comes within the limit.
    EXPECT_FALSE(readBody(request));
    EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_TIMEOUT);
    EXPECT_GT(pumped, 0);
    server.releaseStalls();
}

TEST(InetWaiting, NoHeadersForTheReceiveTimeOutFailsTheOpen)
{
    LoopbackServer server;
    // Not a single byte is sent, so it is the open that fails and not a later read.
    server.route("/img", Reply().stall());
    const auto session = openSession();
    InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, 200);
    EXPECT_FALSE(openUrl(session, server.url(QStringLiteral("/img"))));
    EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_TIMEOUT);
    server.releaseStalls();
}

TEST(InetWaiting, ACancelEndsTheWaitAtOnce)
{
    LoopbackServer server;
    server.route("/img", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").stall());
    const auto session = openSession();
    // Counted from the first read, however long a busy machine takes over the headers.
    bool reading = false;
    int pumped = 0;
    // Counts only after the flag is set, so pumping during the open does not use up the three
    // calls.
    InternetSetEventPump(session.get(), [&] { pumped += reading ? 1 : 0; });
    // Turns true at the third counted pump. The flag also keeps the cancel from ending the open
    // itself.
    InternetSetCancelTest(session.get(), [&] { return reading && pumped >= 3; });
    const auto request = openUrl(session, server.url(QStringLiteral("/img")));
    ASSERT_TRUE(request);
    reading = true;
    EXPECT_FALSE(readBody(request));
    EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    // Exactly three: the cancel is noticed before a fourth pump, so the wait stops without another
    // round.
    EXPECT_EQ(pumped, 3);
    server.releaseStalls();
}

// The bytes a request says it holds are read without a wait; the read after them waits.
// The host sends its headers and ten of twenty body bytes in one piece, then stalls.
TEST(InetWaiting, BytesHeldAreReadWithoutWaiting)
{
    LoopbackServer server;
    server.route("/img", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nabcdefghij").stall());
    const auto session = openSession();
    bool watching = false;
    int waits = 0;
    InternetSetEventPump(session.get(), [&] { waits += watching ? 1 : 0; });
    // While watching, the first wait is cancelled at once, so a read that waits when it need not
    // fails instead of passing slowly.
    InternetSetCancelTest(session.get(), [&] { return watching; });
    const auto request = openUrl(session, server.url(QStringLiteral("/img")));
    ASSERT_TRUE(request);
    char body[10] = {};
    std::uint32_t got = 0;
    // One byte is taken first, so that the count below shows what is left of the ten and not what
    // arrived.
    ASSERT_TRUE(InternetReadFile(request.get(), body, 1, &got));
    std::uint32_t held = 0;
    ASSERT_TRUE(InternetQueryBytesHeld(request.get(), &held));
    EXPECT_EQ(held, 9u);

    watching = true;
    // Asks for exactly the 9 bytes held. They must come in one read, without a pump or a cancel.
    ASSERT_TRUE(InternetReadFile(request.get(), body + 1, 9, &got));
    EXPECT_EQ(QByteArray(body, 10), QByteArray("abcdefghij"));
    EXPECT_EQ(waits, 0);
    ASSERT_TRUE(InternetQueryBytesHeld(request.get(), &held));
    EXPECT_EQ(held, 0u);
    // Nothing is held now and the host is stalled, so this read has to wait: one pump, then the
    // cancel.
    EXPECT_FALSE(InternetReadFile(request.get(), body, 1, &got));
    EXPECT_EQ(InternetGetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(waits, 1);
    server.releaseStalls();

    // A session holds no body, so its handle is of the wrong kind here and is refused like an
    // invalid one.
    EXPECT_FALSE(InternetQueryBytesHeld(session.get(), &held));
    EXPECT_EQ(InternetGetLastError(), ERROR_INVALID_HANDLE);
}

TEST(InetHandles, WrongOrMissingHandlesAreRefused)
{
    const auto session = openSession();
    char buffer[4];
    std::uint32_t got = 0;
    // The handle is valid but belongs to a session, so the call must check the kind of handle and
    // not just that there is one.
    EXPECT_FALSE(InternetReadFile(session.get(), buffer, sizeof buffer, &got));
    EXPECT_EQ(InternetGetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetOpenUrlW(nullptr, QStringLiteral("http://127.0.0.1/"), {}, 0, 0, 0));
    EXPECT_FALSE(InternetCloseHandle(nullptr));
    InternetHandleOwner moved = InternetHandleOwner(InternetOpenW(QString(), INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0));
    // Moving hands over the handle and leaves the source empty, so it is closed once, by the new
    // owner.
    InternetHandleOwner target = std::move(moved);
    EXPECT_FALSE(moved);
    EXPECT_TRUE(target);
}

} // namespace
