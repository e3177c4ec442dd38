// Whole runs of the services chosen in the window, against loopback APIs and image hosts: known
// sizes without probes, types told by the host, credits written beside the pictures, refusals,
// and the end of the results.
#include "RunHarness.h"

#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "WebImages.h"

namespace {

QString completed(int count)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов %1").arg(count);
}

TEST_F(ServiceRun, CommonsTakesTheSizesItGivesAndCreditsEachPicture)
{
    choose(ServiceCatalog::Wikimedia());
    // The first reply starts at 1 and is marked as having more, so it continues at 1 + 19 = 20;
    // that offset selects the second reply, which ends the results.
    commonsPages({commonsReply({{"A.jpg", 2048, "image/jpeg"}, {"D.svg", 10, "image/svg+xml"}, {"B.png", 100, "image/png"}}, 1, true),
                  commonsReply({{"C.gif", 50, "image/gif"}}, 20, false)});
    image("A.jpg", 2048);
    image("B.png", 100, "image/png");
    image("C.gif", 50, "image/gif");
    start();

    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-A.jpg"), QStringLiteral("2-B.png"), QStringLiteral("3-C.gif"),
                                             kSourcesFileName}));
    EXPECT_EQ(statusText(), completed(3));
    // Known sizes: one request per picture, the download, and none for the drawing.
    for (const char* name : {"A.jpg", "B.png", "C.gif"})
        EXPECT_EQ(imageRequests(name), 1) << name;
    EXPECT_EQ(imageRequests("D.svg"), 0);
    const auto asked = requestsTo("/w/api.php");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(queryOf(asked[1].target).queryItemValue(QStringLiteral("gsroffset")), QStringLiteral("20"));
    // Wikimedia turns away agents that do not say who they are, on the API and on the image host.
    for (const auto& r : server.requests())
        EXPECT_EQ(agentOf(r), ProgramAgent()) << r.target.constData();
    // The reply holds the title as "File:A.jpg" and the artist as a link around Ann; the sources
    // file must have them without the prefix and the markup.
    const QByteArray credit = "\tAnn\tCC BY 4.0\thttps://creativecommons.org/licenses/by/4.0\thttps://commons.wikimedia.org/wiki/File:";
    EXPECT_EQ(sources(), "file\tlink\ttitle\tauthor\tlicence\tlicence_url\tsource_page\n"
                         "1-A.jpg\t" + link("A.jpg") + "\tA.jpg" + credit + "A.jpg\n"
                         "2-B.png\t" + link("B.png") + "\tB.png" + credit + "B.png\n"
                         "3-C.gif\t" + link("C.gif") + "\tC.gif" + credit + "C.gif\n");
}

// With a limit of 100 KB the 500 KB file is dropped on the size in the reply, so it is neither
// probed nor listed, while the 10 KB one is taken.
TEST_F(ServiceRun, KnownSizeOutsideTheLimitsIsNeverRequested)
{
    choose(ServiceCatalog::Wikimedia());
    commonsPages({commonsReply({{"big.jpg", 500 * 1024, "image/jpeg"}, {"small.jpg", 10 * 1024, "image/jpeg"}}, 1, false)});
    image("big.jpg", 500 * 1024);
    image("small.jpg", 10 * 1024);
    settings.upperKb = QStringLiteral("100");
    start();
    EXPECT_EQ(imageRequests("big.jpg"), 0);
    EXPECT_EQ(listLines(), QStringList{QString::fromLatin1(link("small.jpg"))});
    EXPECT_EQ(statusText(), completed(1));
}

struct HostTypeCase {
    // Becomes part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char* name;
    bool linksOnly;
};

class OpenverseHostType : public ServiceRun, public ::testing::WithParamInterface<HostTypeCase> {};

