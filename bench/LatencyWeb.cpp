/*
 * Builds the loopback image hosts and the results site, and counts what a run fetched from them.
 * Both constructors go through serveImages(), which starts the hosts, registers a handler for each
 * image and gathers the links in page order. Only then are those links rendered into the two
 * results pages, so a link added later would not appear in them. The handlers take their delay
 * from waitFor(), while the results pages are fixed replies without one. After a run, the counters
 * sum over the image hosts alone, and completeImages() compares a folder with the list of names
 * and sizes.
 */
#include "LatencyWeb.h"

#include "BenchSupport.h"
#include "TestCertificateAuthority.h"

#include <QDir>
#include <QFileInfo>

#include <array>
#include <map>

namespace {

// Sizes in KB: a log-normal spread (median 300 KB, σ 1.05) at 40 evenly spaced quantiles, cut to
// 50 KB … 3 MB, taken every 17th so that each host (images i and i + 20) has a smaller and a larger one.
constexpr std::array<int, LatencyWeb::kImages> kSizesKb = {
    50,  254, 944, 167, 541,  95,  354, 3072, 238, 843,  154, 501, 84, 331, 1945, 222, 761, 142, 466, 72,
    310, 1502, 207, 693, 130, 434, 60,  290,  1246, 193, 635, 118, 405, 50, 272, 1073, 180, 585, 107, 378};

// Where the failing links go in the page: after these many images.
constexpr int kFirstRefusedAfter = 5;
// Counted in images, not links: one refused link already stands before it, so the 404 link lands
// at index 21 of links_, and the second refused one, after 32 images, at index 34.
constexpr int kMissingAfter = 20;
constexpr int kSecondRefusedAfter = 32;
constexpr int kMissingHost = 2;  // 127.0.0.4, an https host

QString hostAddress(int host)
{
    return QStringLiteral("127.0.0.%1").arg(host + 2);
}

bool isTlsHost(int host)
{
    return (host + 2) % 2 == 0;
}

int waitFor(const LoopbackServer::Request& request)
{
    return request.onConnection == 1 ? LatencyWeb::kConnectionMs + LatencyWeb::kAnswerMs : LatencyWeb::kAnswerMs;
}

// Every answer waits its turn and keeps the connection open for the next request.
LoopbackServer::Handler imageAnswer(const QByteArray& body)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n";
    // The captures are by value because the handler outlives this call. A HEAD request gets the
    // same head, with the full Content-Length, but no body.
    return [head, body](const LoopbackServer::Request& request) {
        LoopbackServer::Reply reply = LoopbackServer::keptAlive(LoopbackServer::Reply().pause(waitFor(request)).send(head));
        if (!request.raw.startsWith("HEAD "))
            reply.pace(body, LatencyWeb::kPaceBytes, LatencyWeb::kPaceMs);
        return reply;
    };
}

LoopbackServer::Handler missingAnswer()
{
    const QByteArray answer = LoopbackServer::response(404, "Not Found", "no such page", "Content-Type: text/plain\r\n");
    return [answer](const LoopbackServer::Request& request) {
        return LatencyWeb::lateAnswer(request, answer);
    };
}

// One result as the bing service writes it: the full-size link in the anchor's JSON metadata.
QByteArray bingAnchor(const QString& url)
{
    const QByteArray murl = url.toLatin1().replace("/", "\\/");
    QByteArray json = R"({"sid":"5","cturl":"","cid":"x1","purl":"http:\/\/ex.com\/page","murl":")" + murl
        + R"(","turl":"https:\/\/tse1.ex\/th?id=OIP.x1&pid=Api","md5":"0f"})";
    // The ampersands must go first: the other order would turn the "&" of each new "&quot;" into
    // "&amp;" and spoil the attribute.
    json.replace("&", "&amp;").replace("\"", "&quot;");
    return "<li><div class=\"iuscp isv\"><div class=\"imgpt\"><a class=\"iusc\" style=\"height:180px;width:240px\" m=\""
        + json + "\" mad=\"{}\" href=\"/images/search?view=detailV2&amp;q=bench\" h=\"ID=images,5001.1\">"
        + "<div class=\"img_cont hoff\"><img class=\"mimg\" alt=\"bench\"></div></a></div></div></li>\n";
}

QByteArray bingPage(const std::vector<LatencyWeb::Link>& links)
{
    QStringList urls;
    for (const LatencyWeb::Link& link : links)
        urls << link.url;
    return LatencyWeb::bingResults(urls);
}

QByteArray classicPage(const std::vector<LatencyWeb::Link>& links)
{
    QByteArray html = "<html><body>\n";
    for (const LatencyWeb::Link& link : links)
        html += "<a href=\"" + link.httpUrl.toLatin1() + "\"><img src=\"thumb\"></a>\n";
    return html + "</body></html>";
}

} // namespace

LoopbackServer::Reply LatencyWeb::lateAnswer(const LoopbackServer::Request& request, const QByteArray& response)
{
    return LoopbackServer::keptAlive(LoopbackServer::Reply().pause(waitFor(request)).send(response));
}

QByteArray LatencyWeb::bingResults(const QStringList& urls)
{
    QByteArray html = "<ul class=\"dgControl_list\">\n";
    for (const QString& url : urls)
        html += bingAnchor(url);
    return html + "</ul>";
}

