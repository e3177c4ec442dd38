// Images fetched side by side: the list, the numbers, the files, the counter and the preview move
// exactly as in a run that fetched one image at a time, whatever order the transfers end in; the
// limits hold at the hosts; Stop, the wanted count and failures leave no part file behind.
#include "RunHarness.h"

#include "ServiceCatalog.h"

#include <QDirIterator>
#include <QDir>

#include <array>
#include <mutex>

namespace {

using Reply = LoopbackServer::Reply;

QByteArray bodyNamed(const QByteArray& name, int bytes)
{
    QByteArray body = name;
    while (body.size() < bytes)
        body += name;
    return body.left(bytes);
}

QByteArray okHead(int length) { return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n"; }

class SideBySide : public RunHarness {
protected:
    void SetUp() override
    {
        RunHarness::SetUp();
        for (std::size_t i = 0; i < hosts.size(); ++i)
            recordServer(hosts[i], QStringLiteral("host%1").arg(i));
    }
    void TearDown() override
    {
        for (auto& host : hosts)
            host.releaseStalls();
        server.releaseStalls();
        RunHarness::TearDown();
    }

    // An image on one of the other hosts: the probe is answered at once, the download after
    // `downloadDelayMs`, with a body that names the image.
    QByteArray imageOn(LoopbackServer& host, const QByteArray& name, int bytes, int downloadDelayMs = 0)
    {
        auto calls = std::make_shared<int>(0);
        host.route("/img/" + name, LoopbackServer::Handler([=](const LoopbackServer::Request&) {
            Reply reply;
            if (++*calls > 1 && downloadDelayMs > 0)
                reply.pause(downloadDelayMs);
            reply.send(okHead(bytes) + bodyNamed(name, bytes));
            reply.keepAlive = true;
            return reply;
        }));
        return host.url(QStringLiteral("/img/")).toLatin1() + name;
    }

    void pageOfLinks(const QList<QByteArray>& links)
    {
        QByteArray html = "<html><body>\n";
        for (const QByteArray& l : links)
            html += "<a href=\"" + l + "\"><img src=\"x\"></a>\n";
        pages[0] = html + "</body></html>";
    }

    int requestsOf(const LoopbackServer& host, const QByteArray& name) const
    {
        int count = 0;
        for (const auto& r : host.requests())
            count += r.target == "/img/" + name ? 1 : 0;
        return count;
    }

    // Every file under the target folder, hidden ones included.
    QStringList everyFile() const
    {
        QStringList files;
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder.path()).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    std::array<LoopbackServer, 3> hosts;
};

TEST_F(SideBySide, ImagesThatFinishFirstWaitForTheirTurn)
{
    // The first image's body is held back until the last image is asked for, so the last image
    // ends first; a run that fetched one image at a time would wait here for ever.
    struct Gate {
        std::mutex mutex;
        bool lastAskedFor = false;
        int callsOfFirst = 0;
        int callsOfLast = 0;
    };
    auto gate = std::make_shared<Gate>();
    hosts[0].route("/img/a.jpg", LoopbackServer::Handler([gate](const LoopbackServer::Request&) {
        std::lock_guard lock(gate->mutex);
        if (++gate->callsOfFirst == 1)
            return LoopbackServer::keptAlive(Reply().send(okHead(3000)));
        Reply reply;
        reply.send(okHead(3000) + bodyNamed("a.jpg", 1000));
        if (!gate->lastAskedFor)
            reply.stall();
        return reply.send(bodyNamed("a.jpg", 3000).mid(1000));
    }));
    hosts[2].route("/img/d.jpg", LoopbackServer::Handler([this, gate](const LoopbackServer::Request&) {
        std::lock_guard lock(gate->mutex);
        if (++gate->callsOfLast > 1) {
            gate->lastAskedFor = true;
            hosts[0].releaseStalls();
        }
        return LoopbackServer::keptAlive(Reply().send(okHead(500) + bodyNamed("d.jpg", 500)));
    }));
    const QList<QByteArray> links{hosts[0].url(QStringLiteral("/img/a.jpg")).toLatin1(), imageOn(hosts[1], "b.jpg", 2000, 50),
                                  imageOn(hosts[2], "c.jpg", 1000, 20), hosts[2].url(QStringLiteral("/img/d.jpg")).toLatin1()};
    pageOfLinks(links);
    start();
    EXPECT_EQ(listLines(), (QStringList{QString::fromLatin1(links[0]), QString::fromLatin1(links[1]),
                                        QString::fromLatin1(links[2]), QString::fromLatin1(links[3])}));
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"), QStringLiteral("3-c.jpg"),
                                        QStringLiteral("4-d.jpg")}));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("1-a.jpg"))), bodyNamed("a.jpg", 3000));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("4-d.jpg"))), bodyNamed("d.jpg", 500));
    EXPECT_EQ(pathRecordOf(1), folder.file(QStringLiteral("2-b.jpg")));
    EXPECT_EQ(statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 4"));
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 4"));
}

