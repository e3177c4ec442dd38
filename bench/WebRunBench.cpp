// A whole run on a web with latency (bench/LatencyWeb.h): twenty loopback image hosts that answer
// late and send at most 2 MB/s per connection. A run from the real window, Start click to the last
// file, with the bing service and with the classic one, takes turns with the curl tool fetching
// the same links in one process: in parallel, eight at once, the floor a run is held to, and one
// after another. Best and median of each; every turn on stderr with its processor time.
//
//   bench_web [rounds]   rounds of four turns; by default $BENCH_ROUNDS, else 5
#include "BenchSupport.h"
#include "HttpGet.h"
#include "LatencyWeb.h"
#include "ServiceCatalog.h"
#include "Unit1.h"
#include "WindowRun.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The window asking the bing service at `site`, trusting the web's authority.
std::unique_ptr<TForm1> bingWindow(const QString& site, const LatencyWeb& web)
{
    return std::make_unique<TForm1>(ServiceCatalog::Bing(), TForm1::ServiceSites{{QStringLiteral("bing"), site}},
                                    RunSetup{{}, EngineSetup{{}, web.caFile()}, {}});
}

// The window asking the classic service on `hostAndPort`, trusting the web's authority.
std::unique_ptr<TForm1> classicWindow(const QString& hostAndPort, const LatencyWeb& web)
{
    return std::make_unique<TForm1>(ServiceCatalog::Classic(),
                                    TForm1::ServiceSites{{QStringLiteral("classic"), hostAndPort}},
                                    RunSetup{{}, EngineSetup{{}, web.caFile()}, {}});
}

enum class Turn { CurlParallel, Bing, CurlSequential, Classic };

const char* nameOf(Turn turn)
{
    switch (turn) {
    case Turn::CurlParallel:
        return "curl --parallel";
    case Turn::Bing:
        return "run, bing";
    case Turn::CurlSequential:
        return "curl, one at a time";
    case Turn::Classic:
        return "run, classic";
    }
    return "";
}

struct TurnOutcome {
    double ms = 0;
    double cpuMs = 0;            // of the curl process, or of the window's thread
    double hostsCpuMs = 0;       // of the whole benchmark process: the window and the hosts' threads
    double longestGapMs = 0;     // of the window during its run
    double longestGapCpuMs = 0;  // the window thread's processor time within that gap
    int images = 0;              // complete in the folder
    int loaded = 0;              // as the window counted them
    int connections = 0;
    int requests = 0;
};

// The curl tool over every link of the page, in one process: the images land under their own names.
TurnOutcome curlTool(const LatencyWeb& web, const QString& folder, bool parallel)
{
    // curl 7.88 shows the --parallel meter even with -s.
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("--no-progress-meter"), QStringLiteral("--cacert"),
                          web.caFile()};
    if (parallel)
        arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QStringLiteral("8");
    int failing = 0;
    for (const LatencyWeb::Link& link : web.links()) {
        const QString name = link.image >= 0 ? web.images()[static_cast<std::size_t>(link.image)].name
                                             : QStringLiteral("failing%1").arg(++failing);
        arguments << QStringLiteral("-o") << name << link.url;
    }
    QProcess curl;
    curl.setWorkingDirectory(folder);
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    TurnOutcome outcome;
    const double childrenBefore = Bench::childrenMs();
    const double processBefore = Bench::processMs();
    outcome.ms = Bench::millisecondsOf([&] {
        curl.start(QStringLiteral("curl"), arguments);
        curl.waitForFinished(-1);
    });
    // It ends with the code of a failing link; whether the images came is checked on the files.
    if (curl.error() != QProcess::UnknownError || curl.exitStatus() != QProcess::NormalExit)
        std::fprintf(stderr, "curl failed: %s\n", qPrintable(curl.errorString()));
    outcome.cpuMs = Bench::childrenMs() - childrenBefore;
    outcome.hostsCpuMs = Bench::processMs() - processBefore;
    outcome.images = web.completeImages(folder);
    outcome.loaded = outcome.images;
    return outcome;
}

