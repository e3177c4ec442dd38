// Whole runs of the bing service against a loopback service and image host, recorded without the window.
#include "RunHarness.h"

#include "DefaultLocale.h"
#include "HttpGet.h"
#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "TestCertificateAuthority.h"


namespace {

// Compared whole by BingFirstPageWithoutLinks, so a change of the program's wording has to be made
// here as well.
const QString kNoLinks = QStringLiteral("Поисковый сервис не вернул ни одной ссылки на изображения. Возможно, он "
                                        "изменил свои страницы или ограничил число запросов.");

// The count is that of the run just ended, not of the whole list: a second start that meets only
// listed links expects completed(0) while the list still holds one.
QString completed(int count)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов %1").arg(count);
}

// The body in chunks, as the service sends its pages.
QByteArray chunked(const QByteArray& body, const QByteArray& extraHeaders = QByteArray())
{
    // `extraHeaders` goes in as it stands, so each header in it has to end with its own CRLF;
    // without it the next line would become part of its value.
    QByteArray bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + extraHeaders
        + "Transfer-Encoding: chunked\r\n\r\n";
    // Cuts fall wherever 700 bytes end, even inside a tag or an entity, so links can be read only
    // from the joined body. A body of 1500 bytes goes out as chunks of 700, 700 and 100, announced
    // in hexadecimal as 2bc, 2bc and 64. An empty body skips the loop.
    for (qsizetype at = 0; at < body.size(); at += 700) {
        const QByteArray chunk = body.mid(at, 700);
        bytes += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return bytes + "0\r\n\r\n";
}

// The encodings libcurl offers when asked for all it can decode, in its order.
QByteArray decodedEncodings()
{
    // Asked of the library in use at run time, so the expected header fits whichever decoders that
    // libcurl was built with: zlib and brotli without zstd give "deflate, gzip, br". The order
    // counts, since the requests are compared byte for byte.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    QByteArrayList names;
    if (info->features & CURL_VERSION_LIBZ)
        names << "deflate" << "gzip";
    if (info->features & CURL_VERSION_BROTLI)
        names << "br";
    if (info->features & CURL_VERSION_ZSTD)
        names << "zstd";
    return names.join(", ");
}

// A test fills `pages`, keyed by page index from 0, and calls start(); the handler routed in SetUp
// turns each request's `first` back into that index. firsts() then tells which pages were asked
// for, in the order of the requests.
class BingRun : public RunHarness {
protected:
    void SetUp() override
    {
        RunHarness::SetUp();
        choose(ServiceCatalog::Bing(), site->url());
        if (site != &server)
            recordServer(*site, QStringLiteral("site"));
        site->route("/images/async", LoopbackServer::Handler([this](const LoopbackServer::Request& r) {
            // Looked up at each request, so tests may fill `pages` after SetUp. With 35 results to
            // a page, first=1 gives index 0, 36 gives 1 and 71 gives 2. An index nobody filled is
            // answered with a page that holds no link, which ends a run in the ordinary way unless
            // it is the first.
            const auto page = pages.find((firstOf(r.target) - 1) / 35);
            return LoopbackServer::Reply().send(
                chunked(page == pages.end() ? QByteArray("<div id=\"mmComponent_images_1\"></div>") : page->second));
        }));
    }

    static int firstOf(const QByteArray& target)
    {
        const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
        return query.queryItemValue(QStringLiteral("first")).toInt();
    }

    // One result anchor whose metadata names `murl` (as a JSON string body) for its full-size image.
    static QByteArray anchor(const QByteArray& murl)
    {
        QByteArray json = R"({"sid":"5","cturl":"","cid":"x1","purl":"http:\/\/ex.com\/page","murl":")" + murl
            + R"(","turl":"https:\/\/tse1.ex\/th?id=OIP.x1&pid=Api","md5":"0f"})";
        // Ampersands go first. In the other order the ampersand of each new quote entity would be
        // escaped a second time, and the attribute would no longer decode to JSON.
        json.replace("&", "&amp;").replace("\"", "&quot;");
        return "<li><div class=\"iuscp isv\"><div class=\"imgpt\"><a class=\"iusc\" style=\"height:180px;width:240px\" m=\""
            + json + "\" mad=\"{}\" href=\"/images/search?view=detailV2&amp;q=cat\" h=\"ID=images,5001.1\">"
            + "<div class=\"img_cont hoff\"><img class=\"mimg\" alt=\"cat\"></div></a></div></div></li>\n";
    }

    // A results page listing images of the loopback host, links written the way JSON escapes them.
    QByteArray bingPage(const std::vector<QByteArray>& names) const
    {
        QByteArray html = "<ul class=\"dgControl_list\">\n";
        // Two layers lie over each address: slashes escaped for JSON here, then quotes and
        // ampersands for HTML in anchor(). The reader has to undo HTML first and JSON second to
        // get the plain link.
        for (const QByteArray& name : names)
            html += anchor(link(name).replace("/", "\\/"));
        return html + "</ul>";
    }

    std::vector<int> firsts() const
    {
        std::vector<int> numbers;
        for (const auto& r : site->requests())
            if (r.target.startsWith("/images/async?"))
                numbers.push_back(firstOf(r.target));
        return numbers;
    }

    // Where the service answers; the image host is always `server`.
    LoopbackServer* site = &server;
    // The C locale, whatever the environment's: its market is en-US.
    const DefaultLocale plain{QLocale::c()};
};

