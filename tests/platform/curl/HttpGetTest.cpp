// One GET over a bare engine, as pages and images use it: framing, redirects by their rules,
// time-outs, cancel, the request's bytes, and callbacks that never let a failure escape.
#include "CurlMulti.h"
#include "Failures.h"
#include "HttpGet.h"
#include "LoopbackServer.h"
#include "TestCertificateAuthority.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Reply = LoopbackServer::Reply;
using Phase = HttpGet::Phase;

// What became of one GET driven to its end on an engine of its own.
struct Fetched {
    Phase phase = Phase::HopWaiting;
    GetFailure failure = GetFailure::None;
    QString failureText;
    QByteArray statusLine;
    QByteArray contentLength;   // as sent; empty when absent
    bool lengthGiven = false;
    QByteArray body;
    bool tooManyRedirects = false;
    bool cancelled = false;     // the engine's cancel test ended the wait
    bool curlReason = false;
};

struct Options {
    GetSettings settings;
    bool readBody = true;
    CurlWaiting waiting;
    EngineSetup setup;   // the system's clock and authorities unless a test hands its own
    // Sees the GET at every turn of the window, after the pump.
    std::function<void(const HttpGet&)> onTurn;
};

Fetched fetch(const QString& url, Options options = {})
{
    if (!options.waiting.pump)
        options.waiting.pump = [] { QCoreApplication::processEvents(); };
    const HttpGet* watched = nullptr;
    if (options.onTurn) {
        options.waiting.pump = [&watched, pump = options.waiting.pump, onTurn = options.onTurn] {
            pump();
            if (watched)
                onTurn(*watched);
        };
    }
    CurlMulti engine(options.waiting, options.setup);
    Fetched fetched;
    HttpGet get(engine, options.settings, url, [&options](const ResponseHead&) { return options.readBody; },
                [&fetched](const char* data, std::size_t size) {
                    fetched.body.append(data, static_cast<qsizetype>(size));
                    return BodyTake::Taken;
                });
    watched = &get;
    const CurlMulti::End end = engine.run([&get] { return get.settled(); }, [&get] {
        if (get.phase() == Phase::HopWaiting)
            get.startHop();
    });
    fetched.cancelled = end == CurlMulti::End::Cancelled;
    get.cancel();
    fetched.phase = get.phase();
    fetched.failure = get.failure();
    fetched.failureText = get.failureText();
    fetched.curlReason = get.curlReason();
    fetched.statusLine = get.head().statusLine();
    fetched.contentLength = get.head().first("Content-Length", &fetched.lengthGiven);
    fetched.tooManyRedirects = get.tooManyRedirects();
    return fetched;
}

Options agent(const QByteArray& name, bool readBody = true)
{
    Options options;
    options.settings.agent = name;
    options.readBody = readBody;
    return options;
}

// The engine's clock, moved by the test alone: no test waits real time for a limit.
class SteppedClock {
public:
    SteppedClock() = default;
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;

    TickSource source() const { return TickSource([this] { return now; }); }

    std::uint32_t now = 0;
};

QByteArray okHead(const QByteArray& extra) { return "HTTP/1.1 200 OK\r\n" + extra + "\r\n"; }

QByteArray bigBody()
{
    QByteArray body;
    for (int i = 0; body.size() < 1'000'000; ++i)
        body += QByteArray::number(i) + ',';
    return body;
}

// Bodies -------------------------------------------------------------------------------------
// Ported from the rows of the Internet functions' body table: the final response's status line
// and the body read whole, or a failure where the body cannot be trusted.

struct BodyCase {
    std::string name;
    Reply reply;
    QByteArray statusLine;          // of the final response
    std::optional<QByteArray> body; // nullopt: the GET fails
};

class Bodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, FinalResponseAndItsWholeBody)
{
    const BodyCase& c = GetParam();
    LoopbackServer server;
    server.route("/img", c.reply);
    server.route("/hop1", LoopbackServer::redirect("/hop2", 301));
    server.route("/hop2", LoopbackServer::redirect(server.url(QStringLiteral("/img")).toLatin1()));
    const QString path = c.name == "redirect_chain" ? QStringLiteral("/hop1") : QStringLiteral("/img");
    const Fetched fetched = fetch(server.url(path));
    EXPECT_EQ(fetched.statusLine, c.statusLine);
    if (c.body) {
        EXPECT_EQ(fetched.phase, Phase::Complete) << fetched.failureText.toStdString();
        EXPECT_EQ(fetched.body, *c.body);
    } else {
        EXPECT_EQ(fetched.phase, Phase::Failed);
    }
    server.releaseStalls();
}