TEST_P(OpenverseHostType, LinkWithoutAnEndingIsTypedByItsHost)
{
    choose(ServiceCatalog::Openverse());
    // The results differ in what is told: photo has neither type nor size and is typed by its
    // host; page turns out to be HTML and is dropped; g.gif has a type but no size; v.svg is
    // refused on its told type; sized has a size but no type.
    openversePages({{openverseResult("photo", "null", "null"), openverseResult("page", "null", "null"),
                     openverseResult("g.gif", R"("gif")", "null"), openverseResult("v.svg", R"("svg")", "5"),
                     openverseResult("sized", "null", "300")}});
    image("photo", 300, "image/png");
    image("page", 300, "text/html");
    image("g.gif", 40, "image/gif");
    image("v.svg", 5, "image/svg+xml");
    image("sized", 300, "image/jpeg");
    settings.linksOnly = GetParam().linksOnly;
    start();
    EXPECT_EQ(listLines(), (QStringList{QString::fromLatin1(link("photo")), QString::fromLatin1(link("g.gif")),
                                        QString::fromLatin1(link("sized"))}));
    EXPECT_EQ(imageRequests("v.svg"), 0);
    EXPECT_EQ(statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 3"));
    // The run ends at the last of the results, after one page.
    EXPECT_EQ(requestsTo("/v1/images/").size(), 1u);
    EXPECT_TRUE(errors().isEmpty());
    // With links only nothing is written, not even the sources file, and a single request per
    // image has to be enough. The checks after this block are about files.
    if (GetParam().linksOnly) {
        EXPECT_TRUE(folder.entries().isEmpty());
        for (const char* name : {"photo", "g.gif", "sized"})
            EXPECT_EQ(imageRequests(name), 1) << name;
        return;
    }
    // Where the link has no ending, the Content-Type supplies it: image/png gives .png and
    // image/jpeg gives .jpg. The dropped results leave no gaps in the numbers.
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-photo.png"), QStringLiteral("2-g.gif"),
                                             QStringLiteral("3-sized.jpg"), kSourcesFileName}));
    // The licence text is put together from two fields of the reply: "by-sa" and "2.0" become CC
    // BY-SA 2.0.
    const QByteArray line = "1-photo.png\t" + link("photo") + "\tT photo\tBo\tCC BY-SA 2.0\t"
                            "https://creativecommons.org/licenses/by-sa/2.0/\thttps://www.flickr.com/photos/bo/photo\n";
    EXPECT_TRUE(sources().contains(line)) << sources().constData();
}