TEST_F(BingRun, PagesUntilOneBringsNoNewLink)
{
    // Page 0 brings two new links, page 1 one beside a repeat, page 2 nothing new. The run
    // therefore ends after the third page and does not ask for first=106.
    pages[0] = bingPage({"a.jpg", "b.gif"});
    pages[1] = bingPage({"c.PNG", "b.gif"});
    pages[2] = bingPage({"b.gif"});   // the service repeats itself past its last results
    image("a.jpg", 2048);
    image("b.gif", 10, "image/gif");
    image("c.PNG", 10, "image/png");
    start();

    EXPECT_EQ(firsts(), (std::vector<int>{1, 36, 71}));
    EXPECT_EQ(server.requests()[0].target, "/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1");
    // Numbers follow the order of the links across pages, and a repeated link takes none: b.gif
    // appears three times but is stored once as 2, leaving 3 to c.PNG.
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.gif"),
                                             QStringLiteral("3-c.PNG"), kSourcesFileName}));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("1-a.jpg"))), imageBytes(2048));
    // Each result's metadata names the page it comes from, and no title.
    EXPECT_EQ(TempFolder::read(folder.file(kSourcesFileName)),
              "file\tlink\ttitle\tauthor\tlicence\tlicence_url\tsource_page\n"
              "1-a.jpg\t" + link("a.jpg") + "\t\t\t\t\thttp://ex.com/page\n"
              "2-b.gif\t" + link("b.gif") + "\t\t\t\t\thttp://ex.com/page\n"
              "3-c.PNG\t" + link("c.PNG") + "\t\t\t\t\thttp://ex.com/page\n");
    EXPECT_EQ(listLines(), (QStringList{QString::fromLatin1(link("a.jpg")), QString::fromLatin1(link("b.gif")),
                                        QString::fromLatin1(link("c.PNG"))}));
    EXPECT_EQ(statusText(), completed(3));
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 3"));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(BingRun, FormatBoxesAndTheWantedCountGovernTheLinks)
{
    pages[0] = bingPage({"a.gif", "b.jpg", "c.png", "d.jpg", "e.jpg"});
    for (const char* name : {"a.gif", "b.jpg", "c.png", "d.jpg", "e.jpg"})
        image(name, 10);
    // a.gif falls to the format box, and b, c and d fill the wanted three, so e.jpg is left over.
    // The numbers start at 1 with b.jpg because a refused link uses none up.
    settings.gif = false;
    settings.wanted = QStringLiteral("3");
    start();
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-b.jpg"), QStringLiteral("2-c.png"),
                                             QStringLiteral("3-d.jpg"), kSourcesFileName}));
    EXPECT_EQ(imageRequests("a.gif"), 0);
    EXPECT_EQ(imageRequests("e.jpg"), 0);
    EXPECT_EQ(firsts(), std::vector<int>{1});
    EXPECT_EQ(statusText(), completed(3));
}