INSTANTIATE_TEST_SUITE_P(
    Responses, Bodies,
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
        BodyCase{"unaligned_pieces", Reply().send(okHead("Content-Length: 2000\r\n")).drip(QByteArray(2000, 'u'), 37, 1),
                 "HTTP/1.1 200 OK", QByteArray(2000, 'u')},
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

// The size probe reads the headers only and frames the body itself, so that a length that is no
// number still reaches whoever reads the headers.
struct LengthCase {
    std::string name;
    QByteArray headers;
    std::optional<QByteArray> value;
};

class ProbeLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ProbeLength, ReachesTheHeadersAsSent)
{
    const LengthCase& c = GetParam();
    LoopbackServer server;
    server.route("/img", Reply().send(okHead(c.headers)).stall());
    Options options = agent("GetUrlSize", false);
    options.settings.ownFraming = true;
    const Fetched fetched = fetch(server.url(QStringLiteral("/img")), options);
    EXPECT_EQ(fetched.phase, Phase::HeadersIn);
    EXPECT_EQ(fetched.lengthGiven, c.value.has_value());
    EXPECT_EQ(fetched.contentLength, c.value.value_or(QByteArray()));
    EXPECT_TRUE(fetched.body.isEmpty()) << "the body is never read";
    server.releaseStalls();
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProbeLength,
    ::testing::Values(
        LengthCase{"plain", "Content-Length: 1536\r\n", QByteArray("1536")},
        LengthCase{"spaces", "content-length:   77  \r\n", QByteArray("77")},
        LengthCase{"twelve_digits", "Content-Length: 123456789012\r\n", QByteArray("123456789012")},
        LengthCase{"not_a_number", "Content-Length: abc\r\n", QByteArray("abc")},
        LengthCase{"absent", "X-Other: 1\r\n", std::nullopt}),
    [](const auto& row) { return row.param.name; });

// Failures before any response -----------------------------------------------------------------

struct OpenFailureCase {
    std::string name;
    std::optional<Reply> reply;     // nullopt: nothing listens
    GetFailure failure;
};

class NoResponse : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(NoResponse, FailsWithItsReason)
{
    const OpenFailureCase& c = GetParam();
    LoopbackServer server;
    const std::uint16_t closed = LoopbackServer::closedPort();
    QString url = QStringLiteral("http://127.0.0.1:%1/img").arg(closed);
    if (c.reply) {
        server.route("/img", *c.reply);
        url = server.url(QStringLiteral("/img"));
    }
    if (c.name == "other_scheme")
        url = QStringLiteral("ftp://127.0.0.1/img");
    const Fetched fetched = fetch(url);
    EXPECT_EQ(fetched.phase, Phase::Failed);
    EXPECT_EQ(fetched.failure, c.failure) << fetched.failureText.toStdString();
    // libcurl's own words name what failed; its general text for the code would not.
    if (c.name == "unreachable") {
        EXPECT_TRUE(fetched.failureText.contains(QString::number(closed))) << fetched.failureText.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, NoResponse,
    ::testing::Values(
        OpenFailureCase{"unreachable", std::nullopt, GetFailure::CannotConnect},
        OpenFailureCase{"headers_cut", Reply().send("HTTP/1.1 200 OK\r\nContent-Ty").close(), GetFailure::InvalidResponse},
        OpenFailureCase{"nothing", Reply().close(), GetFailure::ConnectionReset},
        OpenFailureCase{"other_scheme", std::nullopt, GetFailure::UnrecognizedScheme}),
    [](const auto& row) { return row.param.name; });

TEST(NoResponse, ANameThatIsNoUrlFailsWithoutARequest)
{
    const Fetched fetched = fetch(QStringLiteral("no url at all"));
    EXPECT_EQ(fetched.failure, GetFailure::UnrecognizedScheme);
}

// Redirects ---------------------------------------------------------------------------------
// Ported from the Internet functions' redirect table: the probe (headers only) and the download
// (the body read) both end on the final response, whatever the redirect's body looks like and
// however long its connection stays.

struct Hosts {
    Hosts()
    {
        for (LoopbackServer* host : {&origin, &other, &secure, &untrusted})
            host->route("/img", LoopbackServer::ok("moved here", "image/jpeg"));
    }
    ~Hosts()
    {
        for (LoopbackServer* host : {&origin, &other, &secure, &untrusted})
            host->releaseStalls();
    }
    Hosts(const Hosts&) = delete;
    Hosts& operator=(const Hosts&) = delete;

