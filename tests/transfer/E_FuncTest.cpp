/*
 * Runs the size probe and the file download against loopback servers, and checks their results,
 * the files left in a fresh folder and the form's progress position. A test scripts the server's
 * routes, sets a time limit or its own tick source where time matters, and then calls the function
 * with the form's run context. The tick source and the CA file are set through free functions and
 * outlast a fixture, so TearDown resets them. Most suites are tables of named rows run through one
 * test body. The file name tests at the end need neither server nor form.
 */
#include "CurlTransfer.h"
#include "E_Func.h"
#include "Failures.h"
#include "LoopbackServer.h"
#include "TempFolder.h"
#include "TestCertificateAuthority.h"
#include "Unit1.h"
#include "WinInet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace {

using Reply = LoopbackServer::Reply;

// The letters repeat every 26 bytes, so bodyOf(28) ends in "zab". A 50-byte block lost or doubled
// in the middle shifts the letters after it, since 50 is no multiple of 26, and a comparison
// notices.
QByteArray bodyOf(int bytes)
{
    QByteArray body;
    for (int i = 0; i < bytes; ++i)
        body += static_cast<char>('a' + i % 26);
    return body;
}

// Headers only: a probe that waited for the body would wait for ever.
Reply headersThenStall(const QByteArray& headerLines)
{
    return Reply().send("HTTP/1.1 200 OK\r\n" + headerLines + "\r\n").stall();
}

// A form in the middle of a run: Stop enabled, a progress range wide enough for any body.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QAbstractButton::click() does nothing on a disabled button, so the Stop tests depend on
        // this line.
        form.Button2->setEnabled(true);
        form.runContext().setProgressMaximum(std::numeric_limits<std::int32_t>::max());
        // Starting from 0 lets the tests read the position as the number of body bytes received so
        // far.
        form.runContext().setProgressPosition(0);
    }
    void TearDown() override
    {
        // A test's tick source refers to local variables of its body, which are gone by now, so it
        // must not be called again.
        SetTickSourceForTesting({});
        // Lets go of replies that are still held, such as those of headersThenStall(), before the
        // server is destroyed.
        server.releaseStalls();
    }

    QString target() const { return folder.file(QStringLiteral("1-c.png")); }

    LoopbackServer server;
    TempFolder folder;
    TForm1 form{QStringLiteral("127.0.0.1:1")};
};

// Sizes -------------------------------------------------------------------------------------

struct SizeCase {
    std::string name;
    QByteArray headers;                 // header lines of a 200 answer
    // Optional, because 0 is a real answer here and cannot also stand for a failure.
    std::optional<std::int64_t> kb;     // nullopt: a conversion failure
};

class SizeTest : public TransferTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeTest, WholeKilobytesFromContentLength)
{
    const SizeCase& c = GetParam();
    // The body never arrives, so the test can finish only if the probe returns on the headers
    // alone.
    server.route("/a/b/c.png", headersThenStall(c.headers));
    const QString link = server.url(QStringLiteral("/a/b/c.png"));
    if (c.kb) {
        EXPECT_EQ(GetUrlSize(form.runContext(), link), *c.kb);
    } else {
        // A call that returns normally reaches ADD_FAILURE. An exception of another type is not
        // caught here and fails the test through GoogleTest.
        try {
            GetUrlSize(form.runContext(), link);
            ADD_FAILURE() << "no conversion failure";
        } catch (const ConversionError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("''abc'' is not a valid integer value"));
        }
    }
}

// The size is bytes / 1024 rounded to the nearest whole number, ties to even: 512 is 0.5 and gives
// 0, 1536 is 1.5 and gives 2, 2560 is 2.5 and gives 2. 1234567890 is about 1205632.7 and gives
// 1205633. The thirteen-digit row gives 4882812500, which does not fit in 32 bits. A missing
// length counts as 0. Row names become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    ContentLength, SizeTest,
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

TEST_F(TransferTest, SizeOfAnUnreachableHostIsZero)
{
    // Nothing listens on the port, and the refused connection has to come back as 0, not as an
    // exception.
    EXPECT_EQ(GetUrlSize(form.runContext(), QStringLiteral("http://127.0.0.1:%1/c.png").arg(LoopbackServer::closedPort())), 0);
}

