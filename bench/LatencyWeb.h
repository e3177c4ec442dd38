#pragma once

#include "LoopbackServer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A web with latency, all on loopback, for whole runs that fetch from many hosts.
//
// Twenty image hosts on 127.0.0.2 … 127.0.0.21, each a server of its own; those on even addresses
// speak https with the test authority's certificate, and serve the same images over http on a
// second port too, for the classic service, which takes http links only. A host holds the first
// answer on a new connection 150 ms (100 ms for the connection, 50 ms for the answer) and each
// later answer on the kept connection 50 ms, and sends a body at most at 2 MB/s per connection
// (16 KB every 8 ms). Connections are kept alive, HTTP/1.1 with Content-Length framing.
//
// Forty JPEGs of 50 KB to 3 MB (median 300 KB, about 20 MB in all, sizes fixed), two on each host,
// plus two links whose hosts refuse the connection and one that answers 404. Made with a list of
// sizes instead, it serves those images, image i on host i % kHosts, and no failing link.
//
// The results site on 127.0.0.1 answers at once, plain http: /images/async lists every link in
// the bing service's shape, the same on every page, as that service repeats itself past its last
// results; /search lists the http links as plain text for the classic service.
class LatencyWeb final {
public:
    static constexpr int kHosts = 20;
    static constexpr int kImages = 40;
    static constexpr int kConnectionMs = 100;
    static constexpr int kAnswerMs = 50;
    static constexpr int kPaceBytes = 16 * 1024;
    static constexpr int kPaceMs = 8;

    struct Image {
        QString name;  // "p7.jpg"
        qsizetype bytes = 0;
    };

    // One link of the results page.
    struct Link {
        QString url;      // over its host's own scheme
        QString httpUrl;  // the same over plain http
        int image = -1;   // its index in images(); -1 for a link that fails
    };

    // `response` as a host of this web sends it: 150 ms late on a new connection, 50 ms on a kept
    // one, the connection kept for the next request.
    static LoopbackServer::Reply lateAnswer(const LoopbackServer::Request& request, const QByteArray& response);
    // A results page in the bing service's shape that lists `urls`.
    static QByteArray bingResults(const QStringList& urls);

    LatencyWeb();
    // Images of these sizes in KB, in this order and the links' order, every link good.
    explicit LatencyWeb(const std::vector<int>& sizesKb);
    ~LatencyWeb();
    LatencyWeb(const LatencyWeb&) = delete;
    LatencyWeb& operator=(const LatencyWeb&) = delete;

    const std::vector<Image>& images() const { return images_; }
    // In the results page's order.
    const std::vector<Link>& links() const { return links_; }

    QString bingSite() const { return site_->url(); }             // "http://127.0.0.1:<port>"
    QString classicHost() const { return site_->hostAndPort(); }  // "127.0.0.1:<port>"
    // The authority that the https hosts' certificate verifies against.
    QString caFile() const;

    // Connections the image hosts have accepted so far, and requests they have had.
    int connectionCount() const;
    int requestCount() const;

    // How many images `folder` holds complete, each counted once: a file is an image's when its
    // name is the image's, alone or after a number and "-" as the window names them, and its size
    // is the image's.
    int completeImages(const QString& folder) const;

private:
    void serveImages(const std::vector<int>& sizesKb, bool failingLinks);

    std::vector<Image> images_;
    std::vector<Link> links_;
    std::vector<std::unique_ptr<LoopbackServer>> hosts_;
    std::unique_ptr<LoopbackServer> site_;
};