LatencyWeb::LatencyWeb()
{
    serveImages(std::vector<int>(kSizesKb.begin(), kSizesKb.end()), true);
}

LatencyWeb::LatencyWeb(const std::vector<int>& sizesKb)
{
    serveImages(sizesKb, false);
}

// Each size must exceed that of the small encoded JPEG, since paddedJpeg() only lengthens a
// picture: a smaller size would give a body longer than the recorded one, and completeImages()
// would never count it.
void LatencyWeb::serveImages(const std::vector<int>& sizesKb, bool failingLinks)
{
    // Each host's own server (https on even addresses) and its plain http one: the same server,
    // or for an https host a twin on another port.
    struct Host {
        LoopbackServer* own = nullptr;
        LoopbackServer* plain = nullptr;
    };
    // Indexed by host number, which hosts_ is not: an https host takes two entries there, so
    // twenty hosts make thirty servers. The raw pointers stay valid while hosts_ grows, as only
    // the unique_ptrs move.
    std::vector<Host> servers;
    for (int host = 0; host < kHosts; ++host) {
        Host h;
        hosts_.push_back(std::make_unique<LoopbackServer>(hostAddress(host)));
        h.plain = h.own = hosts_.back().get();
        if (isTlsHost(host)) {
            hosts_.push_back(std::make_unique<LoopbackServer>(TestCertificateAuthority::trusted(), hostAddress(host)));
            h.own = hosts_.back().get();
        }
        servers.push_back(h);
    }
    // Registers the handler on both servers of an https host, so either scheme gives the same
    // answer.
    const auto serve = [&servers](int host, const QByteArray& path, const LoopbackServer::Handler& handler) {
        const Host& h = servers[static_cast<std::size_t>(host)];
        h.own->route(path, handler);
        if (h.plain != h.own)
            h.plain->route(path, handler);
        const QString where = QString::fromLatin1(path);
        // The image index stays -1 unless the caller sets it, which the 404 link relies on.
        return Link{h.own->url(where), h.plain->url(where), -1};
    };
    // Nothing listens there, so the connection is refused at once.
    const auto refused = [](int address, bool tls) {
        // The first arg() fills both places of %1, the address and the file name. The callers pass
        // 22 and 23, just past the last image host at 127.0.0.21.
        const QString where = QStringLiteral("127.0.0.%1:%2/img/gone%1.jpg").arg(address).arg(LoopbackServer::closedPort());
        return Link{(tls ? QStringLiteral("https://") : QStringLiteral("http://")) + where,
                    QStringLiteral("http://") + where, -1};
    };

    // A failing link goes in before image i, so from image 5 on an image's index and its link's
    // position differ; Link::image keeps the tie.
    for (int i = 0; i < static_cast<int>(sizesKb.size()); ++i) {
        if (failingLinks && i == kFirstRefusedAfter)
            links_.push_back(refused(kHosts + 2, false));
        if (failingLinks && i == kMissingAfter)
            links_.push_back(serve(kMissingHost, "/img/missing.jpg", missingAnswer()));
        if (failingLinks && i == kSecondRefusedAfter)
            links_.push_back(refused(kHosts + 3, true));
        const Image image{QStringLiteral("p%1.jpg").arg(i), qsizetype{sizesKb[static_cast<std::size_t>(i)]} * 1024};
        images_.push_back(image);
        // Each a picture of its own: with «Без повторов», on by default, a run takes no repeat.
        const QByteArray picture = Bench::paddedJpeg(image.bytes, static_cast<quint32>(i));
        Link link = serve(i % kHosts, "/img/" + image.name.toLatin1(), imageAnswer(picture));
        link.image = i;
        links_.push_back(link);
    }

    site_ = std::make_unique<LoopbackServer>();
    site_->route("/images/async", LoopbackServer::ok(bingPage(links_)));
    site_->route("/search", LoopbackServer::ok(classicPage(links_)));
}

LatencyWeb::~LatencyWeb() = default;

QString LatencyWeb::caFile() const
{
    return TestCertificateAuthority::trusted().caFile();
}

int LatencyWeb::connectionCount() const
{
    // An https host's plain twin is counted too, but the results site is not, as it lives outside
    // hosts_.
    int count = 0;
    for (const auto& host : hosts_)
        count += host->connectionCount();
    return count;
}

int LatencyWeb::requestCount() const
{
    int count = 0;
    for (const auto& host : hosts_)
        count += host->requestCount();
    return count;
}

int LatencyWeb::completeImages(const QString& folder) const
{
    // Files are matched by name and size, so a cut-off download does not count.
    std::map<QString, qsizetype> wanted;
    for (const Image& image : images_)
        wanted[image.name] = image.bytes;
    int complete = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        QString name = file.fileName();
        const qsizetype dash = name.indexOf(u'-');
        // "12-p7.jpg" becomes "p7.jpg"; a name whose part before the first dash is not a positive
        // number is left whole.
        if (dash > 0 && name.left(dash).toInt() > 0)
            name = name.mid(dash + 1);
        const auto it = wanted.find(name);
        if (it != wanted.end() && it->second == file.size()) {
            // Taking the entry out keeps a second copy, such as "3-p7.jpg" beside "p7.jpg", from
            // counting again.
            wanted.erase(it);
            ++complete;
        }
    }
    return complete;
}
