// Results pages over https on a web with latency: a run of the bing service from the real window
// pages through six small results pages on one https loopback host that answers as the hosts of
// bench/LatencyWeb.h do (150 ms late on a new connection, 50 ms on a kept one), against the curl
// tool fetching the same six page URLs in one process over one kept connection. The run is timed
// from the Start click to the arrival of its request for the seventh page, when it has fetched
// and read the six. Best and median of each side; every turn on stderr.
//
//   bench_pages [rounds]   rounds of two turns; by default $BENCH_ROUNDS, else 5
#include "BenchSupport.h"
#include "HttpGet.h"
#include "LatencyWeb.h"
#include "ServiceCatalog.h"
#include "TestCertificateAuthority.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "WindowRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPages = 6;
constexpr int kResultsPerPage = 35;  // as the bing service asks for them
constexpr int kWanted = 1000;

// The page a bing request asks for, from its "first" parameter.
int pageOf(const QByteArray& target)
{
    const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    return (query.queryItemValue(QStringLiteral("first")).toInt() - 1) / kResultsPerPage;
}

// The six pages each list one new GIF link, which a run that wants JPG only counts and passes by
// without a request (a page without a new link would end the run); the seventh is empty.
void serveResults(LoopbackServer& host, Bench::ArrivalMark& afterLastPage)
{
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::closedPort());
    host.route("/images/async", [nowhere, &afterLastPage](const LoopbackServer::Request& request) {
        const int page = pageOf(request.target);
        if (page >= kPages)
            afterLastPage.mark();
        const QStringList links =
            page < kPages ? QStringList{nowhere + QStringLiteral("p%1.gif").arg(page)} : QStringList{};
        return LatencyWeb::lateAnswer(request, LoopbackServer::response(200, "OK", LatencyWeb::bingResults(links),
                                                                        "Content-Type: text/html; charset=utf-8\r\n"));
    });
}

// The page URLs a run asks for, in its order, with the query runFromWindow types.
QStringList pageUrls(const QString& site)
{
    const QString query = QStringLiteral("bench");
    QStringList urls;
    for (int page = 0; page < kPages; ++page)
        urls << ServiceCatalog::Bing().request(site, query, PageCursor{page, QString()}, PictureWishes{}).url;
    return urls;
}

struct TurnOutcome {
    double ms = 0;
    double cpuMs = 0;   // of curl, or of the window's thread
    double runMs = 0;   // the whole run, to its end after the empty seventh page
    int connections = 0;
    int resumed = 0;    // TLS sessions resumed
    double longestGapMs = 0;
    QList<QByteArray> targets;
};

TurnOutcome curlTool(const QStringList& urls, const QString& caFile)
{
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("--cacert"), caFile};
    for (const QString& url : urls)
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    TurnOutcome outcome;
    const double childrenBefore = Bench::childrenMs();
    outcome.ms = Bench::millisecondsOf([&] {
        curl.start(QStringLiteral("curl"), arguments);
        curl.waitForFinished(-1);
    });
    outcome.cpuMs = Bench::childrenMs() - childrenBefore;
    outcome.runMs = outcome.ms;
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        std::fprintf(stderr, "curl failed: %s, exit code %d\n", qPrintable(curl.errorString()), curl.exitCode());
    return outcome;
}

TurnOutcome windowRun(const LoopbackServer& host, const Bench::ArrivalMark& afterLastPage)
{
    QTemporaryDir folder;
    TForm1 form(ServiceCatalog::Bing(), TForm1::ServiceSites{{QStringLiteral("bing"), host.url()}},
                RunSetup{{}, EngineSetup{{}, TestCertificateAuthority::trusted().caFile()}, {}});
    WindowControls::setTicked(form, "CheckBox1", true);
    WindowControls::setTicked(form, "CheckBox2", false);
    WindowControls::setTicked(form, "CheckBox3", false);
    const Bench::RunOutcome run = Bench::runFromWindow(form, folder.path(), kWanted);
    TurnOutcome outcome;
    outcome.ms = afterLastPage.marked() ? afterLastPage.msSince(run.clickedAt) : run.ms;
    outcome.cpuMs = run.threadCpuMs;
    outcome.runMs = run.ms;
    outcome.longestGapMs = run.longestGapMs;
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Bench::ignoreProxies();
    QApplication app(argc, argv);
    const int rounds = Bench::roundsFrom(argc, argv, "bench_pages");
    if (rounds == 0)
        return 2;

    const TestCertificateAuthority& authority = TestCertificateAuthority::trusted();
    Bench::ArrivalMark afterLastPage;
    LoopbackServer host(authority);
    serveResults(host, afterLastPage);
    const QStringList urls = pageUrls(host.url());

    std::vector<double> curlMs;
    std::vector<double> runMs;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round.
        for (int k = 0; k < 2; ++k) {
            const bool curlTurn = (k + round) % 2 == 0;
            const int connectionsBefore = host.connectionCount();
            const int resumedBefore = host.resumedSessions();
            const int requestsBefore = host.requestCount();
            afterLastPage.clear();
            TurnOutcome outcome = curlTurn ? curlTool(urls, authority.caFile()) : windowRun(host, afterLastPage);
            outcome.connections = host.connectionCount() - connectionsBefore;
            outcome.resumed = host.resumedSessions() - resumedBefore;
            const std::vector<LoopbackServer::Request> requests = host.requests();
            QStringList asked;
            for (std::size_t i = static_cast<std::size_t>(requestsBefore); i < requests.size(); ++i)
                asked << QString::fromLatin1(requests[i].target);
            std::fprintf(stderr,
                         "round %d, %-5s %6.0f ms to the sixth page read (%.0f ms in all), %4.0f ms of processor "
                         "time (%s), %d requests on %d connections, %d TLS sessions resumed",
                         round + 1, curlTurn ? "curl" : "run", outcome.ms, outcome.runMs, outcome.cpuMs,
                         curlTurn ? "curl" : "the window's thread", static_cast<int>(asked.size()), outcome.connections,
                         outcome.resumed);
            if (!curlTurn)
                std::fprintf(stderr, ", longest event gap %.1f ms", outcome.longestGapMs);
            std::fprintf(stderr, "\n");
            // The run asks the six pages and the empty seventh, curl the six, each by the same URL.
            const int expected = curlTurn ? kPages : kPages + 1;
            bool same = asked.size() == expected;
            for (int i = 0; same && i < kPages; ++i)
                same = urls[i].endsWith(asked[i]);
            if (!same || (!curlTurn && !afterLastPage.marked())) {
                std::fprintf(stderr, "%s did not ask the %d pages: %s\n", curlTurn ? "curl" : "the run", kPages,
                             qPrintable(asked.join(u' ')));
                return 1;
            }
            (curlTurn ? curlMs : runMs).push_back(outcome.ms);
        }
    }
    Bench::report("pages_https_best", Bench::best(runMs), Bench::best(curlMs), "ms", "ratio<=1.3");
    Bench::report("pages_https_median", Bench::median(runMs), Bench::median(curlMs), "ms", "ratio");
    return 0;
}