    QByteArray imageOn(const LoopbackServer& host) const { return host.url(QStringLiteral("/img")).toLatin1(); }

    LoopbackServer origin;                                            // where the link points
    LoopbackServer other;
    LoopbackServer secure{TestCertificateAuthority::trusted()};
    LoopbackServer untrusted{TestCertificateAuthority::untrusted()};
};

struct RedirectCase {
    std::string name;
    std::function<void(Hosts&)> arrange;          // routes the link, /moved on the origin
    LoopbackServer Hosts::*finalHost = nullptr;   // whose /img ends the chain; nullptr: it fails
    GetFailure failure = GetFailure::None;        // when it fails
};

void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

class ImageRedirects : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(ImageRedirects, AreFollowedAtOnceToTheFinalResponse)
{
    const RedirectCase& c = GetParam();
    Hosts hosts;
    c.arrange(hosts);
    for (const bool readBody : {false, true}) {
        SCOPED_TRACE(readBody ? "download" : "probe");
        Options options = agent("Agent", readBody);
        options.setup.caFile = TestCertificateAuthority::trusted().caFile();
        options.settings.ownFraming = !readBody;
        // Only a wait on a redirect's connection would come near this.
        options.settings.stallLimit = std::chrono::seconds(20);
        const Fetched fetched = fetch(hosts.origin.url(QStringLiteral("/moved")), options);
        if (!c.finalHost) {
            EXPECT_EQ(fetched.phase, Phase::Failed);
            EXPECT_EQ(fetched.failure, c.failure) << fetched.failureText.toStdString();
            continue;
        }
        EXPECT_EQ(fetched.phase, readBody ? Phase::Complete : Phase::HeadersIn) << fetched.failureText.toStdString();
        EXPECT_EQ(fetched.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(fetched.contentLength, "10");
        EXPECT_EQ(fetched.body, readBody ? QByteArray("moved here") : QByteArray());
    }
    if (c.finalHost) {
        const LoopbackServer& host = hosts.*c.finalHost;
        const std::vector<LoopbackServer::Request> seen = host.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().raw, "GET /img HTTP/1.1\r\nHost: " + host.hostAndPort().toLatin1()
                                       + "\r\nUser-Agent: Agent\r\nAccept: */*\r\n\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ImageRedirects,
    ::testing::Values(
        RedirectCase{"empty_body_kept_alive", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/img"))); }, &Hosts::origin},
        RedirectCase{"small_body_kept_alive", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::nginxRedirect("/img", 301)); }, &Hosts::origin},
        RedirectCase{"chunked_body_kept_alive", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(Reply().send(
                "HTTP/1.1 302 Found\r\nLocation: /img\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nmoved, \r\n3\r\nsee\r\n0\r\n\r\n"))); },
            &Hosts::origin},
        RedirectCase{"body_ended_by_close", [](Hosts& h) {
            h.origin.route("/moved", Reply().send("HTTP/1.1 302 Found\r\nLocation: /img\r\n\r\nmoved, see there").close()); },
            &Hosts::origin},
        RedirectCase{"body_that_never_ends", [](Hosts& h) {
            h.origin.route("/moved", Reply().send("HTTP/1.1 307 Temporary Redirect\r\nLocation: /img\r\nContent-Length: 5000\r\n\r\nmov").stall()); },
            &Hosts::origin},
        RedirectCase{"see_other", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/img", 303))); }, &Hosts::origin},
        RedirectCase{"permanent_308", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/img", 308))); }, &Hosts::origin},
        RedirectCase{"relative_location", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("a/b/../../img#top"))); }, &Hosts::origin},
        RedirectCase{"location_with_a_space", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/my img")));
            h.origin.route("/my%20img", LoopbackServer::keptAlive(LoopbackServer::redirect("/img"))); }, &Hosts::origin},
        RedirectCase{"host_to_host", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(h.imageOn(h.other)))); }, &Hosts::other},
        RedirectCase{"http_to_https", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::nginxRedirect(h.imageOn(h.secure), 301)); }, &Hosts::secure},
        RedirectCase{"chain_of_three_hosts", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(h.other.url(QStringLiteral("/next")).toLatin1())));
            h.other.route("/next", LoopbackServer::nginxRedirect(h.secure.url(QStringLiteral("/last")).toLatin1(), 302));
            h.secure.route("/last", LoopbackServer::keptAlive(LoopbackServer::redirect("/img", 307))); }, &Hosts::secure},
        RedirectCase{"https_not_trusted", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(h.imageOn(h.untrusted)))); },
            nullptr, GetFailure::UntrustedCertificate},
        RedirectCase{"loop", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/again")));
            h.origin.route("/again", LoopbackServer::keptAlive(LoopbackServer::redirect("/moved"))); },
            nullptr, GetFailure::RedirectFailed},
        RedirectCase{"endless_chain", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::Handler([](const LoopbackServer::Request& r) {
                return LoopbackServer::keptAlive(LoopbackServer::redirect(r.target + (r.target.contains('?') ? "x" : "?x"))); })); },
            nullptr, GetFailure::RedirectFailed},
        RedirectCase{"refused", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img").arg(LoopbackServer::closedPort()).toLatin1()))); },
            nullptr, GetFailure::CannotConnect},
        RedirectCase{"other_scheme", [](Hosts& h) {
            h.origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("ftp://127.0.0.1/img"))); },
            nullptr, GetFailure::UnrecognizedScheme}),
    [](const auto& row) { return row.param.name; });

