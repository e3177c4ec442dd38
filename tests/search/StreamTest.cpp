// One stream for the whole run: the next results page is asked for while the pictures of the page
// before are still in flight, as soon as the links in hand can no longer fill the count and never
// when they can; commits stay in page order across pages; Stop and a failed page ahead leave the
// run as a one-at-a-time run would. The classic service, on the loopback server, is the fixture:
// its request bytes and page count are fixed.
#include "RunHarness.h"

#include "BuildSettings.h"

#include <QDirIterator>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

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

class Stream : public RunHarness {
protected:
    void SetUp() override
    {
        RunHarness::SetUp();
        for (std::size_t i = 0; i < hosts.size(); ++i)
            recordServer(hosts[i], QStringLiteral("host%1").arg(i));
        // Were a stalled picture never released by the step a test waits for, the run would wait
        // for ever: this ends it, and the test fails on the flag.
        QTimer::singleShot(60000, &safety, [this] {
            safetyReleased = true;
            releaseAll();
        });
    }
    void TearDown() override
    {
        releaseAll();
        RunHarness::TearDown();
    }

    void releaseAll()
    {
        server.releaseStalls();
        for (auto& host : hosts)
            host.releaseStalls();
    }

    // An image the classic service probes, then downloads; `onDownload` runs on the host's thread
    // when the download is asked for, and a stalled download sends half its body, then waits.
    QByteArray imageOn(LoopbackServer& host, const QByteArray& name, std::function<void()> onDownload = {},
                       bool stallDownload = false)
    {
        constexpr int kBytes = 3000;
        auto calls = std::make_shared<std::atomic<int>>(0);
        host.route("/img/" + name, LoopbackServer::Handler([=](const LoopbackServer::Request&) {
            Reply reply;
            const QByteArray body = bodyNamed(name, kBytes);
            if (++*calls > 1) {
                if (onDownload)
                    onDownload();
                if (stallDownload)
                    return reply.send(okHead(kBytes) + body.left(kBytes / 2)).stall().send(body.mid(kBytes / 2));
            }
            reply.keepAlive = true;
            return reply.send(okHead(kBytes) + body);
        }));
        return host.url(QStringLiteral("/img/")).toLatin1() + name;
    }

    // On a host's thread: waits until `ready` says so, then lets `host` answer what it holds back.
    static void releaseWhen(const std::function<bool()>& ready, LoopbackServer& host)
    {
        for (int i = 0; i < 30000 && !ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host.releaseStalls();
    }

    static QByteArray pageOf(const QList<QByteArray>& links)
    {
        QByteArray html = "<html><body>\n";
        for (const QByteArray& link : links)
            html += "<a href=\"" + link + "\"><img src=\"x\"></a>\n";
        return html + "</body></html>";
    }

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

    std::array<LoopbackServer, 2> hosts;
    std::atomic<bool> safetyReleased{false};
    QObject safety;   // the safety's timer goes with the test
};

// Page 1's last picture is held until page 2's last picture is asked for: page 2 must have been
// asked while page 1's tail was in flight, and its pictures end first, yet every number, list line
// and the counter come in page order.
TEST_F(Stream, TheNextPageIsAskedWhileTheTailOfThePageIsInFlight)
{
    const QByteArray c = imageOn(hosts[0], "c.jpg", {}, true);
    // c's body is held until e's download is asked for, and c's download has been asked for too.
    const QByteArray e = imageOn(hosts[1], "e.jpg", [this] {
        hosts[0].waitForRequests(2, 30000);
        hosts[0].releaseStalls();
    });
    pages[0] = pageOf({imageOn(server, "a.jpg"), imageOn(server, "b.jpg"), c});
    pages[1] = pageOf({imageOn(hosts[1], "d.jpg"), e});
    settings.wanted = QStringLiteral("5");
    start();
    EXPECT_FALSE(safetyReleased) << "page 2 was not asked while page 1's last picture was in flight";
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"), QStringLiteral("3-c.jpg"),
                                        QStringLiteral("4-d.jpg"), QStringLiteral("5-e.jpg")}));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("3-c.jpg"))), bodyNamed("c.jpg", 3000));
    EXPECT_EQ(listLines(), (QStringList{QString::fromLatin1(link("a.jpg")),
                                        QString::fromLatin1(link("b.jpg")), QString::fromLatin1(c),
                                        hosts[1].url(QStringLiteral("/img/d.jpg")), QString::fromLatin1(e)}));
    for (int line = 0; line < 5; ++line)
        EXPECT_TRUE(pathRecordOf(line).endsWith(QString::number(line + 1) + u'-' + listLines()[line].section(u'/', -1)))
            << line;
    EXPECT_EQ(counter(), 5);
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20}));
    EXPECT_EQ(statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 5"));
}