TEST_F(TransferTest, SizeFollowsRedirects)
{
    // The expected 4 is 4096 / 1024, taken from the last answer and not from the redirect.
    server.route("/old.png", LoopbackServer::redirect("/new.png"));
    server.route("/new.png", headersThenStall("Content-Length: 4096\r\n"));
    EXPECT_EQ(GetUrlSize(form.runContext(), server.url(QStringLiteral("/old.png"))), 4);
}

// Downloads ---------------------------------------------------------------------------------

struct DownloadCase {
    std::string name;
    Reply reply;                       // answer for /img/c.png
    bool complete;
    // An empty array and nullopt differ: the row "empty_body" expects a file of 0 bytes, while a
    // failed download must leave none.
    std::optional<QByteArray> file;    // what the file holds afterwards; nullopt: no file
};

class DownloadTest : public TransferTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadTest, FileOnlyWhenComplete)
{
    const DownloadCase& c = GetParam();
    server.route("/img/c.png", c.reply);
    server.route("/moved/c.png", LoopbackServer::redirect("/img/c.png", 301));
    // The row's name decides the path: only "redirect" enters through /moved, so renaming that row
    // would quietly turn it into a second plain download.
    const QString path = c.name == "redirect" ? QStringLiteral("/moved/c.png") : QStringLiteral("/img/c.png");
    EXPECT_EQ(DownloadToFile(form.runContext(), server.url(path), target()), c.complete);
    if (c.file) {
        // Listing the folder, hidden entries included, also catches a helper file left beside the
        // target.
        EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-c.png")});
        EXPECT_EQ(TempFolder::read(target()), *c.file);
        EXPECT_EQ(form.runContext().progressPosition(), c.file->size());
    } else {
        EXPECT_TRUE(folder.entries().isEmpty()) << folder.entries().join(u' ').toStdString();
        // A failed download has to take back the progress it made: "body_cut_short" receives up to
        // 1000 bytes and still ends at 0.
        EXPECT_EQ(form.runContext().progressPosition(), 0);
    }
}

// The extra lines must each end in CRLF; the CRLF added here is the blank line that closes the
// headers.
QByteArray okHead(const QByteArray& extra) { return "HTTP/1.1 200 OK\r\n" + extra + "\r\n"; }

// Adds whole lines until there are at least 3072 bytes. The first ten lines take 57 bytes each and
// later ones 58, so it stops after 54 lines with 3122 bytes.
QByteArray manyHeaders()
{
    QByteArray lines;
    for (int i = 0; lines.size() < 3 * 1024; ++i)
        lines += "X-Cdn-Trace-" + QByteArray::number(i) + ": " + QByteArray(40, 'v') + "\r\n";
    return lines;
}