TEST_F(SideBySide, EachHostGetsAtMostTwoConnectionsAtOnce)
{
    QList<QByteArray> links;
    for (int i = 0; i < 6; ++i) {
        links << imageOn(hosts[0], "a" + QByteArray::number(i) + ".jpg", 200, 60);
        links << imageOn(hosts[1], "b" + QByteArray::number(i) + ".jpg", 200, 60);
    }
    pageOfLinks(links);
    start();
    EXPECT_EQ(listLines().size(), 12);
    EXPECT_EQ(everyFile().size(), 12);
    EXPECT_EQ(hosts[0].peakRequestsAnswered(), 2);
    EXPECT_EQ(hosts[1].peakRequestsAnswered(), 2);
}

TEST_F(SideBySide, LinksOnlyProbesSideBySide)
{
    QList<QByteArray> links;
    for (int i = 0; i < 5; ++i) {
        const QByteArray name = "p" + QByteArray::number(i) + ".png";
        hosts[0].route("/img/" + name, LoopbackServer::keptAlive(Reply().pause(60).send(okHead(100) + QByteArray(100, 'p'))));
        links << hosts[0].url(QStringLiteral("/img/")).toLatin1() + name;
    }
    pageOfLinks(links);
    settings.linksOnly = true;
    start();
    EXPECT_EQ(listLines().size(), 5);
    EXPECT_TRUE(everyFile().isEmpty());
    EXPECT_EQ(hosts[0].requestCount(), 5) << "one probe each";
    EXPECT_EQ(hosts[0].peakRequestsAnswered(), 2);
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 5"));
}

