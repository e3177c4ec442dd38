// Start with «Без повторов»: the run first takes the SHA-256 of every picture already in the folder
// the pictures go to, the window answering between files, then asks for the first results page.
// 500 pictures of 200 KB (JPG, GIF and PNG by name) in the folder; the run from the real window is
// timed from the Start click to the arrival of its first results-page request at the loopback
// server, against sha256sum over the same 500 files in one process; the two take turns. Best and
// median of each, and the window's longest pause in event processing during the runs.
//
//   bench_folder [rounds]   rounds of two turns; by default $BENCH_ROUNDS, else 5
#include "BenchSupport.h"
#include "LoopbackServer.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "WindowRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPictures = 500;
constexpr qsizetype kPictureBytes = 200 * 1024;

// Distinct bytes in each, so that no two share a digest.
bool writePictures(const QString& folder, QStringList& paths)
{
    static const char* const endings[] = {"jpg", "gif", "png"};
    QRandomGenerator random(500);
    QByteArray bytes(kPictureBytes, Qt::Uninitialized);
    for (int i = 0; i < kPictures; ++i) {
        random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const QString path = QStringLiteral("%1/picture%2.%3").arg(folder).arg(i, 3, 10, QChar(u'0')).arg(
            QLatin1String(endings[i % 3]));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        paths << path;
    }
    return true;
}

struct TurnOutcome {
    double ms = 0;
    double cpuMs = 0;   // of sha256sum, or of the window's thread
    double runMs = 0;   // the whole run, to its end after the empty page
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    double longestGapAtMs = 0;
};

TurnOutcome sha256sum(const QStringList& paths)
{
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    TurnOutcome outcome;
    const double childrenBefore = Bench::childrenMs();
    outcome.ms = Bench::millisecondsOf([&] {
        tool.start(QStringLiteral("sha256sum"), paths);
        tool.waitForFinished(-1);
    });
    outcome.cpuMs = Bench::childrenMs() - childrenBefore;
    outcome.runMs = outcome.ms;
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        std::fprintf(stderr, "sha256sum failed: %s, exit code %d\n", qPrintable(tool.errorString()), tool.exitCode());
    return outcome;
}

TurnOutcome windowRun(const LoopbackServer& server, const QString& folder, const Bench::ArrivalMark& firstPage)
{
    TForm1 form(server.hostAndPort());
    WindowControls::setTicked(form, "sCheckBox3", true);
    const Bench::RunOutcome run = Bench::runFromWindow(form, folder, 10, true);
    TurnOutcome outcome;
    outcome.ms = firstPage.marked() ? firstPage.msSince(run.clickedAt) : run.ms;
    outcome.cpuMs = run.threadCpuMs;
    outcome.runMs = run.ms;
    outcome.longestGapMs = run.longestGapMs;
    outcome.longestGapCpuMs = run.longestGapCpuMs;
    outcome.longestGapAtMs = run.longestGapAtMs;
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = Bench::roundsFrom(argc, argv, "bench_folder");
    if (rounds == 0)
        return 2;

    QTemporaryDir folder;
    QStringList paths;
    if (!folder.isValid() || !writePictures(folder.path(), paths)) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", qPrintable(folder.path()));
        return 1;
    }
    // The classic service ends the run quietly on an empty page.
    Bench::ArrivalMark firstPage;
    LoopbackServer server;
    server.route("/search", [&firstPage](const LoopbackServer::Request&) {
        firstPage.mark();
        return LoopbackServer::ok("<html><body></body></html>");
    });
    const double idle = Bench::idleGapMs();

    std::vector<double> toolMs;
    std::vector<double> runMs;
    double longestGapMs = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round.
        for (int k = 0; k < 2; ++k) {
            const bool toolTurn = (k + round) % 2 == 0;
            const int requestsBefore = server.requestCount();
            firstPage.clear();
            const TurnOutcome outcome = toolTurn ? sha256sum(paths) : windowRun(server, folder.path(), firstPage);
            std::fprintf(stderr, "round %d, %-9s %6.0f ms to the first page asked (%.0f ms in all), %4.0f ms of "
                                 "processor time (%s)",
                         round + 1, toolTurn ? "sha256sum" : "run", outcome.ms, outcome.runMs, outcome.cpuMs,
                         toolTurn ? "sha256sum" : "the window's thread");
            if (!toolTurn)
                std::fprintf(stderr,
                             ", longest event gap %.1f ms from %.0f ms after the click (%.1f ms of it on the processor)",
                             outcome.longestGapMs, outcome.longestGapAtMs, outcome.longestGapCpuMs);
            std::fprintf(stderr, "\n");
            if (!toolTurn && (!firstPage.marked() || server.requestCount() != requestsBefore + 1)) {
                std::fprintf(stderr, "the run did not ask for the first page\n");
                return 1;
            }
            if (toolTurn) {
                toolMs.push_back(outcome.ms);
            } else {
                runMs.push_back(outcome.ms);
                longestGapMs = std::max(longestGapMs, outcome.longestGapMs);
            }
        }
    }
    if (QDir(folder.path()).entryList(QDir::Files).size() != kPictures) {
        std::fprintf(stderr, "the folder no longer holds the %d pictures alone\n", kPictures);
        return 1;
    }
    Bench::report("folder_hash_best", Bench::best(runMs), Bench::best(toolMs), "ms", "ratio<=1.5");
    Bench::report("folder_hash_median", Bench::median(runMs), Bench::median(toolMs), "ms", "ratio");
    Bench::report("gap_folder_hash", longestGapMs, idle, "ms", "max<=16");
    return 0;
}