struct HopLimitCase {
    const char* name;
    RedirectRules rules;
    int hops;            // redirects before the final page
    int requests;        // that reach the server
    Phase phase;
    bool tooManyRedirects;
};

class HopLimits : public ::testing::TestWithParam<HopLimitCase> {};

// The two policies of one follower: images fail past 20 hops; a results page ends quietly on the
// 15th redirect, with that redirect as its answer.
TEST_P(HopLimits, CountEveryHop)
{
    const HopLimitCase& c = GetParam();
    LoopbackServer server;
    server.route("/hop", LoopbackServer::Handler([hops = c.hops](const LoopbackServer::Request& r) {
        const int n = r.target.mid(r.target.indexOf('=') + 1).toInt();
        return n < hops ? LoopbackServer::keptAlive(LoopbackServer::redirect("/hop?n=" + QByteArray::number(n + 1)))
                        : LoopbackServer::ok("end");
    }));
    Options options;
    options.settings.redirects = c.rules;
    const Fetched fetched = fetch(server.url(QStringLiteral("/hop?n=0")), options);
    EXPECT_EQ(fetched.phase, c.phase) << fetched.failureText.toStdString();
    EXPECT_EQ(fetched.tooManyRedirects, c.tooManyRedirects);
    EXPECT_EQ(server.requestCount(), c.requests);
    if (c.tooManyRedirects) {
        EXPECT_EQ(fetched.statusLine, "HTTP/1.1 302 Found");
        EXPECT_TRUE(fetched.body.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HopLimits,
    ::testing::Values(
        HopLimitCase{"images_twenty", RedirectRules::Images(), 20, 21, Phase::Complete, false},
        HopLimitCase{"images_twenty_one", RedirectRules::Images(), 21, 21, Phase::Failed, false},
        HopLimitCase{"pages_fourteen", RedirectRules::ResultsPages(), 14, 15, Phase::Complete, false},
        HopLimitCase{"pages_fifteen", RedirectRules::ResultsPages(), 15, 15, Phase::Complete, true}),
    [](const auto& row) { return std::string(row.param.name); });

// A redirect whose status or Location does not send the client on is the final response.
TEST(ImageRedirectRules, NotFollowedWithoutALocationOrForNotModifiedOr300)
{
    LoopbackServer server;
    server.route("/no-location", Reply().send("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"));
    server.route("/not-modified", Reply().send("HTTP/1.1 304 Not Modified\r\nLocation: /img\r\n\r\n").stall());
    server.route("/choices", LoopbackServer::redirect("/img", 300));
    for (const auto& [path, status] : {std::pair{QStringLiteral("/no-location"), QByteArray("HTTP/1.1 302 Found")},
                                       std::pair{QStringLiteral("/not-modified"), QByteArray("HTTP/1.1 304 Not Modified")},
                                       std::pair{QStringLiteral("/choices"), QByteArray("HTTP/1.1 300 ")}}) {
        const Fetched fetched = fetch(server.url(path));
        EXPECT_EQ(fetched.phase, Phase::Complete) << fetched.failureText.toStdString();
        EXPECT_TRUE(fetched.statusLine.startsWith(status)) << fetched.statusLine.toStdString();
    }
    EXPECT_EQ(server.requestCount(), 3);
    server.releaseStalls();
}

// Time-outs ---------------------------------------------------------------------------------

struct TimeOutCase {
    std::string name;
    std::function<void(LoopbackServer& origin, LoopbackServer& other, const UnansweredPort& silent)> arrange;
    bool connectLimit;       // the connect time-out is set small, else the stall limit
    bool headersIn;          // the headers arrive and the body is what times out
    // The address of the hop that meets the silence.
    std::function<QString(const LoopbackServer& origin, const LoopbackServer& other, const UnansweredPort& silent)> lastHop;
};

QString silentImage(const UnansweredPort& silent) { return QStringLiteral("http://127.0.0.1:%1/img").arg(silent.port()); }

void PrintTo(const TimeOutCase& c, std::ostream* out) { *out << c.name; }

class TimeOuts : public ::testing::TestWithParam<TimeOutCase> {};

// Each hop of a chain has the time-outs of the first, on the run's clock: it stands still until the
// last hop is on the wire (with its headers in, where the body times out), then moves 2.5 s a turn.
// libcurl's own connect limit is a second of real time past ten, so only our clock ends a row.
TEST_P(TimeOuts, EndTheGetOnTheLaterHop)
{
    const TimeOutCase& c = GetParam();
    LoopbackServer origin;
    LoopbackServer other;
    const UnansweredPort silent;
    c.arrange(origin, other, silent);
    constexpr std::chrono::milliseconds limit(10000);
    constexpr std::uint32_t step = 2500;
    SteppedClock clock;
    std::optional<std::uint32_t> silenceFrom;
    Options options;
    options.setup.clock = clock.source();
    if (c.connectLimit)
        options.settings.connectTimeout = limit;
    else
        options.settings.stallLimit = limit;
    const QByteArray lastHop = c.lastHop(origin, other, silent).toLatin1();
    options.onTurn = [&](const HttpGet& get) {
        if (!silenceFrom && get.phase() == Phase::Running && get.hopUrl() == lastHop && (!c.headersIn || get.head().complete()))
            silenceFrom = clock.now;
        if (silenceFrom)
            clock.now += step;
    };
    options.waiting.cancelled = [&] { return silenceFrom && clock.now - *silenceFrom > 20 * limit.count(); };
    const Fetched fetched = fetch(origin.url(QStringLiteral("/moved")), options);
    EXPECT_EQ(fetched.phase, Phase::Failed);
    EXPECT_EQ(fetched.failure, GetFailure::TimedOut) << fetched.failureText.toStdString();
    if (c.headersIn) {
        EXPECT_EQ(fetched.statusLine, "HTTP/1.1 200 OK");
    }
    ASSERT_TRUE(silenceFrom) << "the last hop was never on the wire";
    const std::uint32_t waited = clock.now - *silenceFrom;
    EXPECT_GT(waited, limit.count()) << "ended before the limit by the run's clock";
    if (c.connectLimit) {
        // Ended at the first reading past the limit, in the words libcurl uses for its own.
        EXPECT_EQ(waited, 12500u);
        EXPECT_EQ(fetched.failureText.toStdString(), "Connection timed out after 12500 milliseconds");
        EXPECT_TRUE(fetched.curlReason);
    } else {
        EXPECT_EQ(fetched.failureText.toStdString(), "No data received for 10000 ms");
    }
    origin.releaseStalls();
    other.releaseStalls();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TimeOuts,
    ::testing::Values(
        TimeOutCase{"connect_to_the_next_host", [](LoopbackServer& origin, LoopbackServer&, const UnansweredPort& silent) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img").arg(silent.port()).toLatin1()))); },
            true, false, [](const LoopbackServer&, const LoopbackServer&, const UnansweredPort& silent) { return silentImage(silent); }},
        TimeOutCase{"connect_after_two_hops", [](LoopbackServer& origin, LoopbackServer& other, const UnansweredPort& silent) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(other.url(QStringLiteral("/next")).toLatin1())));
            other.route("/next", LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img").arg(silent.port()).toLatin1()))); },
            true, false, [](const LoopbackServer&, const LoopbackServer&, const UnansweredPort& silent) { return silentImage(silent); }},
        TimeOutCase{"no_headers_from_the_next_host", [](LoopbackServer& origin, LoopbackServer& other, const UnansweredPort&) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(other.url(QStringLiteral("/img")).toLatin1())));
            other.route("/img", Reply().stall()); },
            false, false, [](const LoopbackServer&, const LoopbackServer& other, const UnansweredPort&) { return other.url(QStringLiteral("/img")); }},
        TimeOutCase{"redirect_headers_that_stop", [](LoopbackServer& origin, LoopbackServer&, const UnansweredPort&) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect("/next")));
            origin.route("/next", Reply().send("HTTP/1.1 302 Found\r\nLocation: /img\r\n").stall()); },
            false, false, [](const LoopbackServer& origin, const LoopbackServer&, const UnansweredPort&) { return origin.url(QStringLiteral("/next")); }},
        TimeOutCase{"no_body_from_the_next_host", [](LoopbackServer& origin, LoopbackServer& other, const UnansweredPort&) {
            origin.route("/moved", LoopbackServer::keptAlive(LoopbackServer::redirect(other.url(QStringLiteral("/img")).toLatin1())));
            other.route("/img", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome").stall()); },
            false, true, [](const LoopbackServer&, const LoopbackServer& other, const UnansweredPort&) { return other.url(QStringLiteral("/img")); }}),
    [](const auto& row) { return row.param.name; });