// A run asked for two sends no request for a third image unless one of the two fails; the one
// that failed gives its number to the next.
TEST_F(SideBySide, NoMoreImagesAskedForThanAreStillWanted)
{
    const QList<QByteArray> links{imageOn(hosts[0], "a.jpg", 100), imageOn(hosts[1], "big.jpg", 50 * 1024),
                                  imageOn(hosts[2], "c.jpg", 100), imageOn(hosts[0], "d.jpg", 100),
                                  imageOn(hosts[1], "e.jpg", 100)};
    pageOfLinks(links);
    settings.wanted = QStringLiteral("2");
    settings.upperKb = QStringLiteral("10");   // big.jpg is too large
    start();
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-c.jpg")}));
    EXPECT_EQ(requestsOf(hosts[1], "big.jpg"), 1) << "probed, never downloaded";
    EXPECT_EQ(requestsOf(hosts[0], "d.jpg"), 0);
    EXPECT_EQ(requestsOf(hosts[1], "e.jpg"), 0);
    EXPECT_EQ(statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 2"));
}

TEST_F(SideBySide, AFailureInTheMiddleKeepsTheNumbersConsecutive)
{
    const QList<QByteArray> links{imageOn(hosts[0], "a.jpg", 100, 100), hosts[1].url(QStringLiteral("/img/gone.jpg")).toLatin1(),
                                  imageOn(hosts[2], "c.jpg", 100), imageOn(hosts[0], "d.jpg", 100)};
    pageOfLinks(links);
    start();
    EXPECT_EQ(listLines().size(), 4);
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-c.jpg"), QStringLiteral("3-d.jpg")}));
    EXPECT_TRUE(pathRecordOf(1).isEmpty());
    EXPECT_EQ(pathRecordOf(3), folder.file(QStringLiteral("3-d.jpg")));
    EXPECT_EQ(counter(), 3);
}

struct RepeatCase {
    const char* name;
    int bytes;                // of a.jpg; the upper limit is 10 KB
    int requestsForA;         // probes and downloads
    QStringList files;
};

class SameLinkTwice : public SideBySide, public ::testing::WithParamInterface<RepeatCase> {};

// The second occurrence is new only if the first was not listed: then it is counted and probed again.
TEST_P(SameLinkTwice, TheSecondIsJudgedWhenItsTurnComes)
{
    const QByteArray a = imageOn(hosts[0], "a.jpg", GetParam().bytes);
    pageOfLinks({a, imageOn(hosts[1], "b.jpg", 100), a});
    settings.upperKb = QStringLiteral("10");
    start();
    EXPECT_EQ(requestsOf(hosts[0], "a.jpg"), GetParam().requestsForA);
    EXPECT_EQ(everyFile(), GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(Table, SameLinkTwice, ::testing::Values(
    RepeatCase{"first_taken_second_skipped", 100, 2, {QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg")}},
    RepeatCase{"first_too_large_second_probed_again", 40 * 1024, 2, {QStringLiteral("1-b.jpg")}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SideBySide, StopInTheMiddleOfAFlightCountsOnlyWhatWasCommitted)
{
    // a is written; b and c are in the middle of their bodies when Stop is pressed.
    const QByteArray a = imageOn(hosts[0], "a.jpg", 100);
    for (const QByteArray& name : {QByteArray("b.jpg"), QByteArray("c.jpg")}) {
        auto calls = std::make_shared<int>(0);
        hosts[1].route("/img/" + name, LoopbackServer::Handler([calls](const LoopbackServer::Request&) {
            return ++*calls > 1 ? Reply().send(okHead(5000) + QByteArray(1000, 's')).stall()
                                : LoopbackServer::keptAlive(Reply().send(okHead(5000)));
        }));
    }
    pageOfLinks({a, hosts[1].url(QStringLiteral("/img/b.jpg")).toLatin1(), hosts[1].url(QStringLiteral("/img/c.jpg")).toLatin1()});
    // b is listed and waited for, its download on the wire; c's download is on the wire behind it;
    // the page after, asked ahead, has been asked.
    stopWhen([this] {
        return listLines().size() == 2 && requestsOf(hosts[1], "b.jpg") == 2 && requestsOf(hosts[1], "c.jpg") == 2
            && pageStarts().size() == 2;
    });
    start();
    EXPECT_EQ(everyFile(), QStringList{QStringLiteral("1-a.jpg")}) << "no part file is left";
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 1"));
    ASSERT_EQ(listLines().size(), 2) << "b was listed when its turn came; c never was";
    EXPECT_TRUE(pathRecordOf(1).isEmpty());
    EXPECT_EQ(recorder->progressPosition(), 0);
    EXPECT_TRUE(idle());
}

// A stepped clock that stands still decides the engine's limits and never the run's turns for the
// window: the bar follows a body that stalls and Stop is honoured, with no reading of the clock
// moving. Should the run go many readings without a turn, the clock jumps ten minutes, so that the
// time limit ends the run and the test fails rather than hangs. (The window's own answers under
// such a clock: WholeRunTest.cpp of the window's tests.)
TEST_F(SideBySide, AClockThatStandsStillLeavesTheWindowAnswering)
{
    hosts[0].route("/img/b.jpg", LoopbackServer::Handler([this](const LoopbackServer::Request&) {
        return requestsOf(hosts[0], "b.jpg") > 1 ? Reply().send(okHead(5000) + QByteArray(1000, 's')).stall()
                                                 : LoopbackServer::keptAlive(Reply().send(okHead(5000)));
    }));
    pageOfLinks({hosts[0].url(QStringLiteral("/img/b.jpg")).toLatin1()});
    settings.secondsPerFile = 1;
    struct Still {
        int readingsSinceTurn = 0;
        bool frozen = false;
    };
    auto still = std::make_shared<Still>();
    clock.set([still] {
        still->frozen = still->frozen || ++still->readingsSinceTurn > 5000;
        return still->frozen ? 5000u + 600'000u : 5000u;
    });
    int barWhenStopped = -1;
    recorder->onEachPass([still] { still->readingsSinceTurn = 0; });
    stopWhen([&] {
        // The page after, asked ahead, has been asked too.
        if (requestsOf(hosts[0], "b.jpg") != 2 || recorder->progressPosition() <= 0 || pageStarts().size() != 2)
            return false;
        barWhenStopped = recorder->progressPosition();
        return true;
    });
    start();
    EXPECT_GT(barWhenStopped, 0) << "the bar never showed the body's first part";
    EXPECT_FALSE(still->frozen) << "the window had no turn while the clock stood still";
    EXPECT_EQ(everyFile(), QStringList()) << "no part file is left";
    EXPECT_EQ(counter(), 0);
    EXPECT_TRUE(idle());
}

// b stalls in its body; the limit of one second ends it alone, while a and c are taken. The clock
// jumps two seconds once a is written, c's part file is whole and b's download has reached its host,
// so only b is still on its way (it used to drip for three real seconds).
TEST_F(SideBySide, TheTimeLimitCountsForEachImageAlone)
{
    const QByteArray a = imageOn(hosts[0], "a.jpg", 100);
    auto calls = std::make_shared<int>(0);
    hosts[1].route("/img/b.jpg", LoopbackServer::Handler([calls](const LoopbackServer::Request&) {
        return ++*calls > 1 ? Reply().send(okHead(3000) + QByteArray(100, 'd')).stall()
                            : LoopbackServer::keptAlive(Reply().send(okHead(3000)));
    }));
    const QByteArray c = imageOn(hosts[2], "c.jpg", 100);
    pageOfLinks({a, hosts[1].url(QStringLiteral("/img/b.jpg")).toLatin1(), c});
    settings.secondsPerFile = 1;
    const QString target = folder.path();
    clock.set([this, target] {
        const QDir dir(target);
        if (!dir.exists(QStringLiteral("1-a.jpg")) || requestsOf(hosts[1], "b.jpg") < 2)
            return 0u;
        for (const QString& name : dir.entryList({QStringLiteral(".snapcomber-*.part")}, QDir::Files | QDir::Hidden)) {
            if (TempFolder::read(dir.filePath(name)) == bodyNamed("c.jpg", 100))
                return 2000u;
        }
        return 0u;
    });
    start();
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-c.jpg")}));
    EXPECT_EQ(listLines().size(), 3);
    EXPECT_TRUE(pathRecordOf(1).isEmpty());
    EXPECT_EQ(counter(), 2);
}

struct LateCase {
    const char* name;
    std::uint32_t lateMs;   // how late the clock says the download's answer came
    int limitSeconds;
    bool taken;
};

class LateDownload : public SideBySide, public ::testing::WithParamInterface<LateCase> {};

// The clock stands still until the host has the download's request, then jumps: whole seconds
// since that image's own first request, rounded half to even, against the limit.
TEST_P(LateDownload, SecondsRoundHalfToEvenAgainstTheLimit)
{
    const LateCase& c = GetParam();
    pageOfLinks({imageOn(hosts[0], "late.jpg", 750)});
    clock.set([this, c] { return requestsOf(hosts[0], "late.jpg") >= 2 ? c.lateMs : 0u; });
    settings.secondsPerFile = c.limitSeconds;
    start();
    EXPECT_EQ(everyFile(), c.taken ? QStringList{QStringLiteral("1-late.jpg")} : QStringList());
    EXPECT_EQ(counter(), c.taken ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LateDownload, ::testing::Values(
    LateCase{"ms1499_against_one", 1499, 1, true},
    LateCase{"ms1500_against_one", 1500, 1, false},
    LateCase{"ms2500_against_two", 2500, 2, true},
    LateCase{"ms2600_against_two", 2600, 2, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The bing service on a loopback site, ready to start a run into a temporary folder.
class SideBySideServices : public RunHarness {
protected:
    void SetUp() override
    {
        RunHarness::SetUp();
        choose(ServiceCatalog::Bing(), site.url());
        settings.wanted = QStringLiteral("10");
        recordServer(site, QStringLiteral("site"));
        recordServer(images, QStringLiteral("images"));
    }

    // A result anchor whose full-size link is /img/<name> on `host`.
    static QByteArray anchor(const LoopbackServer& host, const char* name)
    {
        return R"(<a class="iusc" m="{&quot;murl&quot;:&quot;)" + host.url(QStringLiteral("/img/")).toLatin1().replace("/", "\\/")
            + name + R"(&quot;}"></a>)";
    }

    // The first page lists `first`, every later one `later`.
    void bingPages(const QByteArray& first, const QByteArray& later)
    {
        site.route("/images/async", LoopbackServer::Handler([first, later](const LoopbackServer::Request& r) {
            return LoopbackServer::ok(r.target.contains("first=1&") ? first : later);
        }));
    }

    QStringList files() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    LoopbackServer site;
    LoopbackServer images;   // another image host
};

// The services that tell what an image is fetch each image with one GET: its headers size it,
// its body is the download.
TEST_F(SideBySideServices, OneGetPerImage)
{
    settings.upperKb = QStringLiteral("1");
    bingPages(anchor(site, "a.jpg") + anchor(site, "big.jpg") + anchor(site, "c.png"), "<div></div>");
    site.route("/img/a.jpg", LoopbackServer::ok(imageBytes(500), "image/jpeg"));
    site.route("/img/big.jpg", LoopbackServer::ok(imageBytes(300 * 1024), "image/jpeg"));
    site.route("/img/c.png", LoopbackServer::ok(imageBytes(600, "image/png"), "image/png"));
    start();
    EXPECT_EQ(files(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-c.png")}));
    for (const char* name : {"/img/a.jpg", "/img/big.jpg", "/img/c.png"}) {
        int requests = 0;
        for (const auto& r : site.requests())
            requests += r.target == name ? 1 : 0;
        EXPECT_EQ(requests, 1) << name;
    }
}

// A host with an image on each of two pages pays for its connection once. One connection a host:
// the second page is asked while the first page's image is in flight.
TEST_F(SideBySideServices, ConnectionsAreKeptFromPageToPage)
{
    reopen({8, 1});
    const QByteArray first = anchor(images, "a.jpg");
    bingPages(first, first + anchor(images, "b.jpg"));
    for (const char* name : {"/img/a.jpg", "/img/b.jpg"})
        images.route(name, LoopbackServer::keptAlive(LoopbackServer::ok(imageBytes(500), "image/jpeg")));
    start();
    EXPECT_EQ(files(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg")}));
    EXPECT_EQ(images.requestCount(), 2);
    EXPECT_EQ(images.connectionCount(), 1);
}

} // namespace