TurnOutcome windowRun(TForm1& form, const LatencyWeb& web, const QString& folder)
{
    // Runs last seconds and pause often: a system call per pass costs nothing that shows.
    const Bench::RunOutcome run = Bench::runFromWindow(form, folder, LatencyWeb::kImages, true);
    TurnOutcome outcome;
    outcome.ms = run.ms;
    outcome.cpuMs = run.threadCpuMs;
    outcome.hostsCpuMs = run.cpuMs;
    outcome.longestGapMs = run.longestGapMs;
    outcome.longestGapCpuMs = run.longestGapCpuMs;
    outcome.loaded = run.loaded;
    outcome.images = web.completeImages(folder);
    return outcome;
}

TurnOutcome play(Turn turn, const LatencyWeb& web)
{
    QTemporaryDir folder;
    const int connectionsBefore = web.connectionCount();
    const int requestsBefore = web.requestCount();
    TurnOutcome outcome;
    switch (turn) {
    case Turn::CurlParallel:
    case Turn::CurlSequential:
        outcome = curlTool(web, folder.path(), turn == Turn::CurlParallel);
        break;
    case Turn::Bing:
        outcome = windowRun(*bingWindow(web.bingSite(), web), web, folder.path());
        break;
    case Turn::Classic:
        outcome = windowRun(*classicWindow(web.classicHost(), web), web, folder.path());
        break;
    }
    outcome.connections = web.connectionCount() - connectionsBefore;
    outcome.requests = web.requestCount() - requestsBefore;
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Bench::ignoreProxies();
    QApplication app(argc, argv);
    const int rounds = Bench::roundsFrom(argc, argv, "bench_web");
    if (rounds == 0)
        return 2;

    const LatencyWeb web;
    const double idle = Bench::idleGapMs();

    constexpr std::array<Turn, 4> order{Turn::CurlParallel, Turn::Bing, Turn::CurlSequential, Turn::Classic};
    std::array<std::vector<double>, 4> ms;
    double longestGapMs = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts one turn later, so no side always follows the same one.
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t index = (k + static_cast<std::size_t>(round)) % order.size();
            const Turn turn = order[index];
            const TurnOutcome outcome = play(turn, web);
            const bool window = turn == Turn::Bing || turn == Turn::Classic;
            std::fprintf(stderr,
                         "round %d, %-20s %7.0f ms, %5.0f ms of processor time (%s; %.0f ms the benchmark's "
                         "process with the hosts), %d connections, %d requests, %d images complete",
                         round + 1, nameOf(turn), outcome.ms, outcome.cpuMs, window ? "the window's thread" : "curl",
                         outcome.hostsCpuMs, outcome.connections, outcome.requests, outcome.images);
            if (window)
                std::fprintf(stderr, ", longest event gap %.1f ms (%.1f ms of it on the processor)",
                             outcome.longestGapMs, outcome.longestGapCpuMs);
            std::fprintf(stderr, "\n");
            if (outcome.images != LatencyWeb::kImages || outcome.loaded != LatencyWeb::kImages) {
                std::fprintf(stderr, "%s took %d of %d images (%d complete files)\n", nameOf(turn), outcome.loaded,
                             LatencyWeb::kImages, outcome.images);
                return 1;
            }
            ms[index].push_back(outcome.ms);
            if (turn == Turn::Bing)
                longestGapMs = std::max(longestGapMs, outcome.longestGapMs);
        }
    }
    const auto& parallel = ms[0];
    const auto& bing = ms[1];
    const auto& sequential = ms[2];
    const auto& classic = ms[3];
    Bench::report("web_bing_best", Bench::best(bing), Bench::best(parallel), "ms", "ratio<=1.3");
    Bench::report("web_bing_median", Bench::median(bing), Bench::median(parallel), "ms", "ratio");
    Bench::report("web_classic_best", Bench::best(classic), Bench::best(parallel), "ms", "ratio");
    Bench::report("web_sequential_best", Bench::best(sequential), Bench::best(parallel), "ms", "ratio");
    Bench::report("gap_web", longestGapMs, idle, "ms", "max<=16");
    return 0;
}
