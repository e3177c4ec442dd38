// The scheduler that fetches a run's images, as it ships: on an engine of its own with no window,
// a loopback server as the image hosts, real part files in a temporary folder. The size probe and
// the download of one image, then many side by side: commit order, the limits counted at the
// client, the budget, Stop, the time limit per image through the tick source.
#include "CurlMulti.h"
#include "HttpGet.h"
#include "ImageTransfers.h"
#include "LoopbackServer.h"
#include "TempFolder.h"
#include "TestCertificateAuthority.h"
#include "TestClock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Reply = LoopbackServer::Reply;

QByteArray bodyOf(int bytes)
{
    QByteArray body;
    for (int i = 0; i < bytes; ++i)
        body += static_cast<char>('a' + i % 26);
    return body;
}

QByteArray okHead(const QByteArray& extra) { return "HTTP/1.1 200 OK\r\n" + extra + "\r\n"; }

// Headers only: a probe that waited for the body would wait for ever.
Reply headersThenStall(const QByteArray& headerLines)
{
    return Reply().send("HTTP/1.1 200 OK\r\n" + headerLines + "\r\n").stall();
}

// A run's transfers without a window: the engine's turns handle Qt's events, Stop is a flag.
class Transfers : public ::testing::Test {
protected:
    void TearDown() override { server.releaseStalls(); }

    // An image as the classic service asks for it: probed with the agent "GetUrlSize", then downloaded.
    ImageJob job(const QString& link, ImageSteps steps = ImageSteps::ProbeThenDownload) const
    {
        ImageJob asked;
        asked.link = link;
        asked.steps = steps;
        asked.probeAgent = "GetUrlSize";
        asked.agent = "snapcomber-test";
        asked.folder = folder.slashed();
        asked.takes = [](std::int64_t, const QByteArray&) { return true; };
        asked.strictStatusLine = true;
        return asked;
    }

    QString target(const QString& name = QStringLiteral("1-c.png")) const { return folder.file(name); }

    // Every file in the folder, hidden part files included.
    QStringList everyFile() const
    {
        QStringList files;
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext())
            files << QFileInfo(it.next()).fileName();
        files.sort();
        return files;
    }

    TestClock clock;
    LoopbackServer server;
    TempFolder folder;
    bool stopped = false;
    int turns = 0;
    std::function<void()> onTurn;
    // Trusts the test authority besides the system's, for the https hosts of the redirect table.
    CurlMulti engine{{[this] {
                          ++turns;
                          QCoreApplication::processEvents();
                          if (onTurn)
                              onTurn();
                      },
                      [this] { return stopped; }},
                     EngineSetup{clock.source(), TestCertificateAuthority::trusted().caFile()}};
};

// Sizes -------------------------------------------------------------------------------------
// Ported from the size probe's table: whole kilobytes, half to even, from the Content-Length.

struct SizeCase {
    std::string name;
    QByteArray headers;                 // header lines of a 200 answer
    std::optional<std::int64_t> kb;     // nullopt: the length is no whole number
};

class Sizes : public Transfers, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Sizes, WholeKilobytesFromContentLength)
{
    const SizeCase& c = GetParam();
    server.route("/a/b/c.png", headersThenStall(c.headers));
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/a/b/c.png")), ImageSteps::Probe));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->kilobytes, c.kb);
    EXPECT_TRUE(everyFile().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    ContentLength, Sizes,
    ::testing::Values(
        SizeCase{"b1023", "Content-Length: 1023\r\n", 1},
        SizeCase{"b512_tie_to_even", "Content-Length: 512\r\n", 0},
        SizeCase{"b1536_tie_to_even", "Content-Length: 1536\r\n", 2},
        SizeCase{"b2560_tie_to_even", "Content-Length: 2560\r\n", 2},
        SizeCase{"b511", "Content-Length: 511\r\n", 0},
        SizeCase{"none", "Content-Type: image/png\r\n", 0},
        SizeCase{"not_a_number", "Content-Length: abc\r\n", std::nullopt},
        SizeCase{"ten_digits", "Content-Length: 1234567890\r\n", 1205633},
        SizeCase{"thirteen_digits", "Content-Length: 5000000000000\r\n", 4882812500}),
    [](const auto& row) { return row.param.name; });

TEST_F(Transfers, SizeOfAnUnreachableHostIsZero)
{
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(QStringLiteral("http://127.0.0.1:%1/c.png").arg(LoopbackServer::closedPort()), ImageSteps::Probe));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->kilobytes, 0);
}

// Downloads ---------------------------------------------------------------------------------
// Ported from the timed download's table: a file only when the body came whole after exactly
// "HTTP/1.1 200 OK", and no file of any kind otherwise.

struct DownloadCase {
    std::string name;
    Reply reply;                       // answer for /img/c.png
    std::optional<QByteArray> file;    // what the file holds afterwards; nullopt: no file
};