struct BlockCase {
    const char* name;
    QByteArray response;
    QString report;
};

class BingBlocked : public BingRun, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BingBlocked, RefusalGoesToTheErrorReport)
{
    // Takes the place of the handler from SetUp, so `pages` plays no part in these rows.
    server.route("/images/async", LoopbackServer::Reply().send(GetParam().response));
    start();
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors()[0], GetParam().report);
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(listLines().isEmpty());
    // A refused run falls back to the idle text, whereas a stopped one ends with the count of
    // files, even if that is 0.
    EXPECT_EQ(statusText(), QStringLiteral("Готов к работе"));
    EXPECT_TRUE(idle());
}

// The wait is named only in the first row, the one whose reply carries Retry-After. Row names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BingBlocked, ::testing::Values(
    BlockCase{"too_many_requests",
              LoopbackServer::response(429, "Too Many Requests", "<html><body>Slow down</body></html>",
                                       "Server: nginx\r\nContent-Type: text/html\r\nRetry-After: 60\r\n"),
              QStringLiteral("Служба «Bing» отказала в запросе: 429 Too Many Requests. Повторите попытку через 60 с.")},
    BlockCase{"forbidden",
              LoopbackServer::response(403, "Forbidden", "<html><body><h1>403 Forbidden</h1></body></html>",
                                       "Server: nginx\r\nContent-Type: text/html\r\n"),
              QStringLiteral("Служба «Bing» отказала в запросе: 403 Forbidden.")},
    BlockCase{"unavailable",
              LoopbackServer::response(503, "Service Unavailable", "busy", "Connection: close\r\n"),
              QStringLiteral("Служба «Bing» отказала в запросе: 503 Service Unavailable.")}),
    [](const auto& row) { return std::string(row.param.name); });

struct EmptyPageCase {
    const char* name;
    QByteArray body;
};

class BingFirstPageWithoutLinks : public BingRun, public ::testing::WithParamInterface<EmptyPageCase> {};

TEST_P(BingFirstPageWithoutLinks, EndsTheRunWithAMessage)
{
    pages[0] = GetParam().body;
    image("a.jpg", 10);
    start();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], kNoLinks);
    // The box's caption is the window's: RunWindow.cpp checks it for every message of a run.
    EXPECT_TRUE(errors().isEmpty());
    // The exact text is left open. Two are ruled out: the text of an ordinary end with no files,
    // and a loading line left standing after the run.
    EXPECT_NE(statusText(), completed(0));
    EXPECT_FALSE(statusText().startsWith(QStringLiteral("Загружаем")));
    EXPECT_EQ(firsts(), std::vector<int>{1});
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(listLines().isEmpty());
    EXPECT_TRUE(idle());
}