// "http10" and "ok_in_other_words" carry status 200 and still count as failures, so the protocol
// version and the reason phrase matter as well as the number. "body_cut_short" and "reset" promise
// 5000 bytes and deliver at most 1000, one with an orderly close and one with a reset. In
// "chunked", the pieces "abc" and "de" must be joined without their size lines.
INSTANTIATE_TEST_SUITE_P(
    Responses, DownloadTest,
    ::testing::Values(
        DownloadCase{"ok", LoopbackServer::ok(bodyOf(1234), "image/png"), true, bodyOf(1234)},
        DownloadCase{"redirect", LoopbackServer::ok(bodyOf(777), "image/png"), true, bodyOf(777)},
        DownloadCase{"empty_body", LoopbackServer::ok("", "image/png"), true, QByteArray("")},
        DownloadCase{"chunked", Reply().send(okHead("Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
                     true, QByteArray("abcde")},
        DownloadCase{"large", LoopbackServer::ok(bodyOf(300'000), "image/png"), true, bodyOf(300'000)},
        // Many buffer-fulls, and a last block of 3 bytes.
        DownloadCase{"large_uneven", LoopbackServer::ok(bodyOf(1'000'003), "image/png"), true, bodyOf(1'000'003)},
        // Pieces that never line up with the 50-byte blocks: reads that find part of a block.
        DownloadCase{"dripped_unaligned",
                     Reply().send(okHead("Content-Length: 2000\r\n")).drip(bodyOf(2000), 37, 1), true, bodyOf(2000)},
        DownloadCase{"headers_3kb", Reply().send(okHead(manyHeaders() + "Content-Length: 100\r\n") + bodyOf(100)),
                     true, bodyOf(100)},
        DownloadCase{"http10", Reply().send(LoopbackServer::response(200, "OK", "x", {}, "HTTP/1.0")), false, std::nullopt},
        DownloadCase{"not_found", LoopbackServer::notFound(), false, std::nullopt},
        DownloadCase{"ok_in_other_words", Reply().send(LoopbackServer::response(200, "Fine", "x")), false, std::nullopt},
        DownloadCase{"body_cut_short", Reply().send(okHead("Content-Length: 5000\r\n") + bodyOf(1000)).close(),
                     false, std::nullopt},
        DownloadCase{"reset", Reply().send(okHead("Content-Length: 5000\r\n") + bodyOf(1000)).pause(30).reset(),
                     false, std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST_F(TransferTest, AnExistingFileIsReplaced)
{
    {
        // The inner block closes the file, so its 5000 bytes are written out before the download
        // starts.
        QFile old(target());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(bodyOf(5000));
    }
    server.route("/c.png", LoopbackServer::ok("new", "image/png"));
    EXPECT_TRUE(DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), target()));
    // Writing over the old file without truncating it would leave 4997 old bytes after "new".
    EXPECT_EQ(TempFolder::read(target()), QByteArray("new"));
}

// Redirects ---------------------------------------------------------------------------------

// An image host behind redirects: the link points at /moved on the fixture's server; the image
// (3000 bytes, 3 KB) lives at /img/c.png on the server a row sends it to.
class RedirectTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        // With this file libcurl accepts the certificate of `secure` and refuses that of
        // `untrusted`.
        CurlSetCaFileForTesting(TestCertificateAuthority::trusted().caFile());
        // All three hosts have the image, so a row that expects failure cannot pass merely because
        // the image was missing.
        for (LoopbackServer* host : {&server, &secure, &untrusted})
            host->route("/img/c.png", LoopbackServer::ok(bodyOf(3000), "image/png"));
    }
    void TearDown() override
    {
        CurlSetCaFileForTesting({});
        // The base class releases the stalls of `server` only.
        secure.releaseStalls();
        TransferTest::TearDown();
    }

public:
    using TransferTest::server;
    // Public, as is `server` through the using line, because the rows below name these members
    // from outside the fixture.
    LoopbackServer secure{TestCertificateAuthority::trusted()};
    LoopbackServer untrusted{TestCertificateAuthority::untrusted()};
};

struct RedirectCase {
    std::string name;
    // A function and not a ready reply: the rows are built before any fixture exists, and some
    // need the address of a server that the fixture owns.
    std::function<Reply(const RedirectTest&)> moved;   // the answer for /moved
    LoopbackServer RedirectTest::*imageHost = nullptr;  // nullptr: the image cannot be reached
};

// Found by GoogleTest through argument-dependent lookup; without it a failing row would be printed
// as raw bytes.
void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

class RedirectRowTest : public RedirectTest, public ::testing::WithParamInterface<RedirectCase> {
protected:
    // Turns a row's member pointer into the server of the running test.
    LoopbackServer& host(LoopbackServer RedirectTest::*member) { return this->*member; }
};

// The probe sizes and the download writes the final image, with no wait on the redirect's
// connection; a redirect that leads nowhere costs that image only: 0 KB, no file.
TEST_P(RedirectRowTest, ProbeAndDownloadReachTheImage)
{
    const RedirectCase& c = GetParam();
    server.route("/moved", LoopbackServer::Handler([this, &c](const LoopbackServer::Request&) { return c.moved(*this); }));
    const QString link = server.url(QStringLiteral("/moved"));
    const bool reached = c.imageHost != nullptr;
    // 3000 / 1024 is about 2.93, which rounds to 3.
    EXPECT_EQ(GetUrlSize(form.runContext(), link), reached ? 3 : 0);
    EXPECT_EQ(DownloadToFile(form.runContext(), link, target()), reached);
    if (!reached) {
        EXPECT_TRUE(folder.entries().isEmpty());
        return;
    }
    EXPECT_EQ(TempFolder::read(target()), bodyOf(3000));
    const LoopbackServer& image = host(c.imageHost);
    // The download names itself after the running executable, so the expected text is built from
    // that name and survives a renamed test program.
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLatin1();
    std::vector<QByteArray> imageRequests;
    // In several rows the same server also answers /moved, so the requests for the image are
    // picked out first.
    for (const auto& request : image.requests()) {
        if (request.target == "/img/c.png")
            imageRequests.push_back(request.raw);
    }
    const QByteArray head = "GET /img/c.png HTTP/1.1\r\nHost: " + image.hostAndPort().toLatin1() + "\r\nUser-Agent: ";
    // Exactly two requests in this order, probe then download. The raw text is compared, so an
    // additional header after a redirect would fail too.
    EXPECT_EQ(imageRequests, (std::vector<QByteArray>{head + "GetUrlSize\r\nAccept: */*\r\n\r\n",
                                                      head + program + "\r\nAccept: */*\r\n\r\n"}));
}

// Rows without an image host expect 0 KB and no file. "loop" sends /moved to itself, so it ends
// only if the client gives up following. "relative_location" has no leading slash and resolves
// against /moved to /img/c.png. "body_ended_by_close" gives no length, so only the closed
// connection marks the end of the redirect's body.
INSTANTIATE_TEST_SUITE_P(
    Chains, RedirectRowTest,
    ::testing::Values(
        RedirectCase{"empty_body_kept_alive", [](const RedirectTest&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect("/img/c.png")); }, &RedirectTest::server},
        RedirectCase{"small_body_kept_alive", [](const RedirectTest&) {
            return LoopbackServer::nginxRedirect("/img/c.png", 301); }, &RedirectTest::server},
        RedirectCase{"chunked_body", [](const RedirectTest&) {
            return LoopbackServer::keptAlive(Reply().send("HTTP/1.1 302 Found\r\nLocation: /img/c.png\r\nTransfer-Encoding: chunked\r\n\r\n"
                                          "4\r\nsee \r\n5\r\nthere\r\n0\r\n\r\n")); }, &RedirectTest::server},
        RedirectCase{"body_ended_by_close", [](const RedirectTest&) {
            return Reply().send("HTTP/1.1 302 Found\r\nLocation: /img/c.png\r\n\r\nsee there").close(); }, &RedirectTest::server},
        RedirectCase{"relative_location", [](const RedirectTest&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect("img/c.png", 307)); }, &RedirectTest::server},
        RedirectCase{"http_to_https", [](const RedirectTest& hosts) {
            return LoopbackServer::nginxRedirect(hosts.secure.url(QStringLiteral("/img/c.png")).toLatin1(), 301); },
            &RedirectTest::secure},
        RedirectCase{"https_not_trusted", [](const RedirectTest& hosts) {
            return LoopbackServer::nginxRedirect(hosts.untrusted.url(QStringLiteral("/img/c.png")).toLatin1()); }},
        RedirectCase{"loop", [](const RedirectTest&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect("/moved", 308)); }},
        RedirectCase{"refused", [](const RedirectTest&) {
            return LoopbackServer::keptAlive(LoopbackServer::redirect(
                QStringLiteral("http://127.0.0.1:%1/img/c.png").arg(LoopbackServer::closedPort()).toLatin1())); }}),
    [](const auto& row) { return row.param.name; });

