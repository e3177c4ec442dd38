// The image requests of a run look like a browser's visit to the result's page and say who we are
// where a host asks it: the page as Referer, the wanted formats in Accept, the program's own agent
// to Wikimedia's hosts whichever service found the picture; a body that is none of the wanted
// formats is never written. The classic service's requests stay exactly as they were.
#include "RunHarness.h"

#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "WebImages.h"

namespace {

QByteArray lineOf(const LoopbackServer::Request& request, const QByteArray& name)
{
    const qsizetype at = request.raw.indexOf(QByteArray("\r\n" + name + ": "));
    if (at < 0)
        return QByteArray();
    const qsizetype start = at + 2;
    return request.raw.mid(start, request.raw.indexOf("\r\n", start) - start);
}

// A results page of the bing service whose single result is at `link`, found on `sourcePage`.
QByteArray bingPageOf(const QByteArray& link, const QByteArray& sourcePage)
{
    QByteArray meta = R"({"purl":")" + QByteArray(sourcePage).replace("/", "\\/") + R"(","murl":")"
        + QByteArray(link).replace("/", "\\/") + R"("})";
    meta.replace("\"", "&quot;");
    return "<ul><li><a class=\"iusc\" m=\"" + meta + "\" href=\"/images/search\"><img></a></li></ul>";
}

class Manners : public ServiceRun {
protected:
    void bingServes(const QByteArray& firstPage)
    {
        choose(ServiceCatalog::Bing());
        server.route("/images/async", LoopbackServer::Handler([firstPage](const LoopbackServer::Request& r) {
            return queryOf(r.target).queryItemValue(QStringLiteral("first")) == u"1" ? LoopbackServer::ok(firstPage)
                                                                                      : LoopbackServer::ok("<div></div>");
        }));
    }
};

TEST_F(Manners, BingImageNamesItsPageAndTheWantedFormats)
{
    bingServes(bingPageOf(link("a.jpg"), "http://ex.com/a-page"));
    image("a.jpg", 300);
    settings.gif = false;   // GIF
    start();
    ASSERT_EQ(requestsTo("/img/a.jpg").size(), 1u);
    const LoopbackServer::Request request = requestsTo("/img/a.jpg").front();
    EXPECT_EQ(lineOf(request, "Referer"), "Referer: http://ex.com/a-page");
    EXPECT_EQ(lineOf(request, "Accept"), "Accept: image/jpeg,image/png;q=0.9,*/*;q=0.5");
    EXPECT_FALSE(request.raw.contains("webp")) << request.raw.constData();
    EXPECT_EQ(counter(), 1);
}

TEST_F(Manners, OpenverseImageNamesItsLandingPage)
{
    choose(ServiceCatalog::Openverse());
    openversePages({{openverseResult("a.jpg", R"("jpg")", "300")}});
    image("a.jpg", 300);
    start();
    ASSERT_EQ(requestsTo("/img/a.jpg").size(), 1u);
    const LoopbackServer::Request request = requestsTo("/img/a.jpg").front();
    EXPECT_EQ(lineOf(request, "Referer"), "Referer: https://www.flickr.com/photos/bo/a.jpg");
    EXPECT_EQ(lineOf(request, "Accept"), "Accept: image/jpeg,image/png;q=0.9,image/gif;q=0.8,*/*;q=0.5");
    EXPECT_EQ(counter(), 1);
}

// The classic probe and download send what they always sent: libcurl's lines and their agents.
TEST_F(Manners, ClassicRequestsStayAsTheyWere)
{
    choose(ServiceCatalog::Classic());
    pages[0] = page({"a.jpg"});
    image("a.jpg", 300);
    start();
    const auto requests = requestsTo("/img/a.jpg");
    ASSERT_EQ(requests.size(), 2u);
    const QByteArray head = "GET /img/a.jpg HTTP/1.1\r\nHost: " + server.hostAndPort().toLatin1() + "\r\nUser-Agent: ";
    EXPECT_EQ(requests[0].raw, head + "GetUrlSize\r\nAccept: */*\r\n\r\n");
    EXPECT_TRUE(requests[1].raw.endsWith("\r\nAccept: */*\r\n\r\n")) << requests[1].raw.constData();
    EXPECT_FALSE(requests[1].raw.contains("Referer")) << requests[1].raw.constData();
}

struct BodyCase {
    const char* name;
    QByteArray body;
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class OtherBytes : public Manners, public ::testing::WithParamInterface<BodyCase> {};

// A link that ends in .jpg, a host that says image/jpeg, and bytes of another format: never
// written, and the next picture takes its number.
TEST_P(OtherBytes, BehindAJpgLinkAreNotWritten)
{
    choose(ServiceCatalog::Openverse());
    openversePages({{openverseResult("a.jpg", R"("jpg")", "null"), openverseResult("b.jpg", R"("jpg")", "null")}});
    server.route("/img/a.jpg", LoopbackServer::ok(GetParam().body, "image/jpeg"));
    image("b.jpg", 300);
    start();
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-b.jpg"), kSourcesFileName}));
    EXPECT_EQ(counter(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, OtherBytes, ::testing::Values(
    BodyCase{"webp", QByteArray("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + QByteArray(284, 'w')},
    BodyCase{"avif", QByteArray("\x00\x00\x00\x1c" "ftypavif\x00\x00\x00\x00", 16) + QByteArray(284, 'a')},
    BodyCase{"html", "<!DOCTYPE html><html><body>Sign in to see this picture</body></html>"}),
    [](const auto& row) { return std::string(row.param.name); });

// A picture on Wikimedia's image host, found by the bing service, is asked for with the program's
// own agent. The loopback server stands in for the host as the proxy the environment names.
TEST_F(Manners, WikimediaHostsHearTheProgramsAgentWhicheverServiceFoundThePicture)
{
    const QByteArray onWikimedia = "http://upload.wikimedia.org/wikipedia/commons/a/a1/w.jpg";
    bingServes(bingPageOf(onWikimedia, "http://ex.com/w-page"));
    server.route(onWikimedia, LoopbackServer::ok(imageBytes(300), "image/jpeg"));
    const QByteArray proxyBefore = qgetenv("http_proxy");
    const QByteArray noProxyBefore = qgetenv("no_proxy");
    qputenv("http_proxy", server.url().toLatin1());
    qunsetenv("no_proxy");
    start();
    qputenv("http_proxy", proxyBefore);
    if (proxyBefore.isNull())
        qunsetenv("http_proxy");
    if (!noProxyBefore.isNull())
        qputenv("no_proxy", noProxyBefore);
    const auto requests = requestsTo(onWikimedia);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(lineOf(requests.front(), "User-Agent"), "User-Agent: " + ProgramAgent());
    EXPECT_EQ(counter(), 1);
}

} // namespace
