// A whole run over several results pages on a web with latency: five results pages of ten links,
// each page answered half a second late, the fifty pictures on the twenty far hosts of
// bench/LatencyWeb.h, a large picture at the end of each of the first four pages. A run of the bing
// service from the real window, Start click to the fiftieth file, takes turns with its floor: one
// results page's wait plus the curl tool fetching all fifty pictures in one process, eight at once
// (--parallel --parallel-max 8). Best and median of each; every turn on stderr, the run's with the
// moments it asked each page.
//
//   bench_paged [rounds]   rounds of two turns; by default $BENCH_ROUNDS, else 5
#include "BenchSupport.h"
#include "HttpGet.h"
#include "LatencyWeb.h"
#include "ServiceCatalog.h"
#include "Unit1.h"
#include "WindowRun.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

namespace {

constexpr int kPages = 5;
constexpr int kLinksPerPage = 10;
constexpr int kPictures = kPages * kLinksPerPage;
constexpr int kPageMs = 500;
constexpr int kResultsPerPage = 35;  // as the bing service asks for them

// Sizes in KB: fifty quantiles of LatencyWeb's spread (log-normal, median 300 KB, σ 1.05, cut to
// 50 KB … 3 MB, 24 MB in all), dealt out over the pages; the four largest end the first four
// pages, the largest first, and the last page holds none of them.
const std::vector<int> kSizesKb = {
    571, 178, 92,  308, 1226, 83,  325, 536, 189, 3072,  //
    342, 505, 73,  168, 101,  609, 292, 1088, 200, 2162,  //
    64,  212, 476, 158, 110,  277, 979, 361, 652, 1687,  //
    700, 450, 224, 119, 53,   148, 263, 891, 381, 1413,  //
    138, 236, 50,  817, 129,  754, 402, 249, 425, 50};

// The page a bing request asks for, from its "first" parameter.
int pageOf(const QByteArray& target)
{
    const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    return (query.queryItemValue(QStringLiteral("first")).toInt() - 1) / kResultsPerPage;
}

// When the results host saw each page request arrive, and which page it asked for.
class PageLog final {
public:
    using Entry = std::pair<int, std::chrono::steady_clock::time_point>;

    void clear()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        asked_.clear();
    }
    void asked(int page)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        asked_.emplace_back(page, std::chrono::steady_clock::now());
    }
    std::vector<Entry> entries() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> asked_;
};

// Page p lists links 10p … 10p + 9; past the last page the service repeats it, as the real one does.
void serveResults(LoopbackServer& site, const LatencyWeb& web, PageLog& log)
{
    std::vector<QByteArray> pages;
    for (int page = 0; page < kPages; ++page) {
        QStringList urls;
        for (int i = 0; i < kLinksPerPage; ++i)
            urls << web.links()[static_cast<std::size_t>(page * kLinksPerPage + i)].url;
        pages.push_back(LoopbackServer::response(200, "OK", LatencyWeb::bingResults(urls),
                                                 "Content-Type: text/html; charset=utf-8\r\n"));
    }
    site.route("/images/async", [pages, &log](const LoopbackServer::Request& request) {
        const int page = pageOf(request.target);
        log.asked(page);
        const QByteArray& answer = pages[static_cast<std::size_t>(std::clamp(page, 0, kPages - 1))];
        return LoopbackServer::keptAlive(LoopbackServer::Reply().pause(kPageMs).send(answer));
    });
}

struct TurnOutcome {
    double ms = 0;
    double cpuMs = 0;  // of curl, or of the window's thread
    int images = 0;    // complete in the folder
    int loaded = 0;    // as the window counted them
    int connections = 0;
    double longestGapMs = 0;
    std::vector<int> pagesAsked;   // in the order the run asked them
    std::vector<double> askedAtMs; // each after the Start click
};