// The clock's next reading at a turn of the window: from the last one, the turns it has stood
// still, and the GET as it stands; it may let the host go on.
using ClockRule = std::function<std::uint32_t(std::uint32_t now, int turnsStill, const HttpGet& get, LoopbackServer& server)>;

struct StallCase {
    std::string name;
    Reply reply;
    Phase phase;
    QByteArray body;
    ClockRule clock;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class StallLimit : public ::testing::TestWithParam<StallCase> {};

// Ported from the multi driver's stall rows: only silence counts; a host that trickles for longer
// than the limit in all is not stalled. The connect limit is as short, and no longer counts once
// the hop is connected.
TEST_P(StallLimit, EndsTheGetOnlyAfterThatLongWithoutAByte)
{
    const StallCase& c = GetParam();
    LoopbackServer server;
    server.route("/body", c.reply);
    SteppedClock clock;
    int turnsStill = 0;
    Options options;
    options.setup.clock = clock.source();
    options.settings.stallLimit = std::chrono::milliseconds(300);
    options.settings.connectTimeout = std::chrono::milliseconds(300);
    options.onTurn = [&](const HttpGet& get) {
        const std::uint32_t next = c.clock(clock.now, turnsStill, get, server);
        turnsStill = next == clock.now ? turnsStill + 1 : 0;
        clock.now = next;
    };
    options.waiting.cancelled = [&] { return clock.now > 100'000; };
    const Fetched fetched = fetch(server.url(QStringLiteral("/body")), options);
    EXPECT_EQ(fetched.phase, c.phase) << fetched.failureText.toStdString();
    EXPECT_EQ(fetched.body, c.body);
    if (c.phase == Phase::Failed) {
        EXPECT_EQ(fetched.failure, GetFailure::TimedOut);
        EXPECT_EQ(fetched.failureText.toStdString(), "No data received for 300 ms");
        EXPECT_EQ(clock.now, 400u) << "ends at the first reading past the limit, by the run's clock";
    }
    server.releaseStalls();
}

const QByteArray kTrickle(30, 'x');

// The body one byte at a time, each let go by the test's releaseStalls().
Reply gatedTrickle()
{
    Reply reply = Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nx");
    for (int i = 1; i < kTrickle.size(); ++i)
        reply.stall().send("x");
    return reply;
}

INSTANTIATE_TEST_SUITE_P(Table, StallLimit, ::testing::Values(
    // Each byte comes 290 ms by the clock after the one before: 8.7 s in all.
    StallCase{"SteadyTrickle", gatedTrickle(), Phase::Complete, kTrickle,
              [](std::uint32_t now, int, const HttpGet& get, LoopbackServer& server) {
                  const std::uint32_t arrival = 290u * static_cast<std::uint32_t>(get.bodyBytes());
                  if (arrival != now)
                      server.releaseStalls();
                  return arrival;
              }},
    // Once "abc" is in, the clock moves 100 ms a turn.
    StallCase{"SilenceAfterSomeBytes", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc").stall(),
              Phase::Failed, "abc",
              [](std::uint32_t now, int, const HttpGet& get, LoopbackServer&) { return get.bodyBytes() == 3 ? now + 100 : now; }},
    // Silence of exactly the limit, for several turns, is not yet a stall; the rest then comes.
    StallCase{"SilenceOfExactlyTheLimit", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nxxx").stall().send(QByteArray(27, 'x')),
              Phase::Complete, kTrickle,
              [](std::uint32_t now, int turnsStill, const HttpGet& get, LoopbackServer& server) {
                  if (get.bodyBytes() != 3)
                      return now;
                  if (now == 300 && turnsStill == 3)
                      server.releaseStalls();
                  return 300u;
              }}),
    [](const auto& row) { return row.param.name; });

// Waiting -----------------------------------------------------------------------------------

// The host holds its headers back until the window has had several turns: the loop hands the
// window its events while it waits on the network.
TEST(Waiting, TheWindowHasItsTurnsWhileAHostStallsItsHeaders)
{
    LoopbackServer server;
    server.route("/img", Reply().stall().send(LoopbackServer::response(200, "OK", "late")));
    int turns = 0;
    Options options;
    options.waiting.pump = [&] {
        if (server.requestCount() == 1 && ++turns == 5)
            server.releaseStalls();
    };
    const Fetched fetched = fetch(server.url(QStringLiteral("/img")), options);
    EXPECT_EQ(fetched.body, QByteArray("late"));
    EXPECT_GE(turns, 5);
}

struct CancelCase {
    const char* name;
    Reply reply;
};

class Cancel : public ::testing::TestWithParam<CancelCase> {};

// Stop ends the wait within one pass of the loop: the cancel test is asked after every turn of
// the window, and the GET answers at once.
TEST_P(Cancel, EndsTheWaitAtTheNextPass)
{
    LoopbackServer server;
    server.route("/img", GetParam().reply);
    int turns = 0;
    int turnsWhenCancelled = -1;
    Options options;
    options.waiting.pump = [&] { ++turns; };
    options.waiting.cancelled = [&] {
        if (turnsWhenCancelled < 0 && server.requestCount() == 1 && turns >= 3)
            turnsWhenCancelled = turns;
        return turnsWhenCancelled >= 0;
    };
    const Fetched fetched = fetch(server.url(QStringLiteral("/img")), options);
    EXPECT_TRUE(fetched.cancelled);
    EXPECT_EQ(fetched.phase, Phase::Failed);
    EXPECT_EQ(fetched.failure, GetFailure::Cancelled);
    EXPECT_EQ(turns, turnsWhenCancelled) << "no turn of the window after Stop";
    server.releaseStalls();
}

INSTANTIATE_TEST_SUITE_P(Table, Cancel, ::testing::Values(
    CancelCase{"BeforeAnyByte", Reply().stall()},
    CancelCase{"InTheHeaders", Reply().send("HTTP/1.1 200 OK\r\n").stall()},
    CancelCase{"InTheBody", Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart").stall()}),
    [](const auto& row) { return std::string(row.param.name); });

// Requests ----------------------------------------------------------------------------------

TEST(Requests, APlainGetWithTheAgent)
{
    LoopbackServer server;
    server.route("/a/b.jpg", LoopbackServer::ok("x"));
    fetch(server.url(QStringLiteral("/a/b.jpg")), agent("test-agent.bin"));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].raw, "GET /a/b.jpg HTTP/1.1\r\nHost: " + server.hostAndPort().toLatin1()
                                            + "\r\nUser-Agent: test-agent.bin\r\nAccept: */*\r\n\r\n");
}

TEST(Requests, SpacesAndNonAsciiInTheLinkArePercentEncoded)
{
    LoopbackServer server;
    server.route("/a%20b/%D0%BA.jpg", LoopbackServer::ok("x"));
    const Fetched fetched = fetch(server.url(QStringLiteral("/a b/к.jpg")));
    EXPECT_EQ(fetched.body, QByteArray("x"));
    EXPECT_EQ(server.requests().at(0).target, "/a%20b/%D0%BA.jpg");
}

// Given header lines, the request sends exactly those after Host, and libcurl adds none.
TEST(Requests, GivenHeaderLinesAreTheWholeRequest)
{
    LoopbackServer server;
    server.route("/page", LoopbackServer::ok("x"));
    Options options;
    options.settings.headerLines = QList<QByteArray>{"User-Agent: Test/1.0", "Accept-Language: ru"};
    fetch(server.url(QStringLiteral("/page")), options);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].raw, "GET /page HTTP/1.1\r\nHost: " + server.hostAndPort().toLatin1()
                                            + "\r\nUser-Agent: Test/1.0\r\nAccept-Language: ru\r\n\r\n");
}