// The page asked ahead is the classic request, byte for byte, as a page asked after the one before
// it ended would be.
TEST_F(Stream, APageAskedAheadIsTheSameRequest)
{
    pages[0] = pageOf({imageOn(server, "a.jpg"), imageOn(hosts[0], "c.jpg", {}, true)});
    pages[1] = pageOf({imageOn(hosts[1], "d.jpg", [this] {
        hosts[0].waitForRequests(2, 30000);
        hosts[0].releaseStalls();
    })});
    settings.wanted = QStringLiteral("3");
    start();
    EXPECT_FALSE(safetyReleased);
    EXPECT_EQ(counter(), 3);
    std::vector<QByteArray> pageRequests;
    for (const auto& r : server.requests())
        if (r.target.startsWith("/search?"))
            pageRequests.push_back(r.raw);
    ASSERT_EQ(pageRequests.size(), 2u);
    EXPECT_EQ(pageRequests[1],
              "GET /search?q=%63%61%74&um=1&hl=ru&newwindow=1&client=firefox&rls=" + QByteArray(BuildSettings::ReleaseTag)
                  + ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=20&ndsp=20 HTTP/1.1\r\n"
                    "Host: " + server.hostAndPort().toLatin1() + "\r\n"
                    "Accept: text/html, */*\r\n"
                    "Accept-Charset: UTF-8\r\n"
                    "Accept-Encoding: UTF-8, identity\r\n"
                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

struct CountCase {
    const char* name;
    int wanted;
    QList<QByteArray> firstPage;    // names on the loopback host; "x.jpg" answers 404
    std::vector<int> asked;         // the pages' start offsets, in the order asked
    QStringList files;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class Count : public Stream, public ::testing::WithParamInterface<CountCase> {};

// Never a page the count does not need: the links in hand that can fill it ask nothing more; a
// page asked because a picture failed comes once it has failed.
TEST_P(Count, AsksThePagesAOneAtATimeRunWould)
{
    const CountCase& row = GetParam();
    server.route("/img/x.jpg", LoopbackServer::notFound());
    QList<QByteArray> links;
    for (const QByteArray& name : row.firstPage)
        links << (name == "x.jpg" ? link(name) : imageOn(server, name));
    pages[0] = pageOf(links);
    pages[1] = pageOf({imageOn(server, "p.jpg"), imageOn(server, "q.jpg")});
    settings.wanted = QString::number(row.wanted);
    start();
    EXPECT_EQ(pageStarts(), row.asked);
    EXPECT_EQ(everyFile(), row.files);
    if (row.asked.size() > 1 && row.firstPage.contains("x.jpg")) {
        int secondPage = -1;
        int failed = -1;
        const auto all = server.requests();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].target.startsWith("/search?") && startOf(all[i].target) == 20 && secondPage < 0)
                secondPage = static_cast<int>(i);
            if (all[i].target == "/img/x.jpg")
                failed = static_cast<int>(i);
        }
        EXPECT_GT(secondPage, failed) << "page 2 is asked once the picture it stands in for has failed";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Count, ::testing::Values(
    CountCase{"filled_by_the_first_page", 3, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {0},
              {QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"), QStringLiteral("3-c.jpg")}},
    CountCase{"exactly_filled", 3, {"a.jpg", "b.jpg", "c.jpg"}, {0},
              {QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"), QStringLiteral("3-c.jpg")}},
    CountCase{"a_failure_asks_the_next", 3, {"a.jpg", "x.jpg", "c.jpg"}, {0, 20},
              {QStringLiteral("1-a.jpg"), QStringLiteral("2-c.jpg"), QStringLiteral("3-p.jpg")}},
    CountCase{"too_few_asks_at_once", 4, {"a.jpg", "b.jpg"}, {0, 20},
              {QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"), QStringLiteral("3-p.jpg"), QStringLiteral("4-q.jpg")}}),
    [](const auto& row) { return std::string(row.param.name); });

// The budget holds across pages: never more pictures live than are still wanted, so with three
// wanted the fourth link of the second page is never asked for.
TEST_F(Stream, TheBudgetHoldsAcrossPages)
{
    server.route("/img/x.jpg", LoopbackServer::notFound());
    pages[0] = pageOf({link("x.jpg")});
    pages[1] = pageOf({imageOn(server, "b.jpg"), imageOn(server, "c.jpg"), imageOn(server, "d.jpg"),
                       imageOn(server, "e.jpg")});
    settings.wanted = QStringLiteral("3");
    start();
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-b.jpg"), QStringLiteral("2-c.jpg"), QStringLiteral("3-d.jpg")}));
    EXPECT_EQ(imageRequests("e.jpg"), 0);
    EXPECT_EQ(counter(), 3);
}

// The page after is refused while page 1's last picture is in flight: that picture is committed
// first, whole and counted, and only then does the run end with the page's failure.
TEST_F(Stream, ARefusedPageAheadEndsTheRunAfterThePicturesBeforeIt)
{
    // The refusal goes out once c's download has been asked for, while c's body still drips.
    const auto refuseOnceThePageIsAsked = [this] {
        releaseWhen([this] { return pageStarts().size() == 2; }, server);
    };
    hosts[0].route("/img/c.jpg", LoopbackServer::Handler([=, calls = std::make_shared<std::atomic<int>>(0)](
                                                              const LoopbackServer::Request&) {
        const QByteArray body = bodyNamed("c.jpg", 3000);
        if (++*calls == 1)
            return LoopbackServer::keptAlive(Reply().send(okHead(3000) + body));
        refuseOnceThePageIsAsked();
        return Reply().send(okHead(3000)).drip(body, 100, 5);
    }));
    const QByteArray c = hosts[0].url(QStringLiteral("/img/c.jpg")).toLatin1();
    pages[0] = pageOf({imageOn(server, "a.jpg"), imageOn(server, "b.jpg"), c});
    server.route("/search", LoopbackServer::Handler([this](const LoopbackServer::Request& r) {
        if (startOf(r.target) == 0)
            return LoopbackServer::ok(pages[0]);
        return Reply().stall().send(LoopbackServer::response(503, "Service Unavailable", "busy"));
    }));
    settings.wanted = QStringLiteral("5");
    start();
    EXPECT_FALSE(safetyReleased);
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"), QStringLiteral("3-c.jpg")}));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("3-c.jpg"))), bodyNamed("c.jpg", 3000));
    EXPECT_EQ(counter(), 3);
    EXPECT_EQ(errors(), QStringList{QStringLiteral("HTTP/1.1 503 Service Unavailable.")});
    EXPECT_TRUE(idle());
}

// Stop while the page after is on its way: everything ends at once, the picture in flight leaves
// no part file, and what was committed stays.
TEST_F(Stream, StopWhileAPageIsAskedAheadEndsEverything)
{
    pages[0] = pageOf({imageOn(server, "a.jpg"), imageOn(server, "b.jpg"), imageOn(hosts[0], "c.jpg", {}, true)});
    server.route("/search", LoopbackServer::Handler([this](const LoopbackServer::Request& r) {
        return startOf(r.target) == 0 ? LoopbackServer::ok(pages[0]) : Reply().stall();
    }));
    settings.wanted = QStringLiteral("5");
    stopWhen([this] { return pageStarts().size() == 2 && listLines().size() == 3 && hosts[0].requestCount() == 2; });
    start();
    EXPECT_FALSE(safetyReleased);
    EXPECT_EQ(everyFile(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg")}));
    EXPECT_EQ(counter(), 2);
    EXPECT_EQ(listLines().size(), 3) << "the picture in flight was listed";
    EXPECT_EQ(statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 2"));
    EXPECT_TRUE(idle());
}

} // namespace