struct LimitAcrossRedirectsCase {
    std::string name;
    int hops;          // redirects before the image
    int msPerRequest;  // the clock moves this much with every request the hosts answer
    int limitSeconds;
    bool complete;
};

class LimitAcrossRedirectsTest : public TransferTest, public ::testing::WithParamInterface<LimitAcrossRedirectsCase> {};

// The per-file limit counts from before the first request: time spent on redirects is part of it.
TEST_P(LimitAcrossRedirectsTest, TheHopsCountTowardsTheLimit)
{
    const LimitAcrossRedirectsCase& c = GetParam();
    // The clock stands at 0 until the first request is counted. A limit measured only from the
    // last answer would see no time pass at all, and the rows that expect failure would not fail.
    SetTickSourceForTesting([&] { return static_cast<std::uint32_t>(c.msPerRequest * server.requestCount()); });
    form.sSpinEdit1->setValue(c.limitSeconds);
    // Each hop points to the next number; the route after the loop puts the image at the last one.
    // With 0 hops, /hop0 is the image itself.
    for (int hop = 0; hop < c.hops; ++hop)
        server.route("/hop" + QByteArray::number(hop), LoopbackServer::keptAlive(LoopbackServer::redirect("/hop" + QByteArray::number(hop + 1))));
    server.route("/hop" + QByteArray::number(c.hops), LoopbackServer::ok(bodyOf(500), "image/png"));
    EXPECT_EQ(DownloadToFile(form.runContext(), server.url(QStringLiteral("/hop0")), target()), c.complete);
    // Holds for the failing rows too: the image was requested, so it was the limit that ended the
    // download and not a broken chain.
    EXPECT_EQ(server.requestCount(), c.hops + 1);
    EXPECT_EQ(folder.entries().isEmpty(), !c.complete);
}