// Callbacks never throw -----------------------------------------------------------------------

struct ThrowCase {
    const char* name;
    bool inTheHeaders;   // the headers' decision throws, else the body's sink
};

class CallbackFailure : public ::testing::TestWithParam<ThrowCase> {};

// A failure inside libcurl's callbacks never crosses libcurl's frames: it fails that GET, and
// the engine goes on with the others.
TEST_P(CallbackFailure, FailsItsGetAndTheOthersGoOn)
{
    LoopbackServer server;
    server.route("/bad", LoopbackServer::ok("body"));
    server.route("/good", LoopbackServer::ok("fine"));
    CurlMulti engine({[] { QCoreApplication::processEvents(); }, {}});
    const bool inTheHeaders = GetParam().inTheHeaders;
    HttpGet bad(engine, GetSettings{}, server.url(QStringLiteral("/bad")),
                [inTheHeaders](const ResponseHead&) -> bool {
                    if (inTheHeaders)
                        throw std::runtime_error("decision failed");
                    return true;
                },
                [](const char*, std::size_t) -> BodyTake { throw std::runtime_error("sink failed"); });
    QByteArray goodBody;
    HttpGet good(engine, GetSettings{}, server.url(QStringLiteral("/good")), [](const ResponseHead&) { return true; },
                 [&goodBody](const char* data, std::size_t size) {
                     goodBody.append(data, static_cast<qsizetype>(size));
                     return BodyTake::Taken;
                 });
    engine.run([&] { return bad.settled() && good.settled(); }, [&] {
        for (HttpGet* get : {&bad, &good}) {
            if (get->phase() == Phase::HopWaiting)
                get->startHop();
        }
    });
    EXPECT_EQ(bad.phase(), Phase::Failed);
    EXPECT_EQ(bad.failure(), GetFailure::Internal);
    EXPECT_EQ(bad.failureText(), inTheHeaders ? QStringLiteral("decision failed") : QStringLiteral("sink failed"));
    EXPECT_EQ(good.phase(), Phase::Complete);
    EXPECT_EQ(goodBody, QByteArray("fine"));
}