// No row has an `iusc` anchor with an `m` attribute, the place where anchor() puts its links. The
// challenge page holds a plain link to a picture and the changed page the right data under another
// attribute; neither may be taken.
INSTANTIATE_TEST_SUITE_P(Table, BingFirstPageWithoutLinks, ::testing::Values(
    EmptyPageCase{"empty_body", QByteArray()},
    EmptyPageCase{"challenge_page",
                  "<html><head><script>location.href='/challenge?x=1'</script></head><body>"
                  "<a href=\"http://127.0.0.1/img/a.jpg\">a.jpg</a></body></html>"},
    EmptyPageCase{"changed_attribute",
                  "<a class=\"iusc\" data-meta=\"{&quot;murl&quot;:&quot;http:\\/\\/127.0.0.1\\/img\\/a.jpg&quot;}\"></a>"},
    EmptyPageCase{"thumbnail_proxies_only",
                  "<a class=\"iusc\" href=\"http://tse1.mm.bing.net/th?id=OIP.a&amp;pid=Api\">"
                  "<img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==\"></a>"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BingRun, FirstPageOfListedLinksIsAnOrdinaryEnd)
{
    // The first run lists a.jpg and ends on the empty page at first=36. The second finds only that
    // listed link at first=1 and stops there, hence 1, 36, 1. No message is due, because the page
    // did hold a link, just no new one.
    pages[0] = bingPage({"a.jpg"});
    image("a.jpg", 10);
    start();
    ASSERT_EQ(listLines().size(), 1);
    start();
    EXPECT_EQ(firsts(), (std::vector<int>{1, 36, 1}));
    EXPECT_EQ(statusText(), completed(0));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(BingRun, LaterPageWithoutLinksIsAnOrdinaryEnd)
{
    pages[0] = bingPage({"a.jpg"});
    image("a.jpg", 10);
    start();
    EXPECT_EQ(firsts(), (std::vector<int>{1, 36}));
    EXPECT_EQ(statusText(), completed(1));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(BingRun, StopWhileTheFirstPageIsAwaitedShowsNoMessage)
{
    server.route("/images/async", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall());
    QString statusWhileWaiting;
    // The predicate notes the status at each call before it looks at the request count. After
    // start() returns, the line already shows the end text.
    stopWhen([this, &statusWhileWaiting] {
        statusWhileWaiting = statusText();
        return server.requestCount() >= 1;
    });
    start();
    // Released only after the run is over, so that the stop, not a reply that came to its end, is
    // what finished it.
    server.releaseStalls();
    EXPECT_EQ(statusWhileWaiting, QStringLiteral("Загружаем данные Bing | Страница № 1"));
    EXPECT_EQ(statusText(), completed(0));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(BingRun, StopDuringAProbeEndsThePage)
{
    reopen({1, 1});
    // Two wanted: the page in hand can fill the count, so no page is asked for ahead of it.
    settings.wanted = QStringLiteral("2");
    pages[0] = bingPage({"a.jpg", "b.jpg"});
    image("b.jpg", 10);
    server.route("/img/a.jpg", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall());
    // The first request is the page and the second the probe of a.jpg, which stalls; the stop
    // therefore falls while that probe is open.
    stopWhen([this] { return server.requestCount() >= 2; });
    start();
    server.releaseStalls();
    EXPECT_EQ(imageRequests("b.jpg"), 0);
    EXPECT_TRUE(listLines().isEmpty());
    EXPECT_EQ(firsts(), std::vector<int>{1});
    EXPECT_EQ(statusText(), completed(0));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(BingRun, RequestIsABrowsersWithCookiesLast)
{
    image("a.jpg", 10);
    const QByteArray firstPage = bingPage({"a.jpg"});
    server.route("/images/async", LoopbackServer::Handler([firstPage](const LoopbackServer::Request& r) {
        return LoopbackServer::Reply().send(firstOf(r.target) == 1
            ? chunked(firstPage, "Set-Cookie: MUID=1A2B; path=/; HttpOnly\r\n"
                                 "Set-Cookie: SRCHD=AF=NOFORM; path=/images; HttpOnly\r\n")
            : chunked("<div></div>"));
    }));
    settings.query = QStringLiteral("кот");
    start();
    ASSERT_EQ(firsts(), (std::vector<int>{1, 36}));
    const QByteArray head = "GET /images/async?q=%D0%BA%D0%BE%D1%82&first=";
    // Compression is accepted in every encoding the linked libcurl decodes, and the request says it
    // comes from a results page, as a browser's does.
    const QByteArray headers = " HTTP/1.1\r\n"
        "Host: " + server.hostAndPort().toLatin1() + "\r\n"
        "Accept-Encoding: " + decodedEncodings() + "\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-US,en;q=0.9\r\n"
        "Referer: https://www.bing.com/\r\n";
    const QByteArray first = head + "1&count=35&mkt=en-US&mmasync=1" + headers + "\r\n";
    // SRCHD comes first although it was set last: cookies with a longer path go ahead, and /images
    // is longer than /. Its value keeps its own equals sign, and attributes such as HttpOnly are
    // not sent back.
    const QByteArray second = head + "36&count=35&mkt=en-US&mmasync=1" + headers + "Cookie: SRCHD=AF=NOFORM; MUID=1A2B\r\n\r\n";
    // The second page is asked while the first page's picture is on its way: the pages alone.
    std::vector<LoopbackServer::Request> requests;
    for (const auto& r : server.requests())
        if (r.target.startsWith("/images/async"))
            requests.push_back(r);
    EXPECT_EQ(requests.front().raw, first) << requests.front().raw.toStdString();
    EXPECT_EQ(requests.back().raw, second) << requests.back().raw.toStdString();
}

// A user whose language is Russian.
class BingRunInRussian : public BingRun {
protected:
    // Base members are built first, so this locale is set after `plain` and is the one in force
    // during the test.
    const DefaultLocale russian{QLocale(QStringLiteral("ru_RU"))};
};

TEST_F(BingRunInRussian, PagesAskForTheRussianMarketInTheirLanguage)
{
    pages[0] = bingPage({"a.jpg"});
    image("a.jpg", 10);
    settings.query = QStringLiteral("кот");
    settings.minWidth = QStringLiteral("800");   // one side only: no size filter
    start();
    ASSERT_EQ(firsts(), (std::vector<int>{1, 36}));
    const QByteArray raw = server.requests().front().raw;
    EXPECT_EQ(raw, QByteArray(
              "GET /images/async?q=%D0%BA%D0%BE%D1%82&first=1&count=35&mkt=ru-RU&mmasync=1 HTTP/1.1\r\n"
              "Host: " + server.hostAndPort().toLatin1() + "\r\n"
              "Accept-Encoding: " + decodedEncodings() + "\r\n"
              "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0\r\n"
              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
              "Accept-Language: ru-RU,ru;q=0.9\r\n"
              "Referer: https://www.bing.com/\r\n\r\n")) << raw.toStdString();
    // The width limit still governs the pictures: the ten bytes that other tests store are not
    // taken here.
    EXPECT_EQ(statusText(), completed(0));
}

struct HttpsCase {
    const char* name;
    // A function rather than an object, so that building the table makes no certificate; the
    // fixture calls it when it creates the server.
    const TestCertificateAuthority& (*authority)();
    bool verifies;
};

// The service over https, trusted through the test authority; the images stay on plain http.
class BingHttps : public BingRun, public ::testing::WithParamInterface<HttpsCase> {
protected:
    // `tlsSite` is already built when the body runs, and `site` has to point to it before
    // BingRun::SetUp() reads it.
    BingHttps() { site = &tlsSite; }
    void SetUp() override
    {
        // Both rows trust the same authority; what differs is the one behind the service's
        // certificate.
        caFile = TestCertificateAuthority::trusted().caFile();
        BingRun::SetUp();
    }

    LoopbackServer tlsSite{GetParam().authority()};
};

TEST_P(BingHttps, PagesAreReadOnlyFromAVerifiedService)
{
    pages[0] = bingPage({"a.jpg", "b.png"});
    image("a.jpg", 10);
    image("b.png", 10);
    start();
    // With an untrusted certificate the handshake fails before HTTP begins, so the service records
    // no request at all.
    EXPECT_EQ(firsts(), (GetParam().verifies ? std::vector<int>{1, 36} : std::vector<int>{}));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(messages().isEmpty());
    if (GetParam().verifies) {
        EXPECT_TRUE(errors().isEmpty());
        EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.png"), kSourcesFileName}));
        EXPECT_EQ(statusText(), completed(2));
    } else {
        // Moved from libcurl's English text with the address: one Russian sentence naming the host,
        // then libcurl's own words on a line of their own.
        ASSERT_EQ(errors().size(), 1);
        const QString report = errors()[0];
        EXPECT_TRUE(report.startsWith(QStringLiteral("Не удалось связаться со службой «Bing»: сертификат 127.0.0.1 "
                                                     "не заслуживает доверия.\nSSL certificate problem")))
            << report.toStdString();
        EXPECT_FALSE(report.contains(QStringLiteral("%63"))) << "no address percent-encoded";
        EXPECT_EQ(statusText(), QStringLiteral("Готов к работе"));
        EXPECT_TRUE(folder.entries().isEmpty());
        EXPECT_EQ(server.requestCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BingHttps, ::testing::Values(
    HttpsCase{"trusted_authority", &TestCertificateAuthority::trusted, true},
    HttpsCase{"untrusted_authority", &TestCertificateAuthority::untrusted, false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