INSTANTIATE_TEST_SUITE_P(Table, OpenverseHostType, ::testing::Values(HostTypeCase{"downloads", false},
                                                                     HostTypeCase{"links_only", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two pages are served, so each reply gives page_count 2, and the run must stop there without
// asking for a third page to find it empty.
TEST_F(ServiceRun, OpenversePagesEndAtItsLastPage)
{
    choose(ServiceCatalog::Openverse());
    openversePages({{openverseResult("a.jpg", R"("jpg")", "100")}, {openverseResult("b.jpg", R"("jpg")", "100")}});
    image("a.jpg", 100);
    image("b.jpg", 100);
    start();
    std::vector<QString> asked;
    for (const auto& r : requestsTo("/v1/images/"))
        asked.push_back(queryOf(r.target).queryItemValue(QStringLiteral("page")));
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(statusText(), completed(2));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(errors().isEmpty());
}

struct RefusalCase {
    const char* name;
    const char* service;
    QByteArray reply;
    QString report;
};

class ServiceRefused : public ServiceRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServiceRefused, EndsTheRunIdleWithOneMessage)
{
    // The result of Find() is dereferenced at once, so a row's service key must be in the catalog.
    choose(*ServiceCatalog::Find(QString::fromLatin1(GetParam().service)));
    // Both API paths give the same reply, so a row needs no path of its own.
    for (const char* path : {"/w/api.php", "/v1/images/"})
        server.route(path, LoopbackServer::Reply().send(GetParam().reply));
    start();
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors()[0], GetParam().report);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(listLines().isEmpty());
    // One request in all: the run does not retry, even where Retry-After gives a time, and does
    // not go on to another page.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(statusText(), QStringLiteral("Готов к работе"));
    EXPECT_TRUE(idle());
}

// The rows cover four forms of refusal: an error object under status 200, a 429 with JSON detail,
// a 503 with an HTML page, and a 200 whose JSON has another shape. Retry-After adds the closing
// advice with its seconds, 5 or 51; rows without the header expect none. For the HTML page the
// report gives the status and quotes nothing of the body.
INSTANTIATE_TEST_SUITE_P(Table, ServiceRefused, ::testing::Values(
    RefusalCase{"commons_error_with_status_200", "wikimedia",
                json(R"({"error":{"code":"maxlag","info":"Waiting for a database server: 6 seconds lagged.","docref":"See https://commons.wikimedia.org/w/api.php"},"servedby":"mw1"})",
                     "Retry-After: 5\r\n"),
                QStringLiteral("Служба «Wikimedia Commons» отказала в запросе: maxlag — Waiting for a database server: "
                               "6 seconds lagged. Повторите попытку через 5 с.")},
    RefusalCase{"openverse_throttled", "openverse",
                LoopbackServer::response(429, "Too Many Requests",
                                         R"({"detail":"Request was throttled. Expected available in 51 seconds."})",
                                         "Content-Type: application/json\r\nRetry-After: 51\r\n"),
                QStringLiteral("Служба «Openverse» отказала в запросе: 429 Too Many Requests — Request was throttled. "
                               "Expected available in 51 seconds. Повторите попытку через 51 с.")},
    RefusalCase{"commons_blocked_by_nginx", "wikimedia",
                LoopbackServer::response(503, "Service Temporarily Unavailable",
                                         "<html><head><title>503 Service Temporarily Unavailable</title></head></html>",
                                         "Server: nginx\r\nContent-Type: text/html\r\n"),
                QStringLiteral("Служба «Wikimedia Commons» отказала в запросе: 503 Service Temporarily Unavailable.")},
    RefusalCase{"openverse_changed_its_replies", "openverse", json(R"({"items":[]})"),
                QStringLiteral("Служба «Openverse» прислала ответ, который не удалось прочитать. Возможно, она изменила "
                               "свой интерфейс.")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ServiceRun, FirstPageWithoutImagesGivesTheServicesOwnMessage)
{
    choose(ServiceCatalog::Wikimedia());
    // The reply has no query object at all, which must count as an empty result and not as an
    // unreadable reply: it goes to messages() and leaves errors() empty.
    commonsPages({R"({"batchcomplete":true})"});
    start();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], ServiceCatalog::Wikimedia().noLinksMessage());
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(ServiceRun, BingLinkWithoutAnEndingIsTypedByItsHostAndLeavesNoCredits)
{
    choose(ServiceCatalog::Bing());
    const QByteArray anchor = R"(<a class="iusc" m="{&quot;murl&quot;:&quot;)" + link("render?id=7").replace("/", "\\/")
        + R"(&quot;}"></a>)";
    // The page with first=1 holds the one link; any other page is empty, which lets the run end.
    server.route("/images/async", LoopbackServer::Handler([anchor](const LoopbackServer::Request& r) {
        return queryOf(r.target).queryItemValue(QStringLiteral("first")) == u"1" ? LoopbackServer::ok(anchor)
                                                                                  : LoopbackServer::ok("<div></div>");
    }));
    server.route("/img/render", LoopbackServer::ok(imageBytes(70), "image/jpeg"));
    start();
    // The name comes from the path without "?id=7" and the ending from image/jpeg. The exact list
    // also shows that no sources file was written.
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-render.jpg")});
    EXPECT_EQ(statusText(), completed(1));
}

// A run keeps the service it started with, whatever the settings say meanwhile. (The choice
// locked with the settings during a run: WholeRunTest.cpp of the window's tests.)
TEST_F(ServiceRun, ARunKeepsTheServiceItStartedWith)
{
    choose(ServiceCatalog::Openverse());
    openversePages({{openverseResult("a.jpg", R"("jpg")", "100")}, {openverseResult("b.jpg", R"("jpg")", "100")}});
    image("a.jpg", 100);
    // The headers arrive and the body waits, which holds the run in the middle of b.jpg until the
    // stall is released, so the change of service falls inside the run.
    server.route("/img/b.jpg", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n").stall()
                                                      .send(imageBytes(100)));
    int tries = 0;
    recorder->when([this] { return imageRequests("b.jpg") > 0; }, [&] {
        ++tries;
        // Even a change the user could not make leaves the run with the service it started with.
        choose(ServiceCatalog::Classic());
        server.releaseStalls();
    });
    start();
    // Proves that the change was made during the run; at 0 the checks below would say nothing
    // about it.
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(requestsTo("/v1/images/").size(), 2u);
    EXPECT_EQ(pageStarts(), std::vector<int>{});
    EXPECT_EQ(statusText(), completed(2));
}

} // namespace