// The total is rounded to whole seconds and fails only above the limit. Two hops make three
// requests: 3 * 700 = 2100 ms, which is 2 s, too long for a limit of 1 but not for 2. With one
// hop, 1400 ms rounds to 1 and passes, while 1600 ms rounds to 2 and fails.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitAcrossRedirectsTest,
    ::testing::Values(
        LimitAcrossRedirectsCase{"no_redirect_700_against_one", 0, 700, 1, true},
        LimitAcrossRedirectsCase{"one_hop_1400_against_one", 1, 700, 1, true},
        LimitAcrossRedirectsCase{"two_hops_2100_against_one", 2, 700, 1, false},
        LimitAcrossRedirectsCase{"two_hops_2100_against_two", 2, 700, 2, true},
        LimitAcrossRedirectsCase{"one_hop_1600_against_one", 1, 800, 1, false}),
    [](const auto& row) { return row.param.name; });

// Time limit --------------------------------------------------------------------------------

struct LimitCase {
    std::string name;
    int limitSeconds;
    int dataBlocks;       // 50-byte blocks of body; one empty read follows
    bool complete;
};

class TimeLimitTest : public TransferTest, public ::testing::WithParamInterface<LimitCase> {};

// Time moves with the body, 100 ms a block, and the counter wraps on the way: whenever the
// download looks at the clock, the body so far tells the time.
TEST_P(TimeLimitTest, ElapsedSecondsRoundHalfToEven)
{
    const LimitCase& c = GetParam();
    // A block of 50 bytes adds 100 ms. The start lies 1024 ms below the 32-bit wrap, so the
    // reading passes through 0 in the eleventh block, and elapsed time comes out right only by
    // unsigned subtraction.
    SetTickSourceForTesting([&] { return 0xFFFFFC00u + 2u * static_cast<std::uint32_t>(form.runContext().progressPosition()); });
    form.sSpinEdit1->setValue(c.limitSeconds);
    server.route("/c.png", LoopbackServer::ok(bodyOf(50 * c.dataBlocks), "image/png"));
    EXPECT_EQ(DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), target()), c.complete);
    if (c.complete) {
        EXPECT_EQ(TempFolder::read(target()).size(), 50 * c.dataBlocks);
    } else {
        EXPECT_TRUE(folder.entries().isEmpty());
        EXPECT_EQ(form.runContext().progressPosition(), 0);
        // The run's position and the bar on the form are separate values; the flush comes first so
        // that the bar is up to date when it is read.
        form.runContext().flushProgress();
        EXPECT_EQ(form.ProgressBar1->value(), 0);
    }
}

// The server sends the whole body in each row, so only the clock can make one fail. With 15 blocks
// the reading is still 1400 ms after the fourteenth and reaches 1500 with the last, so the limit
// has to be checked after the final block as well.
INSTANTIATE_TEST_SUITE_P(
    Limits, TimeLimitTest,
    ::testing::Values(
        LimitCase{"three_seconds_against_one", 1, 30, false},
        LimitCase{"ends_at_1400_against_one", 1, 14, true},
        LimitCase{"ends_at_1500_against_one", 1, 15, false},   // 1.5 rounds to 2
        LimitCase{"ends_at_2500_against_two", 2, 25, true},    // 2.5 rounds to 2
        LimitCase{"ends_at_2600_against_two", 2, 26, false}),
    [](const auto& row) { return row.param.name; });