// The curl tool over all the pictures' links, in one process, eight at once.
TurnOutcome curlTool(const LatencyWeb& web, const QString& folder)
{
    // curl 7.88 shows the --parallel meter even with -s.
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("--no-progress-meter"), QStringLiteral("--cacert"),
                          web.caFile(), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                          QStringLiteral("8")};
    for (const LatencyWeb::Link& link : web.links())
        arguments << QStringLiteral("-o") << web.images()[static_cast<std::size_t>(link.image)].name << link.url;
    QProcess curl;
    curl.setWorkingDirectory(folder);
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    TurnOutcome outcome;
    const double childrenBefore = Bench::childrenMs();
    outcome.ms = Bench::millisecondsOf([&] {
        curl.start(QStringLiteral("curl"), arguments);
        curl.waitForFinished(-1);
    });
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        std::fprintf(stderr, "curl failed: %s, exit code %d\n", qPrintable(curl.errorString()), curl.exitCode());
    outcome.cpuMs = Bench::childrenMs() - childrenBefore;
    outcome.images = web.completeImages(folder);
    outcome.loaded = outcome.images;
    return outcome;
}

TurnOutcome windowRun(const LoopbackServer& site, const LatencyWeb& web, const QString& folder, PageLog& log)
{
    TForm1 form(ServiceCatalog::Bing(), TForm1::ServiceSites{{QStringLiteral("bing"), site.url()}},
                RunSetup{{}, EngineSetup{{}, web.caFile()}, {}});
    log.clear();
    const Bench::RunOutcome run = Bench::runFromWindow(form, folder, kPictures);
    TurnOutcome outcome;
    outcome.ms = run.ms;
    outcome.cpuMs = run.threadCpuMs;
    outcome.loaded = run.loaded;
    outcome.images = web.completeImages(folder);
    outcome.longestGapMs = run.longestGapMs;
    for (const PageLog::Entry& entry : log.entries()) {
        outcome.pagesAsked.push_back(entry.first);
        outcome.askedAtMs.push_back(std::chrono::duration<double, std::milli>(entry.second - run.clickedAt).count());
    }
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Bench::ignoreProxies();
    QApplication app(argc, argv);
    const int rounds = Bench::roundsFrom(argc, argv, "bench_paged");
    if (rounds == 0)
        return 2;

    const LatencyWeb web(kSizesKb);
    PageLog log;
    LoopbackServer site;
    serveResults(site, web, log);

    std::vector<double> floorMs;
    std::vector<double> runMs;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round.
        for (int k = 0; k < 2; ++k) {
            const bool curlTurn = (k + round) % 2 == 0;
            QTemporaryDir folder;
            const int connectionsBefore = web.connectionCount();
            TurnOutcome outcome = curlTurn ? curlTool(web, folder.path()) : windowRun(site, web, folder.path(), log);
            outcome.connections = web.connectionCount() - connectionsBefore;
            std::fprintf(stderr,
                         "round %d, %-5s %6.0f ms, %5.0f ms of processor time (%s), %d connections, %d images complete",
                         round + 1, curlTurn ? "curl" : "run", outcome.ms, outcome.cpuMs,
                         curlTurn ? "curl" : "the window's thread", outcome.connections, outcome.images);
            if (!curlTurn) {
                std::fprintf(stderr, ", longest event gap %.1f ms; pages asked at", outcome.longestGapMs);
                for (std::size_t i = 0; i < outcome.pagesAsked.size(); ++i)
                    std::fprintf(stderr, " %.0f ms (page %d)", outcome.askedAtMs[i], outcome.pagesAsked[i] + 1);
            }
            std::fprintf(stderr, "\n");
            if (outcome.images != kPictures || outcome.loaded != kPictures) {
                std::fprintf(stderr, "%s took %d of %d pictures (%d complete files)\n", curlTurn ? "curl" : "the run",
                             outcome.loaded, kPictures, outcome.images);
                return 1;
            }
            // Fifty wanted from five pages of ten: a run asks the five, each once, and no sixth.
            std::vector<int> everyPage(kPages);
            std::iota(everyPage.begin(), everyPage.end(), 0);
            if (!curlTurn && outcome.pagesAsked != everyPage) {
                std::fprintf(stderr, "the run did not ask pages 1 to %d once each, in order\n", kPages);
                return 1;
            }
            if (curlTurn)
                floorMs.push_back(kPageMs + outcome.ms);
            else
                runMs.push_back(outcome.ms);
        }
    }
    Bench::report("web_paged_best", Bench::best(runMs), Bench::best(floorMs), "ms", "ratio<=1.1");
    Bench::report("web_paged_median", Bench::median(runMs), Bench::median(floorMs), "ms", "ratio");
    return 0;
}
