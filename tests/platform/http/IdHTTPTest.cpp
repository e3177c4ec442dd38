/*
 * Runs IdHTTP against a LoopbackServer and checks both ends: the bytes the server received and the
 * text or failure the caller got. A test first routes replies on the server, then makes a client
 * and a CurlMulti and calls fetch, which folds a returned text and two kinds of exception into one
 * Outcome. The client keeps its cookies from one Get to the next, so tests that span requests
 * reuse it. The last tests also give CurlMulti callbacks, to run code while it waits and to make
 * it give up.
 */
#include "Failures.h"
#include "IdHTTP.h"
#include "LoopbackServer.h"

#include <QCoreApplication>
#include <QTimer>

#include "TestPrinting.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// How a Get ended. Text also covers a request that was given up and a redirect chain that ran too
// long, since both return an empty text instead of throwing.
enum class Kind { Text, Protocol, Connection };

// GoogleTest finds this by argument-dependent lookup and prints a name instead of a number, so it
// has to stay in the namespace of Kind.
void PrintTo(Kind kind, std::ostream* out)
{
    *out << (kind == Kind::Text ? "text" : kind == Kind::Protocol ? "HttpProtocolError" : "ConnectionError");
}

struct Outcome {
    Kind kind = Kind::Text;
    QString text; // the body, or the failure's message
};

// Turns the two expected exceptions into values, so that a test can compare them and its later
// steps still run. Other exceptions pass through and fail the test.
Outcome fetch(IdHTTP& client, CurlMulti& engine, const QString& url)
{
    try {
        return {Kind::Text, client.Get(engine, IdHTTP::PlainRequest(url))};
    } catch (const HttpProtocolError& failure) {
        return {Kind::Protocol, failure.message()};
    } catch (const ConnectionError& failure) {
        return {Kind::Connection, failure.message()};
    }
}

// The exact request the client must send for `target` to `host`.
QByteArray expectedRequest(const QByteArray& target, const QByteArray& host, const QByteArray& cookie = {})
{
    // Compared byte for byte with what the server received, so the order, spelling and spacing of
    // these lines all count.
    QByteArray request = "GET " + target + " HTTP/1.1\r\n"
        "Host: " + host + "\r\n"
        "Accept: text/html, */*\r\n"
        "Accept-Charset: UTF-8\r\n"
        "Accept-Encoding: UTF-8, identity\r\n"
        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    // An empty cookie leaves the line out altogether, so a client that sent a bare Cookie line
    // would fail the comparison.
    if (!cookie.isEmpty())
        request += "Cookie: " + cookie + "\r\n";
    return request + "\r\n";
}

QByteArray hostOf(const LoopbackServer& server)
{
    return server.hostAndPort().toLatin1();
}

// --- Request bytes -------------------------------------------------------------------------

struct RequestCase {
    const char* name;
    QByteArray target;
};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, AreExactlyTheFixedRequest)
{
    LoopbackServer server;
    server.route("/search", LoopbackServer::ok("page"));
    IdHTTP client;
    CurlMulti engine;
    const Outcome outcome = fetch(client, engine, server.url(QString::fromLatin1(GetParam().target)));
    EXPECT_EQ(outcome.kind, Kind::Text) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, QStringLiteral("page"));
    // ASSERT stops the test here on a wrong count, because requests()[0] would be out of range if
    // no request had arrived.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].raw, expectedRequest(GetParam().target, hostOf(server)));
}