class Downloads : public Transfers, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Downloads, FileOnlyWhenComplete)
{
    const DownloadCase& c = GetParam();
    server.route("/img/c.png", c.reply);
    server.route("/moved/c.png", LoopbackServer::redirect("/img/c.png", 301));
    const QString path = c.name == "redirect" ? QStringLiteral("/moved/c.png") : QStringLiteral("/img/c.png");
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(path), ImageSteps::Download));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->downloaded(), c.file.has_value()) << picture->failure.toStdString();
    const PartFile::Move moved = picture->moveTo(target());
    picture.reset();
    if (c.file) {
        EXPECT_EQ(moved, PartFile::Move::Moved);
        EXPECT_EQ(everyFile(), QStringList{QStringLiteral("1-c.png")});
        EXPECT_EQ(TempFolder::read(target()), *c.file);
        EXPECT_EQ(picture->bytes, c.file->size());
    } else {
        EXPECT_EQ(moved, PartFile::Move::Failed);
        EXPECT_TRUE(everyFile().isEmpty()) << everyFile().join(u' ').toStdString();
    }
}

QByteArray manyHeaders()
{
    QByteArray lines;
    for (int i = 0; lines.size() < 3 * 1024; ++i)
        lines += "X-Cdn-Trace-" + QByteArray::number(i) + ": " + QByteArray(40, 'v') + "\r\n";
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Responses, Downloads,
    ::testing::Values(
        DownloadCase{"ok", LoopbackServer::ok(bodyOf(1234), "image/png"), bodyOf(1234)},
        DownloadCase{"redirect", LoopbackServer::ok(bodyOf(777), "image/png"), bodyOf(777)},
        DownloadCase{"empty_body", LoopbackServer::ok("", "image/png"), QByteArray("")},
        DownloadCase{"chunked", Reply().send(okHead("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
                     QByteArray("abcde")},
        DownloadCase{"large", LoopbackServer::ok(bodyOf(300'000), "image/png"), bodyOf(300'000)},
        // Many buffer-fulls, and a last piece of 3 bytes.
        DownloadCase{"large_uneven", LoopbackServer::ok(bodyOf(1'000'003), "image/png"), bodyOf(1'000'003)},
        DownloadCase{"dripped_unaligned",
                     Reply().send(okHead("Content-Length: 2000\r\n")).drip(bodyOf(2000), 37, 1), bodyOf(2000)},
        DownloadCase{"headers_3kb", Reply().send(okHead(manyHeaders() + "Content-Length: 100\r\n") + bodyOf(100)),
                     bodyOf(100)},
        DownloadCase{"http10", Reply().send(LoopbackServer::response(200, "OK", "x", {}, "HTTP/1.0")), std::nullopt},
        DownloadCase{"not_found", LoopbackServer::notFound(), std::nullopt},
        DownloadCase{"ok_in_other_words", Reply().send(LoopbackServer::response(200, "Fine", "x")), std::nullopt},
        DownloadCase{"body_cut_short", Reply().send(okHead("Content-Length: 5000\r\n") + bodyOf(1000)).close(),
                     std::nullopt},
        DownloadCase{"reset", Reply().send(okHead("Content-Length: 5000\r\n") + bodyOf(1000)).pause(30).reset(),
                     std::nullopt}),
    [](const auto& row) { return row.param.name; });

// Moved from "an existing file is replaced": a name already taken is never written over; the
// part file waits for another name.
TEST_F(Transfers, AnExistingFileIsNeverReplaced)
{
    {
        QFile old(target());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(bodyOf(5000));
    }
    server.route("/c.png", LoopbackServer::ok("new", "image/png"));
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/c.png")), ImageSteps::Download));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->moveTo(target()), PartFile::Move::NameTaken);
    EXPECT_EQ(TempFolder::read(target()), bodyOf(5000));
    EXPECT_EQ(picture->moveTo(target(QStringLiteral("2-c.png"))), PartFile::Move::Moved);
    EXPECT_EQ(TempFolder::read(target(QStringLiteral("2-c.png"))), QByteArray("new"));
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-c.png"), QStringLiteral("2-c.png")}));
}

// Redirects ---------------------------------------------------------------------------------
// Ported from the probe-and-download redirect rows: the image reached through the chain by both,
// with their own agents; a chain that leads nowhere costs that image only: 0 KB, no file.

struct RedirectHosts {
    LoopbackServer* origin;
    LoopbackServer* secure;
    LoopbackServer* untrusted;
};

struct RedirectCase {
    std::string name;
    std::function<Reply(const RedirectHosts&)> moved;   // the answer for /moved
    int imageHost = -1;                                  // 0 origin, 1 secure; -1: the image is not reached
};

void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

class Redirects : public Transfers, public ::testing::WithParamInterface<RedirectCase> {
protected:
    void SetUp() override
    {
        for (LoopbackServer* host : {&server, &secure, &untrusted})
            host->route("/img/c.png", LoopbackServer::ok(bodyOf(3000), "image/png"));
    }
    void TearDown() override
    {
        secure.releaseStalls();
        Transfers::TearDown();
    }

    LoopbackServer secure{TestCertificateAuthority::trusted()};
    LoopbackServer untrusted{TestCertificateAuthority::untrusted()};
};

TEST_P(Redirects, ProbeAndDownloadReachTheImage)
{
    const RedirectCase& c = GetParam();
    const RedirectHosts hosts{&server, &secure, &untrusted};
    server.route("/moved", LoopbackServer::Handler([&c, hosts](const LoopbackServer::Request&) { return c.moved(hosts); }));
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/moved"))));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    const bool reached = c.imageHost >= 0;
    EXPECT_EQ(picture->kilobytes, reached ? 3 : 0);
    EXPECT_EQ(picture->downloaded(), reached);
    EXPECT_EQ(picture->moveTo(target()), reached ? PartFile::Move::Moved : PartFile::Move::Failed);
    if (!reached) {
        EXPECT_TRUE(everyFile().isEmpty());
        return;
    }
    EXPECT_EQ(TempFolder::read(target()), bodyOf(3000));
    const LoopbackServer& image = c.imageHost == 0 ? server : secure;
    std::vector<QByteArray> imageRequests;
    for (const auto& request : image.requests()) {
        if (request.target == "/img/c.png")
            imageRequests.push_back(request.raw);
    }
    const QByteArray head = "GET /img/c.png HTTP/1.1\r\nHost: " + image.hostAndPort().toLatin1() + "\r\nUser-Agent: ";
    EXPECT_EQ(imageRequests, (std::vector<QByteArray>{head + "GetUrlSize\r\nAccept: */*\r\n\r\n",
                                                      head + "snapcomber-test\r\nAccept: */*\r\n\r\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Chains, Redirects,
    ::testing::Values(
        RedirectCase{"empty_body_kept_alive", [](const RedirectHosts&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect("/img/c.png")); }, 0},
        RedirectCase{"small_body_kept_alive", [](const RedirectHosts&) {
            return LoopbackServer::nginxRedirect("/img/c.png", 301); }, 0},
        RedirectCase{"chunked_body", [](const RedirectHosts&) {
            return LoopbackServer::keptAlive(Reply().send("HTTP/1.1 302 Found\r\nLocation: /img/c.png\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          "4\r\nsee \r\n5\r\nthere\r\n0\r\n\r\n")); }, 0},
        RedirectCase{"body_ended_by_close", [](const RedirectHosts&) {
            return Reply().send("HTTP/1.1 302 Found\r\nLocation: /img/c.png\r\n\r\nsee there").close(); }, 0},
        RedirectCase{"relative_location", [](const RedirectHosts&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect("img/c.png", 307)); }, 0},
        RedirectCase{"http_to_https", [](const RedirectHosts& hosts) {
            return LoopbackServer::nginxRedirect(hosts.secure->url(QStringLiteral("/img/c.png")).toLatin1(), 301); }, 1},
        RedirectCase{"https_not_trusted", [](const RedirectHosts& hosts) {
            return LoopbackServer::nginxRedirect(hosts.untrusted->url(QStringLiteral("/img/c.png")).toLatin1()); }},
        RedirectCase{"loop", [](const RedirectHosts&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect("/moved", 308)); }},
        RedirectCase{"refused", [](const RedirectHosts&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img/c.png").arg(LoopbackServer::closedPort()).toLatin1())); }}),
    [](const auto& row) { return row.param.name; });

// The time limit ----------------------------------------------------------------------------

struct LimitAcrossRedirectsCase {
    std::string name;
    int hops;          // redirects before the image
    int msPerRequest;  // the clock moves this much with every request the hosts answer
    int limitSeconds;
    bool complete;
};

class LimitAcrossRedirects : public Transfers, public ::testing::WithParamInterface<LimitAcrossRedirectsCase> {};

// Ported: the limit counts from the download's first request; time spent on redirects is part of it.
TEST_P(LimitAcrossRedirects, TheHopsCountTowardsTheLimit)
{
    const LimitAcrossRedirectsCase& c = GetParam();
    clock.set([&] { return static_cast<std::uint32_t>(c.msPerRequest * server.requestCount()); });
    for (int hop = 0; hop < c.hops; ++hop)
        server.route("/hop" + QByteArray::number(hop), LoopbackServer::keptAlive(LoopbackServer::redirect("/hop" + QByteArray::number(hop + 1))));
    server.route("/hop" + QByteArray::number(c.hops), LoopbackServer::ok(bodyOf(500), "image/png"));
    ImageTransfers transfers(engine, {}, c.limitSeconds);
    transfers.add(0, job(server.url(QStringLiteral("/hop0")), ImageSteps::Download));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->downloaded(), c.complete);
    EXPECT_EQ(server.requestCount(), c.hops + 1);
    picture.reset();
    EXPECT_TRUE(everyFile().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitAcrossRedirects,
    ::testing::Values(
        LimitAcrossRedirectsCase{"no_redirect_700_against_one", 0, 700, 1, true},
        LimitAcrossRedirectsCase{"one_hop_1400_against_one", 1, 700, 1, true},
        LimitAcrossRedirectsCase{"two_hops_2100_against_one", 2, 700, 1, false},
        LimitAcrossRedirectsCase{"two_hops_2100_against_two", 2, 700, 2, true},
        LimitAcrossRedirectsCase{"one_hop_1600_against_one", 1, 800, 1, false}),
    [](const auto& row) { return row.param.name; });

struct LimitCase {
    std::string name;
    int limitSeconds;
    int bytes;       // of the body; the clock moves 2 ms with every byte taken
    bool complete;
};

class TimeLimit : public Transfers, public ::testing::WithParamInterface<LimitCase> {};

// Ported: time moves with the body, and the counter wraps on the way; whole seconds since the
// request, half to even, against the limit. A body that ends after the limit fails like one still
// arriving, and leaves no file.
TEST_P(TimeLimit, ElapsedSecondsRoundHalfToEven)
{
    const LimitCase& c = GetParam();
    server.route("/c.png", LoopbackServer::ok(bodyOf(c.bytes), "image/png"));
    ImageTransfers transfers(engine, {}, c.limitSeconds);
    std::int64_t bytes = 0;
    clock.set([&bytes] { return 0xFFFFFC00u + 2u * static_cast<std::uint32_t>(bytes); });
    transfers.add(0, job(server.url(QStringLiteral("/c.png")), ImageSteps::Download));
    ImageTransfers::Watch watch;
    watch.progress = [&bytes](std::int64_t now) { bytes = now; };
    std::optional<Picture> picture = transfers.next(watch);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->downloaded(), c.complete);
    picture.reset();
    EXPECT_TRUE(everyFile().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TimeLimit,
    ::testing::Values(
        LimitCase{"three_seconds_against_one", 1, 1500, false},
        LimitCase{"ends_at_1400_against_one", 1, 700, true},
        LimitCase{"ends_at_1500_against_one", 1, 750, false},   // 1.5 rounds to 2
        LimitCase{"ends_at_2500_against_two", 2, 1250, true},   // 2.5 rounds to 2
        LimitCase{"ends_at_2600_against_two", 2, 1300, false}),
    [](const auto& row) { return row.param.name; });

// Each image's clock is its own: b's clock jumps past the limit while it drips, a and c go on.
TEST_F(Transfers, TheTimeLimitCountsForEachImageAlone)
{
    std::array<LoopbackServer, 3> hosts;
    hosts[0].route("/a.jpg", LoopbackServer::ok(bodyOf(100), "image/jpeg"));
    hosts[1].route("/b.jpg", Reply().send(okHead("Content-Length: 3000\r\n") + bodyOf(100)).stall());
    hosts[2].route("/c.jpg", LoopbackServer::ok(bodyOf(100), "image/jpeg"));
    std::uint32_t now = 0;
    clock.set([&now] { return now; });
    ImageTransfers transfers(engine, {}, 1);
    transfers.add(0, job(hosts[0].url(QStringLiteral("/a.jpg")), ImageSteps::Download));
    transfers.add(1, job(hosts[1].url(QStringLiteral("/b.jpg")), ImageSteps::Download));
    transfers.add(2, job(hosts[2].url(QStringLiteral("/c.jpg")), ImageSteps::Download));
    transfers.setBudget(3);
    // b's clock started at 0 with its request; once c is done too, every reading is two seconds later.
    onTurn = [&] {
        if (hosts[2].requestCount() == 1 && transfers.inFlight() == 1)
            now = 2000;
    };
    const std::optional<Picture> a = transfers.next();
    const std::optional<Picture> b = transfers.next();
    const std::optional<Picture> c = transfers.next();
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->downloaded());
    EXPECT_FALSE(b->downloaded());
    EXPECT_TRUE(c->downloaded());
    EXPECT_EQ(b->failure, QStringLiteral("The time limit for one file has passed"));
    for (auto& host : hosts)
        host.releaseStalls();
}

// Stop --------------------------------------------------------------------------------------

// Ported: the click lands in the middle of the body, once a tenth of it is in.
TEST_F(Transfers, StopInTheBodyLeavesNoFile)
{
    server.route("/c.png", Reply().send(okHead("Content-Length: 2000\r\n")).drip(bodyOf(2000), 50, 1));
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/c.png")), ImageSteps::Download));
    std::int64_t bytes = 0;
    onTurn = [&] { stopped = stopped || bytes >= 200; };
    ImageTransfers::Watch watch;
    watch.progress = [&bytes](std::int64_t now) { bytes = now; };
    EXPECT_FALSE(transfers.next(watch));
    EXPECT_EQ(transfers.lost(), 1) << "cancelled, with nothing downloaded";
    EXPECT_GE(bytes, 200);
    EXPECT_LT(bytes, 2000);
    EXPECT_TRUE(everyFile().isEmpty());
}

// Stop ends every image in flight at once, whatever each is waiting for, and no part file stays.
TEST_F(Transfers, StopEndsEveryImageAndLeavesNoPartFile)
{
    server.route("/headers", Reply().send("HTTP/1.1 200 OK\r\n").stall());
    server.route("/body", Reply().send(okHead("Content-Length: 2000\r\n") + bodyOf(500)).stall());
    server.route("/nothing", Reply().stall());
    std::array<LoopbackServer, 2> others;
    others[0].route("/body", Reply().send(okHead("Content-Length: 2000\r\n") + bodyOf(700)).stall());
    others[1].route("/probe", Reply().stall());
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/headers")), ImageSteps::Download));
    transfers.add(1, job(server.url(QStringLiteral("/body")), ImageSteps::Download));
    transfers.add(2, job(others[0].url(QStringLiteral("/body")), ImageSteps::GetAndDecide));
    transfers.add(3, job(others[1].url(QStringLiteral("/probe")), ImageSteps::ProbeThenDownload));
    transfers.setBudget(4);
    onTurn = [&] { stopped = server.requestCount() == 2 && others[0].requestCount() == 1 && others[1].requestCount() == 1; };
    EXPECT_FALSE(transfers.next());
    // Every image ended, none with a body.
    EXPECT_EQ(transfers.waiting(), 4);
    EXPECT_EQ(transfers.lost(), 4);
    EXPECT_EQ(transfers.inFlight(), 0);
    EXPECT_TRUE(everyFile().isEmpty()) << everyFile().join(u' ').toStdString();
    for (auto& host : others)
        host.releaseStalls();
}

// The window keeps its turns ------------------------------------------------------------------

struct StallCase {
    std::string name;
    Reply reply;
    ImageSteps steps;
};

class HostStalls : public Transfers, public ::testing::WithParamInterface<StallCase> {};

// Ported from the window-answers rows: the host holds back until the window has had five turns.
TEST_P(HostStalls, TheWindowHasItsTurnsMeanwhile)
{
    server.route("/c.png", GetParam().reply);
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/c.png")), GetParam().steps));
    int turnsAfterRequest = 0;
    onTurn = [&] {
        if (server.requestCount() >= 1 && ++turnsAfterRequest == 5)
            server.releaseStalls();
    };
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_GE(turnsAfterRequest, 5);
    if (GetParam().steps == ImageSteps::Probe) {
        EXPECT_EQ(picture->kilobytes, 2);
    } else {
        EXPECT_TRUE(picture->downloaded());
        EXPECT_EQ(picture->moveTo(target()), PartFile::Move::Moved);
        EXPECT_EQ(TempFolder::read(target()), bodyOf(1000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostStalls,
    ::testing::Values(
        StallCase{"probe_headers", Reply().stall().send(okHead("Content-Length: 2048\r\n")).stall(), ImageSteps::Probe},
        StallCase{"download_body",
                  Reply().send(okHead("Content-Length: 1000\r\n") + bodyOf(400)).stall().send(bodyOf(1000).mid(400)),
                  ImageSteps::Download}),
    [](const auto& row) { return row.param.name; });

// Local files ---------------------------------------------------------------------------------

TEST_F(Transfers, AFolderThatIsGoneFailsBeforeAnythingIsAsked)
{
    server.route("/c.png", LoopbackServer::ok(bodyOf(100), "image/png"));
    ImageTransfers transfers(engine, {}, 30);
    ImageJob asked = job(server.url(QStringLiteral("/c.png")), ImageSteps::Download);
    asked.folder = folder.file(QStringLiteral("no such folder")) + u'/';
    transfers.add(0, asked);
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    const FileFailure& failure = picture->fileFailure;
    EXPECT_EQ(failure.step, FileFailure::Step::Create);
    EXPECT_EQ(failure.code, ENOENT);
    EXPECT_TRUE(failure.path.startsWith(asked.folder)) << failure.path.toStdString();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(everyFile().isEmpty());
}

struct NameCase {
    std::string name;
    QString relativePath;     // inside the test folder
    PartFile::Move move;
    int code;                 // errno of a failed move
};

class Names : public Transfers, public ::testing::WithParamInterface<NameCase> {};

// Ported from the local file rows: a name that cannot be a file of ours leaves nothing behind, and
// whatever had that name stays as it was.
TEST_P(Names, ThatCannotBeTheFileLeaveNothingBehind)
{
    const NameCase& c = GetParam();
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("a folder")));
    {
        QFile plain(folder.file(QStringLiteral("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const QStringList before = everyFile();
    server.route("/c.png", LoopbackServer::ok(bodyOf(100), "image/png"));
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/c.png")), ImageSteps::Download));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->moveTo(folder.file(c.relativePath)), c.move);
    if (c.move == PartFile::Move::Failed) {
        EXPECT_EQ(picture->fileFailure.step, FileFailure::Step::Rename);
        EXPECT_EQ(picture->fileFailure.code, c.code);
    }
    picture.reset();
    EXPECT_EQ(everyFile(), before);
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("a folder"))).isDir());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Names,
    ::testing::Values(
        NameCase{"missing_folder", QStringLiteral("no such folder/1-c.png"), PartFile::Move::Failed, ENOENT},
        NameCase{"name_of_a_folder", QStringLiteral("a folder"), PartFile::Move::NameTaken, 0},
        NameCase{"inside_a_file", QStringLiteral("plain/1-c.png"), PartFile::Move::Failed, ENOTDIR},
        NameCase{"too_long", QString(300, u'n') + QStringLiteral(".png"), PartFile::Move::Failed, ENAMETOOLONG},
        NameCase{"holding_a_nul", QStringLiteral("1-c") + QChar(0) + QStringLiteral("x.png"), PartFile::Move::Failed, EINVAL}),
    [](const auto& row) { return row.param.name; });

// Holds the process's file size limit low, so that writes fail as on a full disk.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit low = previous_;
        low.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(Transfers, AWriteThatFailsDeletesWhatWasWritten)
{
    server.route("/c.png", LoopbackServer::ok(bodyOf(200'000), "image/png"));
    ImageTransfers transfers(engine, {}, 30);
    transfers.add(0, job(server.url(QStringLiteral("/c.png")), ImageSteps::Download));
    std::optional<Picture> picture;
    {
        const FileSizeLimit limit(10'000);
        picture = transfers.next();
    }
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->downloaded());
    EXPECT_EQ(picture->fileFailure.step, FileFailure::Step::Write);
    EXPECT_EQ(picture->fileFailure.code, EFBIG);
    EXPECT_TRUE(everyFile().isEmpty());
}

// Hosts that ask us to wait ------------------------------------------------------------------

// The answers a host gives an image, one after another; the last repeats. Each answer notes the
// tick it was asked at, so that a test can tell when a retry came.
struct Answers {
    std::vector<QByteArray> replies;
    std::shared_ptr<std::vector<std::uint32_t>> askedAt = std::make_shared<std::vector<std::uint32_t>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();

    LoopbackServer::Handler handler(const std::atomic<std::uint32_t>& now) const
    {
        return [*this, &now](const LoopbackServer::Request&) {
            const std::lock_guard<std::mutex> hold(*lock);
            const std::size_t turn = std::min(askedAt->size(), replies.size() - 1);
            askedAt->push_back(now.load());
            return LoopbackServer::keptAlive(Reply().send(replies[turn]));
        };
    }
    std::vector<std::uint32_t> ticks() const
    {
        const std::lock_guard<std::mutex> hold(*lock);
        return *askedAt;
    }
};

QByteArray waitAnswer(int status, const QByteArray& retryAfter)
{
    const QByteArray reason = status == 429 ? "Too Many Requests" : "Service Unavailable";
    const QByteArray header = retryAfter.isNull() ? QByteArray() : "Retry-After: " + retryAfter + "\r\n";
    return LoopbackServer::response(status, reason, "slow down", "Content-Type: text/html\r\n" + header);
}

// An HTTP date `seconds` from now, as servers write them.
QByteArray dateIn(int seconds)
{
    return QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(seconds), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

QByteArray imageAnswer() { return LoopbackServer::response(200, "OK", bodyOf(500), "Content-Type: image/png\r\n"); }

struct WaitCase {
    std::string name;
    std::function<std::vector<QByteArray>()> replies;
    int limitSeconds;
    bool downloaded;
    std::vector<std::uint32_t> earliest;   // each request's tick may be no earlier than this
    QString failure;                       // how a failed image says it gave up
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class HostAsksToWait : public Transfers, public ::testing::WithParamInterface<WaitCase> {
protected:
    ImageJob waitingJob(const QString& link) const
    {
        ImageJob asked = job(link, ImageSteps::GetAndDecide);
        asked.strictStatusLine = false;
        asked.waitsWhenAsked = true;
        return asked;
    }
    // The clock moves a tenth of a second with every turn of the window.
    void clockMovesWithTheTurns()
    {
        clock.set([this] { return now.load(); });
        onTurn = [this] { now += 100; };
    }
    std::atomic<std::uint32_t> now{0};
};

// Asked again once the time the host named has passed on the tick clock; given up, as a failed
// download, when the wait would pass the image's time limit, at the third such answer, or when a
// 429 that named no time comes again.
TEST_P(HostAsksToWait, IsAskedAgainWhenTheHostSaid)
{
    const WaitCase& c = GetParam();
    clockMovesWithTheTurns();
    const Answers answers{c.replies()};
    server.route("/c.png", answers.handler(now));
    ImageTransfers transfers(engine, {}, c.limitSeconds);
    transfers.add(0, waitingJob(server.url(QStringLiteral("/c.png"))));
    std::optional<Picture> picture = transfers.next();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->downloaded(), c.downloaded) << picture->failure.toStdString();
    EXPECT_EQ(picture->failure, c.failure);
    const std::vector<std::uint32_t> asked = answers.ticks();
    ASSERT_EQ(asked.size(), c.earliest.size());
    for (std::size_t i = 0; i < asked.size(); ++i)
        EXPECT_GE(asked[i], c.earliest[i]) << "request " << i;
    picture.reset();
    EXPECT_TRUE(everyFile().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, HostAsksToWait, ::testing::Values(
    WaitCase{"429_seconds", [] { return std::vector<QByteArray>{waitAnswer(429, "5"), imageAnswer()}; }, 30, true, {0, 5000}, {}},
    WaitCase{"503_seconds", [] { return std::vector<QByteArray>{waitAnswer(503, "3"), imageAnswer()}; }, 30, true, {0, 3000}, {}},
    WaitCase{"429_date", [] { return std::vector<QByteArray>{waitAnswer(429, dateIn(4)), imageAnswer()}; }, 30, true, {0, 2000}, {}},
    WaitCase{"503_date", [] { return std::vector<QByteArray>{waitAnswer(503, dateIn(4)), imageAnswer()}; }, 30, true, {0, 2000}, {}},
    WaitCase{"twice_then_the_image", [] { return std::vector<QByteArray>{waitAnswer(429, "1"), waitAnswer(503, "2"), imageAnswer()}; },
             30, true, {0, 1000, 3000}, {}},
    WaitCase{"past_the_time_limit", [] { return std::vector<QByteArray>{waitAnswer(429, "120"), imageAnswer()}; }, 30, false, {0},
             QStringLiteral("The host answered 429 and asked to wait 120 s, past the time limit for one file")},
    WaitCase{"third_answer", [] { return std::vector<QByteArray>{waitAnswer(429, "1")}; }, 30, false, {0, 1000, 2000},
             QStringLiteral("The host answered 429 a third time")},
    WaitCase{"429_unsaid_then_the_image", [] { return std::vector<QByteArray>{waitAnswer(429, {}), imageAnswer()}; }, 30, true,
             {0, 2000}, {}},
    WaitCase{"429_unsaid_twice", [] { return std::vector<QByteArray>{waitAnswer(429, {})}; }, 30, false, {0, 2000},
             QStringLiteral("The host answered 429 again, without saying how long to wait")},
    WaitCase{"429_garbage_is_unsaid", [] { return std::vector<QByteArray>{waitAnswer(429, "soon"), imageAnswer()}; }, 30, true,
             {0, 2000}, {}},
    WaitCase{"503_unsaid_is_a_failure", [] { return std::vector<QByteArray>{waitAnswer(503, {}), imageAnswer()}; }, 30, false, {0},
             QStringLiteral("The host did not answer with the image")}),
    [](const auto& row) { return row.param.name; });

// Stop ends a wait at once, and no part file stays.
TEST_F(HostAsksToWait, StopEndsTheWait)
{
    clockMovesWithTheTurns();
    const Answers answers{{waitAnswer(429, "30")}};
    server.route("/c.png", answers.handler(now));
    ImageTransfers transfers(engine, {}, 60);
    transfers.add(0, waitingJob(server.url(QStringLiteral("/c.png"))));
    onTurn = [this] {
        now += 100;
        stopped = server.requestCount() == 1 && now >= 1000;
    };
    EXPECT_FALSE(transfers.next());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_LT(now.load(), 30000u);
    EXPECT_TRUE(everyFile().isEmpty());
}

// While one host makes its image wait, it gets no other request, and other hosts go on; the images
// are handed up in their order all the same.
TEST_F(HostAsksToWait, OnlyItsHostWaitsAndTheOrderHolds)
{
    clockMovesWithTheTurns();
    LoopbackServer other;
    const Answers a{{waitAnswer(429, "5"), imageAnswer()}};
    const Answers b{{imageAnswer()}};
    const Answers c{{imageAnswer()}};
    server.route("/a.png", a.handler(now));
    server.route("/c.png", c.handler(now));
    other.route("/b.png", b.handler(now));
    // One connection a host: c would be asked as soon as a's answer freed it.
    ImageTransfers transfers(engine, {8, 1}, 30);
    transfers.add(0, waitingJob(server.url(QStringLiteral("/a.png"))));
    transfers.add(1, waitingJob(other.url(QStringLiteral("/b.png"))));
    transfers.add(2, waitingJob(server.url(QStringLiteral("/c.png"))));
    transfers.setBudget(3);
    for (std::int64_t order = 0; order < 3; ++order) {
        const std::optional<Picture> picture = transfers.next();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->order, order);
        EXPECT_TRUE(picture->downloaded()) << order;
    }
    ASSERT_EQ(a.ticks().size(), 2u);
    ASSERT_EQ(b.ticks().size(), 1u);
    ASSERT_EQ(c.ticks().size(), 1u);
    EXPECT_LT(b.ticks()[0], 5000u) << "another host goes on meanwhile";
    EXPECT_GE(c.ticks()[0], 5000u) << "a's host gets no other request while a waits";
}

// Side by side --------------------------------------------------------------------------------

// An image behind a host that answers late; its body names it.
Reply lateImage(const QByteArray& name, int delayMs)
{
    QByteArray body = name;
    while (body.size() < 300)
        body += name;
    return LoopbackServer::keptAlive(Reply().pause(delayMs).send(okHead("Content-Length: 300\r\n") + body.left(300)));
}

// The first image is the slowest: every later one is complete before it, and each is handed over
// in order, under its own number.
TEST_F(Transfers, ImagesAreHandedOverInOrderWhateverOrderTheyEndIn)
{
    std::array<LoopbackServer, 3> hosts;
    hosts[0].route("/a.jpg", Reply().send(okHead("Content-Length: 300\r\n") + QByteArray(100, 'a')).stall()
                                 .send(QByteArray(200, 'a')));
    hosts[1].route("/b.jpg", lateImage("b", 0));
    hosts[2].route("/c.jpg", lateImage("c", 0));
    hosts[2].route("/d.jpg", lateImage("d", 0));
    ImageTransfers transfers(engine, {}, 30);
    const QList<QString> links{hosts[0].url(QStringLiteral("/a.jpg")), hosts[1].url(QStringLiteral("/b.jpg")),
                               hosts[2].url(QStringLiteral("/c.jpg")), hosts[2].url(QStringLiteral("/d.jpg"))};
    for (int order = 0; order < 4; ++order)
        transfers.add(order, job(links[order], ImageSteps::GetAndDecide));
    transfers.setBudget(4);
    // a is released once the others are done: every one asked, and a alone still in flight.
    onTurn = [&] {
        if (hosts[1].requestCount() == 1 && hosts[2].requestCount() == 2 && transfers.inFlight() == 1)
            hosts[0].releaseStalls();
    };
    for (int order = 0; order < 4; ++order) {
        std::optional<Picture> picture = transfers.next();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->order, order);
        ASSERT_TRUE(picture->downloaded()) << order;
        const QString name = QString::number(order + 1) + u'-' + QFileInfo(links[order]).fileName();
        EXPECT_EQ(picture->moveTo(folder.file(name)), PartFile::Move::Moved);
    }
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"), QStringLiteral("3-c.jpg"),
                                        QStringLiteral("4-d.jpg")}));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("1-a.jpg"))), QByteArray(300, 'a'));
}

// Counted at the client, in every pass: never more than two connections to one host, never more
// than eight images in flight.
TEST_F(Transfers, TheLimitsHoldAtTheClientInEveryPass)
{
    std::array<LoopbackServer, 5> hosts;
    ImageTransfers transfers(engine, {8, 2}, 30);
    int order = 0;
    for (auto& host : hosts) {
        for (int i = 0; i < 4; ++i) {
            const QByteArray name = "/i" + QByteArray::number(i) + ".jpg";
            host.route(name, lateImage(name, 30));
            transfers.add(order++, job(host.url(QString::fromLatin1(name)), ImageSteps::GetAndDecide));
        }
    }
    transfers.setBudget(order);
    int mostOnAHost = 0;
    int mostInFlight = 0;
    const auto look = [&] {
        for (const auto& host : hosts) {
            const QByteArray key = "http://" + host.hostAndPort().toLatin1();
            mostOnAHost = std::max(mostOnAHost, transfers.connectionsTo(key));
        }
        mostInFlight = std::max(mostInFlight, transfers.inFlight());
    };
    ImageTransfers::Watch watch;
    watch.eachPass = look;
    for (int i = 0; i < order; ++i) {
        const std::optional<Picture> picture = transfers.next(watch);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->downloaded()) << i;
    }
    EXPECT_EQ(mostOnAHost, 2);
    EXPECT_EQ(mostInFlight, 8);
}

// No more images are asked for than are still wanted: with a budget of two, the third waits until
// one of the two is handed over.
TEST_F(Transfers, TheBudgetHoldsBackWhatIsNotWanted)
{
    std::array<LoopbackServer, 4> hosts;
    ImageTransfers transfers(engine, {8, 2}, 30);
    for (int order = 0; order < 4; ++order) {
        hosts[static_cast<std::size_t>(order)].route("/i.jpg", lateImage("i", 20));
        transfers.add(order, job(hosts[static_cast<std::size_t>(order)].url(QStringLiteral("/i.jpg")), ImageSteps::GetAndDecide));
    }
    transfers.setBudget(2);
    // The first two are live while the first is awaited; handing it up starts nothing by itself.
    ASSERT_TRUE(transfers.next());
    EXPECT_EQ(hosts[2].requestCount() + hosts[3].requestCount(), 0);
    transfers.setBudget(1);
    ASSERT_TRUE(transfers.next());
    EXPECT_EQ(hosts[2].requestCount() + hosts[3].requestCount(), 0) << "the second is live and still wanted";
    transfers.setBudget(2);
    ASSERT_TRUE(transfers.next());
    ASSERT_TRUE(transfers.next());
    EXPECT_EQ(hosts[2].requestCount(), 1);
    EXPECT_EQ(hosts[3].requestCount(), 1);
}

} // namespace