INSTANTIATE_TEST_SUITE_P(Table, CallbackFailure, ::testing::Values(ThrowCase{"decision", true}, ThrowCase{"sink", false}),
                         [](const auto& row) { return std::string(row.param.name); });

// One engine's caches -------------------------------------------------------------------------

// A page on a connection of its own and then an image on the same https host: the image's
// connection resumes the page's TLS session rather than paying a full handshake again; without
// a fresh connection the image takes the page's connection itself.
TEST(SharedCaches, PagesAndImagesShareTlsSessionsAndConnections)
{
    LoopbackServer secure(TestCertificateAuthority::trusted());
    secure.route("/page", LoopbackServer::keptAlive(LoopbackServer::ok("page")));
    secure.route("/img", LoopbackServer::keptAlive(LoopbackServer::ok("image", "image/jpeg")));
    for (const bool freshPage : {true, false}) {
        SCOPED_TRACE(freshPage ? "fresh page connection" : "shared page connection");
        LoopbackServer& host = secure;
        const int connectionsBefore = host.connectionCount();
        const int resumedBefore = host.resumedSessions();
        CurlMulti engine({[] { QCoreApplication::processEvents(); }, {}},
                         EngineSetup{{}, TestCertificateAuthority::trusted().caFile()});
        const auto run = [&engine](const QString& url, GetSettings settings) {
            HttpGet get(engine, std::move(settings), url, [](const ResponseHead&) { return true; },
                        [](const char*, std::size_t) { return BodyTake::Taken; });
            engine.run([&get] { return get.settled(); }, [&get] {
                if (get.phase() == Phase::HopWaiting)
                    get.startHop();
            });
            return get.phase();
        };
        GetSettings page;
        page.freshConnection = freshPage;
        EXPECT_EQ(run(host.url(QStringLiteral("/page")), page), Phase::Complete);
        EXPECT_EQ(run(host.url(QStringLiteral("/img")), GetSettings{}), Phase::Complete);
        if (freshPage) {
            EXPECT_EQ(host.connectionCount() - connectionsBefore, 2);
            EXPECT_EQ(host.resumedSessions() - resumedBefore, 1);
        } else {
            EXPECT_EQ(host.connectionCount() - connectionsBefore, 1);
        }
    }
}

} // namespace