// These are forms a URL library might tidy up: %63%61%74 spells cat and must not be decoded, and
// /a/../b inside the query must not be shortened to /b.
INSTANTIATE_TEST_SUITE_P(Table, RequestBytes, ::testing::Values(
    RequestCase{"ResultsPage",
                "/search?q=%D0%BA%D0%BE%D1%82&um=1&hl=ru&newwindow=1&client=firefox&rls=org.test:ru:official"
                "&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=20&ndsp=20"},
    RequestCase{"EncodedUnreservedCharactersStayEncoded", "/search?q=%63%61%74&start=0"},
    RequestCase{"DotSegmentsAndEncodedSlash", "/search?q=%2F..%2F&x=/a/../b"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Connections, EachPageGoesOverAFreshConnection)
{
    LoopbackServer server;
    LoopbackServer::Reply kept = LoopbackServer::ok("page");
    // Marks the connection as reusable, so that a fresh one per page is the client's own doing.
    kept.keepAlive = true;
    server.route("/search", kept);
    // One client and one engine serve all three pages; new ones for each page would open new
    // connections anyway and prove nothing.
    IdHTTP client;
    CurlMulti engine;
    for (int page = 0; page < 3; ++page) {
        EXPECT_EQ(fetch(client, engine, server.url(QStringLiteral("/search"))).text, QStringLiteral("page"));
    }
    EXPECT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST(Connections, ProxySettingsOfTheEnvironmentAreIgnored)
{
    LoopbackServer server;
    server.route("/search", LoopbackServer::ok("direct"));
    // Nothing listens on this port, so a client that heeded the proxy would fail to connect
    // instead of getting the text.
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(LoopbackServer::closedPort());
    const QByteArray names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const QByteArray& name : names)
        qputenv(name.constData(), proxy);
    // A no_proxy entry could exempt the loopback address and hide a client that does read the
    // proxy variables, so it is taken away during the request.
    const QByteArray noProxy = qgetenv("no_proxy");
    qunsetenv("no_proxy");
    IdHTTP client;
    CurlMulti engine;
    const Outcome outcome = fetch(client, engine, server.url(QStringLiteral("/search")));
    // The environment belongs to the whole process, so the proxy variables must not linger for
    // other tests. As fetch returns both kinds of failure as values, this also runs after a failed
    // request.
    for (const QByteArray& name : names)
        qunsetenv(name.constData());
    if (!noProxy.isEmpty())
        qputenv("no_proxy", noProxy);
    EXPECT_EQ(outcome.kind, Kind::Text) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, QStringLiteral("direct"));
}

// --- Cookies -------------------------------------------------------------------------------

struct CookieCase {
    const char* name;
    QByteArray setCookies;   // header lines of the first response
    bool firstIsRedirect;    // otherwise the second request is the caller's next Get
    // Both names lead to the same server and port, so the host name alone decides whether the
    // cookie is sent.
    bool nextOnOtherHost;    // the next request goes to "localhost" instead of "127.0.0.1"
    QByteArray cookie;       // expected Cookie value on the next request; empty for no Cookie line
};

class Cookies : public ::testing::TestWithParam<CookieCase> {};

TEST_P(Cookies, AreStoredFromEveryResponseAndSentByTheirRules)
{
    const CookieCase& c = GetParam();
    LoopbackServer server;
    const QByteArray host = c.nextOnOtherHost ? "localhost:" + QByteArray::number(server.port()) : hostOf(server);
    const QByteArray next = "http://" + host + "/search?q=%63";
    server.route("/first", c.firstIsRedirect
                               ? LoopbackServer::redirect(next, 302, c.setCookies)
                               : LoopbackServer::Reply().send(LoopbackServer::response(
                                     200, "OK", "first", "Content-Type: text/html\r\n" + c.setCookies)));
    server.route("/search", LoopbackServer::ok("next"));

    IdHTTP client;
    CurlMulti engine;
    Outcome outcome = fetch(client, engine, server.url(QStringLiteral("/first")));
    // After a redirect the client has already asked for /search within the first Get; otherwise
    // the same client has to ask again, with the cookies it now holds.
    if (!c.firstIsRedirect)
        outcome = fetch(client, engine, QString::fromLatin1(next));
    EXPECT_EQ(outcome.text, QStringLiteral("next"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].raw, expectedRequest("/first", hostOf(server)));
    EXPECT_EQ(server.requests()[1].raw, expectedRequest("/search?q=%63", host, c.cookie));
}

// /first lies in the root folder, so a cookie without Path counts for / and goes to /search too.
// In LongerPathFirstThenOlder b leads because /search is longer than /, and a and c follow in the
// order they were stored. Setting a again changes its value but not its place, giving a=3; b=2,
// whereas Max-Age=0 takes it out.
INSTANTIATE_TEST_SUITE_P(Table, Cookies, ::testing::Values(
    CookieCase{"SetOnRedirectSentOnNextHop", "Set-Cookie: a=1\r\n", true, false, "a=1"},
    CookieCase{"SetOnPageSentOnNextGet", "Set-Cookie: a=1; Path=/\r\n", false, false, "a=1"},
    CookieCase{"SeveralInOneResponse", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", true, false, "a=1; b=2"},
    CookieCase{"LongerPathFirstThenOlder",
               "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/search\r\nSet-Cookie: c=3; Path=/\r\n",
               true, false, "b=2; a=1; c=3"},
    CookieCase{"ReplacedCookieKeepsItsPlace", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: a=3\r\n",
               true, false, "a=3; b=2"},
    CookieCase{"PathMismatchNotSent", "Set-Cookie: a=1; Path=/private\r\n", true, false, ""},
    CookieCase{"ForeignDomainRefused", "Set-Cookie: a=1; Domain=example.com\r\n", true, false, ""},
    CookieCase{"OtherHostNotSent", "Set-Cookie: a=1\r\n", true, true, ""},
    CookieCase{"ExpiredRemoved", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: a=1; Max-Age=0\r\n",
               true, false, "b=2"},
    CookieCase{"SecureNotSentOverHttp", "Set-Cookie: a=1; Secure\r\nSet-Cookie: b=2\r\n", true, false, "b=2"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Redirects -----------------------------------------------------------------------------

struct RedirectCase {
    const char* name;
    int hops;
    int status;
    QString text;      // the final text
    int requests;      // how many requests reach the server
};

class Redirects : public ::testing::TestWithParam<RedirectCase> {};

// The limit shows in the request count: 14 redirects take 15 requests, and a chain of 15 also
// stops at 15 requests, with the last redirect unfollowed and an empty text instead of a failure.
TEST_P(Redirects, AreFollowedUpTo14Times)
{
    const RedirectCase& c = GetParam();
    LoopbackServer server;
    // Runs to hops inclusive, because the final page needs a route as well; with hops at 0 it is
    // the sole route.
    for (int hop = 0; hop <= c.hops; ++hop) {
        const QByteArray path = "/chain/r" + QByteArray::number(hop);
        // From r0 the Location is the full URL of r1, from r1 it is /chain/r2, and from r2 it is
        // just r3, which resolves against /chain/.
        const QByteArray next = QByteArray::number(hop + 1);
        // Absolute, absolute-path and relative Locations in turn.
        const QByteArray location = hop % 3 == 0 ? QByteArray(server.url(QStringLiteral("/chain/r")).toLatin1() + next)
            : hop % 3 == 1                       ? QByteArray("/chain/r" + next)
                                                 : QByteArray("r" + next);
        server.route(path, hop < c.hops ? LoopbackServer::redirect(location, c.status)
                                        : LoopbackServer::ok("final"));
    }
    IdHTTP client;
    CurlMulti engine;
    const Outcome outcome = fetch(client, engine, server.url(QStringLiteral("/chain/r0")));
    EXPECT_EQ(outcome.kind, Kind::Text) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, c.text);
    ASSERT_EQ(server.requestCount(), c.requests);
    for (int i = 0; i < c.requests; ++i)
        EXPECT_EQ(server.requests()[static_cast<std::size_t>(i)].target, "/chain/r" + QByteArray::number(i));
}

INSTANTIATE_TEST_SUITE_P(Table, Redirects, ::testing::Values(
    RedirectCase{"None", 0, 302, QStringLiteral("final"), 1},
    RedirectCase{"One302", 1, 302, QStringLiteral("final"), 2},
    RedirectCase{"One301", 1, 301, QStringLiteral("final"), 2},
    RedirectCase{"One303", 1, 303, QStringLiteral("final"), 2},
    RedirectCase{"One307", 1, 307, QStringLiteral("final"), 2},
    RedirectCase{"Fourteen", 14, 302, QStringLiteral("final"), 15},
    RedirectCase{"FifteenEndEmpty", 15, 302, QString(), 15}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Framing and charsets ------------------------------------------------------------------

struct BodyCase {
    const char* name;
    LoopbackServer::Reply reply;
    QString text;
};

class Bodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, AreReadWholeAndDecodedByCharset)
{
    LoopbackServer server;
    server.route("/page", GetParam().reply);
    IdHTTP client;
    CurlMulti engine;
    const Outcome outcome = fetch(client, engine, server.url(QStringLiteral("/page")));
    EXPECT_EQ(outcome.kind, Kind::Text) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, GetParam().text);
}

// An empty content type leaves the header out instead of sending it blank, which
// NoContentTypeIsLatin1 relies on.
LoopbackServer::Reply typed(const QByteArray& contentType, const QByteArray& body)
{
    return LoopbackServer::Reply().send(
        LoopbackServer::response(200, "OK", body, contentType.isEmpty() ? QByteArray() : "Content-Type: " + contentType + "\r\n"));
}

// Two chunks of 5 and 6 bytes, the second starting with a space, then the zero chunk that ends the
// body; joined they give hello world.
const QByteArray kChunked = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
// The length is given because the bytes include zeros: without it the array would end before the
// first zero and hold just three bytes.
const QByteArray kGzipBytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

// The end of a body is found by the declared length, so junk after hello is dropped, by the zero
// chunk, or by the close when neither is given. ChunkedDripped delivers the bytes of Chunked in
// another way and expects the same text. A 100 response is passed over for the one that follows,
// and a compressed body is handed on as it came.
INSTANTIATE_TEST_SUITE_P(Framing, Bodies, ::testing::Values(
    BodyCase{"ContentLength", LoopbackServer::ok("hello world"), QStringLiteral("hello world")},
    BodyCase{"ContentLengthIgnoresExtraBytes",
             LoopbackServer::Reply().send(LoopbackServer::response(200, "OK", "hello", "Content-Type: text/html\r\n") + "junk"),
             QStringLiteral("hello")},
    BodyCase{"Chunked", LoopbackServer::Reply().send(kChunked), QStringLiteral("hello world")},
    BodyCase{"ChunkedDripped", LoopbackServer::Reply().drip(kChunked, 7, 5), QStringLiteral("hello world")},
    BodyCase{"CloseDelimited",
             LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nuntil ").pause(20)
                 .send("the close").close(),
             QStringLiteral("until the close")},
    BodyCase{"Http10CloseDelimited", LoopbackServer::Reply().send("HTTP/1.0 200 OK\r\n\r\nold style"),
             QStringLiteral("old style")},
    BodyCase{"InterimResponseSkipped",
             LoopbackServer::Reply().send("HTTP/1.1 100 Continue\r\n\r\n" +
                                          LoopbackServer::response(200, "OK", "after", "Content-Type: text/html\r\n")),
             QStringLiteral("after")},
    BodyCase{"NeverDecompressed",
             LoopbackServer::Reply().send(LoopbackServer::response(
                 200, "OK", kGzipBytes, "Content-Type: text/html\r\nContent-Encoding: gzip\r\n")),
             QString::fromLatin1(kGzipBytes)},
    BodyCase{"EmptyBody", LoopbackServer::ok(""), QString()},
    BodyCase{"NoContentStatus", LoopbackServer::Reply().send("HTTP/1.1 204 No Content\r\n\r\n"), QString()}),
    [](const auto& row) { return std::string(row.param.name); });

// The bytes ea ee f2 are кот in windows-1251 and êîò in Latin-1, which makes the chosen charset
// visible. Byte 80 must become U+0080, which tells Latin-1 from windows-1252, where it is the euro
// sign. Locale would depend on the machine's settings, so it counts as unknown, and a charset
// named inside the page has no effect.
INSTANTIATE_TEST_SUITE_P(Charsets, Bodies, ::testing::Values(
    BodyCase{"Utf8", typed("text/html; charset=utf-8", "\xd0\xba\xd0\xbe\xd1\x82"), QStringLiteral(u"кот")},
    BodyCase{"Utf8UpperCase", typed("text/html; charset=UTF-8", "\xd0\xba\xd0\xbe\xd1\x82"), QStringLiteral(u"кот")},
    BodyCase{"Windows1251", typed("text/html; charset=windows-1251", "\xea\xee\xf2"), QStringLiteral(u"кот")},
    BodyCase{"Windows1251MixedCase", typed("text/html; Charset=Windows-1251", "\xea\xee\xf2"), QStringLiteral(u"кот")},
    BodyCase{"Koi8r", typed("text/html; charset=koi8-r", "\xcb\xcf\xd4"), QStringLiteral(u"кот")},
    BodyCase{"Koi8rQuotedUpperCase", typed("text/html; charset=\"KOI8-R\"", "\xcb\xcf\xd4"), QStringLiteral(u"кот")},
    BodyCase{"NoCharsetIsLatin1", typed("text/html", "\xea\xee\xf2"), QStringLiteral(u"êîò")},
    BodyCase{"NoContentTypeIsLatin1", typed("", "\xea\xee\xf2"), QStringLiteral(u"êîò")},
    BodyCase{"UnknownCharsetIsLatin1", typed("text/html; charset=x-no-such-42", "\xea\xee\xf2\x80"),
             QStringLiteral(u"êîò\u0080")},
    BodyCase{"MachineCodePageNameIsUnknown", typed("text/html; charset=Locale", "\xea\xee\xf2"), QStringLiteral(u"êîò")},
    BodyCase{"MetaTagNotConsulted",
             typed("text/html", "<meta charset=\"windows-1251\">\xea"), QStringLiteral(u"<meta charset=\"windows-1251\">ê")}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Failures ------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    LoopbackServer::Reply reply;                  // the answer to "/page"
    std::function<QString(const LoopbackServer&)> url; // the URL asked; "/page" on the server when empty
    Kind kind;
    QString message;  // the whole message, or a part of it when `exact` is false
    bool exact;
    int requests;     // how many requests reach the server
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, EndTheRequestWithAClearMessage)
{
    const FailureCase& c = GetParam();
    LoopbackServer server;
    server.route("/page", c.reply);
    IdHTTP client;
    CurlMulti engine;
    // An empty std::function converts to false, so rows with {} ask for /page on the server.
    const Outcome outcome = fetch(client, engine, c.url ? c.url(server) : server.url(QStringLiteral("/page")));
    EXPECT_EQ(outcome.kind, c.kind) << outcome.text.toStdString();
    // Without exact, case is ignored too, and a QString() message is contained in any text, so
    // rows with it check just the kind and the request count.
    if (c.exact)
        EXPECT_EQ(outcome.text, c.message);
    else
        EXPECT_TRUE(outcome.text.contains(c.message, Qt::CaseInsensitive)) << outcome.text.toStdString();
    EXPECT_EQ(server.requestCount(), c.requests);
}

// Takes the server to fit FailureCase::url but ignores it, as the address must be one where
// nothing listens.
QString onClosedPort(const LoopbackServer&)
{
    return QStringLiteral("http://127.0.0.1:%1/page").arg(LoopbackServer::closedPort());
}

// Connection is the kind for a host that cannot be found or reached; once connected, a reply that
// breaks off is Protocol, even when no byte came. A body of 5 bytes out of a declared 100 is a
// failure, not a short text. Unsupported schemes fail before a request is sent, hence 0 requests,
// or 1 when a redirect led there. Names under .invalid are reserved never to resolve, so
// UnknownHost needs no particular network.
INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::Values(
    FailureCase{"NotFound", LoopbackServer::notFound(), {}, Kind::Protocol, QStringLiteral("HTTP/1.1 404 Not Found"), true, 1},
    FailureCase{"ServerErrorHttp10",
                LoopbackServer::Reply().send(LoopbackServer::response(500, "Internal Server Error", "x", {}, "HTTP/1.0")),
                {}, Kind::Protocol, QStringLiteral("HTTP/1.0 500 Internal Server Error"), true, 1},
    FailureCase{"RedirectWithoutLocation",
                LoopbackServer::Reply().send("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"),
                {}, Kind::Protocol, QStringLiteral("HTTP/1.1 302 Found"), true, 1},
    FailureCase{"NotModifiedEvenWithLocation",
                LoopbackServer::Reply().send("HTTP/1.1 304 Not Modified\r\nLocation: /other\r\n\r\n"),
                {}, Kind::Protocol, QStringLiteral("HTTP/1.1 304 Not Modified"), true, 1},
    FailureCase{"ClosedMidHeaders",
                LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n").close(),
                {}, Kind::Protocol, QStringLiteral("before the response headers were complete"), false, 1},
    FailureCase{"ClosedMidHeaderLine",
                LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nContent-Ty").close(),
                {}, Kind::Protocol, QStringLiteral("before the response headers were complete"), false, 1},
    FailureCase{"ClosedBeforeAnything", LoopbackServer::Reply().close(),
                {}, Kind::Protocol, QStringLiteral("Empty reply"), false, 1},
    FailureCase{"ResetMidHeaders", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").reset(),
                {}, Kind::Protocol, QString(), false, 1},
    FailureCase{"BodyShorterThanContentLength",
                LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort").close(),
                {}, Kind::Protocol, QString(), false, 1},
    FailureCase{"Https", LoopbackServer::ok("never"),
                [](const LoopbackServer& s) { return QStringLiteral("https://%1/page").arg(s.hostAndPort()); },
                Kind::Protocol, QStringLiteral("https is not supported"), false, 0},
    FailureCase{"RedirectToHttps", LoopbackServer::redirect("https://127.0.0.1/secure"),
                {}, Kind::Protocol, QStringLiteral("https is not supported"), false, 1},
    FailureCase{"OtherScheme", LoopbackServer::ok("never"),
                [](const LoopbackServer&) { return QStringLiteral("ftp://127.0.0.1/page"); },
                Kind::Protocol, QStringLiteral("scheme is not supported"), false, 0},
    FailureCase{"RefusedConnection", LoopbackServer::ok("never"), onClosedPort, Kind::Connection, QString(), false, 0},
    FailureCase{"UnknownHost", LoopbackServer::ok("never"),
                [](const LoopbackServer&) { return QStringLiteral("http://no-such-host.invalid/page"); },
                Kind::Connection, QStringLiteral("no-such-host.invalid"), false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The exception of the first Get must not cost the client the cookie that came with the 404. The
// cookie has no Path, so coming from /page it counts for / and goes along to /next.
TEST(FailuresTest, StillStoreTheCookiesOfTheResponse)
{
    LoopbackServer server;
    server.route("/page", LoopbackServer::Reply().send(
                              LoopbackServer::response(404, "Not Found", "", "Set-Cookie: seen=1\r\n")));
    server.route("/next", LoopbackServer::ok("next"));
    IdHTTP client;
    CurlMulti engine;
    EXPECT_EQ(fetch(client, engine, server.url(QStringLiteral("/page"))).kind, Kind::Protocol);
    EXPECT_EQ(fetch(client, engine, server.url(QStringLiteral("/next"))).text, QStringLiteral("next"));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].raw, expectedRequest("/next", hostOf(server), "seen=1"));
}

// --- Waiting -------------------------------------------------------------------------------

TEST(Waiting, TheWindowsEventsAreProcessedDuringASlowResponse)
{
    LoopbackServer server;
    // No Content-Length is declared, so the body ends at the close, and the letters arrive spread
    // out, leaving the client to wait in between.
    server.route("/page", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")
                              .drip("slowly", 1, 40).close());
    IdHTTP client;
    int pumps = 0;
    // The first callback runs while the engine waits and is where events get processed; the
    // second, left empty here, could make it give up.
    CurlMulti engine({[&] {
        ++pumps;
        QCoreApplication::processEvents();
    }, {}});
    bool timerFired = false;
    // A zero timer fires the next time events are processed, not at this call, so it is still
    // pending when the request starts.
    QTimer::singleShot(0, [&] { timerFired = true; });
    const Outcome outcome = fetch(client, engine, server.url(QStringLiteral("/page")));
    // The timer can only have fired inside the pump: nothing else ran the event loop.
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(outcome.text, QStringLiteral("slowly"));
    EXPECT_GE(pumps, 5);
}

struct CancelCase {
    const char* name;
    LoopbackServer::Reply reply;
};

class Cancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(Cancel, AbandonsAStalledRequestWithAnEmptyText)
{
    LoopbackServer server;
    server.route("/page", GetParam().reply);
    server.route("/after", LoopbackServer::ok("after"));
    IdHTTP client;
    // This counter and giveUp are captured by reference, so both have to be declared before the
    // engine and outlive its use.
    int pumps = 0;
    bool giveUp = true;
    // Give up once the request has reached the server and the client has waited a while.
    CurlMulti engine({[&] { ++pumps; }, [&] { return giveUp && server.requestCount() >= 1 && pumps >= 20; }});
    const Outcome outcome = fetch(client, engine, server.url(QStringLiteral("/page")));
    EXPECT_EQ(outcome.kind, Kind::Text) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.isEmpty());
    // isEmpty alone would also accept an empty text that is not null; a request given up has to
    // return a null QString.
    EXPECT_TRUE(outcome.text.isNull());
    // Lets the stalled reply go on, so that it does not hold up the server during the next
    // request.
    server.releaseStalls();

    // By now requestCount and pumps are both past their limits, so without this the next request
    // would be given up as well. That request shows that the client and engine still work after
    // giving up.
    giveUp = false;
    EXPECT_EQ(fetch(client, engine, server.url(QStringLiteral("/after"))).text, QStringLiteral("after"));
}

// One stall at each stage of a response: before the status line, among the headers, and after 4 of
// 100 declared body bytes. In the last case the 4 bytes already sent must not come back as text.
INSTANTIATE_TEST_SUITE_P(Table, Cancel, ::testing::Values(
    CancelCase{"BeforeAnyByte", LoopbackServer::Reply().stall()},
    CancelCase{"InTheHeaders", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall()},
    CancelCase{"InTheBody",
               LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart").stall()}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