// Stop --------------------------------------------------------------------------------------

// The click lands between two blocks, once a tenth of the body is in.
TEST_F(TransferTest, StopBetweenBlocksDeletesTheFile)
{
    bool clicked = false;
    // The tick source doubles as a hook: the download asks for the time between blocks, which lets
    // the click land at a known position without a timer. The constant 0 keeps the time limit out
    // of play.
    SetTickSourceForTesting([&] {
        if (!clicked && form.runContext().progressPosition() >= 200) {
            // Set before the click, so a reading of the clock during the click cannot click again.
            clicked = true;
            form.Button2->click();
        }
        return 0u;
    });
    server.route("/c.png", LoopbackServer::ok(bodyOf(2000), "image/png"));
    EXPECT_FALSE(DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), target()));
    // Shows that the hook really ran, and that the failure above did not come from something else.
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(form.Button2->isEnabled());
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(form.runContext().progressPosition(), 0);
}

TEST_F(TransferTest, StopWhileTheHostStallsEndsTheWait)
{
    // 500 of 2000 bytes arrive and nothing releases the stall during the download, so Stop is the
    // way out.
    server.route("/c.png", Reply().send(okHead("Content-Length: 2000\r\n") + bodyOf(500)).stall());
    bool clicked = false;
    // The timer fires only if the download processes events while it waits for data; a blocking
    // wait would never see the click.
    QTimer::singleShot(30, &form, [&] { clicked = true; form.Button2->click(); });
    EXPECT_FALSE(DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), target()));
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(form.runContext().progressPosition(), 0);
}

// The window keeps answering -----------------------------------------------------------------

TEST_F(TransferTest, TheWindowAnswersWhileAHostStallsTheProbe)
{
    // The first stall holds back even the status line, so the probe is still waiting for headers
    // when the timer fires.
    server.route("/c.png", Reply().stall().send(okHead("Content-Length: 2048\r\n")).stall());
    int answered = 0;
    // The callback itself frees the server, so a probe that shuts out the event loop could not get
    // its answer.
    QTimer::singleShot(30, &form, [&] { ++answered; server.releaseStalls(); });
    EXPECT_EQ(GetUrlSize(form.runContext(), server.url(QStringLiteral("/c.png"))), 2);
    EXPECT_EQ(answered, 1);
}

TEST_F(TransferTest, TheWindowAnswersWhileAHostStallsTheBody)
{
    // The stall splits the body after 400 bytes. The final comparison checks that the two parts
    // join with nothing lost or repeated.
    server.route("/c.png", Reply().send(okHead("Content-Length: 1000\r\n") + bodyOf(400)).stall().send(bodyOf(1000).mid(400)));
    int answered = 0;
    QTimer::singleShot(30, &form, [&] { ++answered; server.releaseStalls(); });
    EXPECT_TRUE(DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), target()));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(TempFolder::read(target()), bodyOf(1000));
}

// Local file failures ------------------------------------------------------------------------

struct LocalFileCase {
    std::string name;
    QString relativePath;   // inside the test folder
};

class LocalFileTest : public TransferTest, public ::testing::WithParamInterface<LocalFileCase> {};

TEST_P(LocalFileTest, AFileThatCannotBeCreatedIsAnInOutError)
{
    const LocalFileCase& c = GetParam();
    // The rows refer to "a folder" and "plain" by name, so both must exist before the download is
    // tried.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("a folder")));
    {
        QFile plain(folder.file(QStringLiteral("plain")));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const QStringList before = folder.entries();
    // The server's answer is complete and valid, which leaves the local path as the cause of the
    // failure.
    server.route("/c.png", LoopbackServer::ok(bodyOf(100), "image/png"));
    const QString path = folder.file(c.relativePath);
    try {
        DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), path);
        ADD_FAILURE() << "no I/O failure";
    } catch (const InOutError& e) {
        // Only the start of the message is compared; the text after the path is left open.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot create file \"") + path + u'"'))
            << e.message().toStdString();
    }
    // Nothing may be added, and cleaning up after the failure must not remove what was there
    // before, such as the folder whose name was given as the target.
    EXPECT_EQ(folder.entries(), before);
    EXPECT_TRUE(QFileInfo(folder.file(QStringLiteral("a folder"))).isDir());
}

// Three ways for creation to fail: the parent folder is missing, the name belongs to a folder, or
// a plain file stands where a folder is needed.
INSTANTIATE_TEST_SUITE_P(
    Paths, LocalFileTest,
    ::testing::Values(
        LocalFileCase{"missing_folder", QStringLiteral("no such folder/1-c.png")},
        LocalFileCase{"name_of_a_folder", QStringLiteral("a folder")},
        LocalFileCase{"inside_a_file", QStringLiteral("plain/1-c.png")}),
    [](const auto& row) { return row.param.name; });

TEST_F(TransferTest, ANameHoldingANulIsRefusedAndNothingIsWritten)
{
    server.route("/c.png", LoopbackServer::ok(bodyOf(100), "image/png"));
    // A system call reads a path only up to the NUL and would create "1-c", so the folder must
    // stay empty as well as the call throw.
    const QString path = folder.file(QStringLiteral("1-c")) + QChar(0) + QStringLiteral("x.png");
    EXPECT_THROW(DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), path), InOutError);
    EXPECT_TRUE(folder.entries().isEmpty());
}

// Holds the process's file size limit low, so that writes fail as on a full disk.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with an error instead, so this comes before the limit is lowered.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit low = previous_;
        // Only the soft limit changes; an ordinary process can raise that again up to the hard
        // limit, which the destructor relies on.
        low.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the signal handler returns, so there is no moment with a
        // low limit and the default action.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(TransferTest, AWriteThatFailsDeletesWhatWasWritten)
{
    server.route("/c.png", LoopbackServer::ok(bodyOf(200'000), "image/png"));
    // The limit holds for the whole process until the end of the test, so other files written
    // meanwhile must stay below 10,000 bytes too. The 200,000-byte body crosses it partway, after
    // part of the file may already be on disk.
    const FileSizeLimit limit(10'000);
    EXPECT_THROW(DownloadToFile(form.runContext(), server.url(QStringLiteral("/c.png")), target()), InOutError);
    EXPECT_TRUE(folder.entries().isEmpty());
}

// Requests ----------------------------------------------------------------------------------

TEST_F(TransferTest, RequestsNameTheirAgents)
{
    server.route("/a/c.png", LoopbackServer::ok("x", "image/png"));
    GetUrlSize(form.runContext(), server.url(QStringLiteral("/a/c.png")));
    DownloadToFile(form.runContext(), server.url(QStringLiteral("/a/c.png")), target());
    const QByteArray host = server.hostAndPort().toLatin1();
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLatin1();
    // ASSERT stops the test here, so the indexing below cannot run past the end of the list.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].raw,
              "GET /a/c.png HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: GetUrlSize\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(server.requests()[1].raw,
              "GET /a/c.png HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + program + "\r\nAccept: */*\r\n\r\n");
}

// File names --------------------------------------------------------------------------------

struct NameCase {
    std::string name;
    QString link;
    QString fileName;
};

// Uses the plain GoogleTest base, as the function under test takes only a string.
class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, TextAfterTheLastSlash)
{
    // QString compares null and empty as equal, so the rows that expect QString() accept either.
    EXPECT_EQ(FileNameFromURL(GetParam().link), GetParam().fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Links, FileNameTest,
    ::testing::Values(
        NameCase{"path", QStringLiteral("http://h/a/b/c.png"), QStringLiteral("c.png")},
        NameCase{"no_slash", QStringLiteral("abc.jpg"), QStringLiteral("abc.jpg")},
        NameCase{"trailing_slash", QStringLiteral("http://h/a/"), QString()},
        NameCase{"query_kept", QStringLiteral("http://h/i.jpg?s=1"), QStringLiteral("i.jpg?s=1")},
        NameCase{"empty", QString(), QString()}),
    [](const auto& row) { return row.param.name; });

} // namespace
