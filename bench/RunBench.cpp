// Throughput of a whole run from the real window against the curl tool fetching the same images
// from nginx (also one image at a time, and with «Без повторов» off, which hashes no body), and the
// window's longest pause in event processing during runs.
//
//   bench_run --write-images <folder>   writes the images nginx is to serve: img/photo<i>.jpg
//   bench_run --free-port               prints a port on 127.0.0.1 where nothing listens
//   bench_run <image base URL> [rounds] measures; the base URL ends with "/", e.g.
//                                       http://127.0.0.1:8080/img/
#include "BenchSupport.h"
#include "LoopbackServer.h"
#include "ServiceCatalog.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "WindowRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kImages = 40;
constexpr qsizetype kImageBytes = 8 * 1024 * 1024;

using Bench::paddedJpeg;

QByteArray imageResponse(const QByteArray& body)
{
    return LoopbackServer::response(200, "OK", body, "Content-Type: image/jpeg\r\n");
}

QByteArray pageOf(const QStringList& links)
{
    QByteArray html = "<html><body>\n";
    for (const QString& link : links)
        html += "<a href=\"" + link.toLatin1() + "\"><img src=\"thumb\"></a>\n";
    return html + "</body></html>";
}

// The floor: the curl tool fetching every image in one process, over one kept connection.
double curlTool(const QStringList& urls, const QString& folder)
{
    QStringList arguments{QStringLiteral("-s")};
    for (int i = 0; i < urls.size(); ++i)
        arguments << QStringLiteral("-o") << QStringLiteral("%1.jpg").arg(i) << urls[i];
    QProcess curl;
    curl.setWorkingDirectory(folder);
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    return Bench::millisecondsOf([&] {
        curl.start(QStringLiteral("curl"), arguments);
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
            std::fprintf(stderr, "curl failed: %s\n", qPrintable(curl.errorString()));
    });
}

int writeImages(const QString& folder)
{
    if (!QDir().mkpath(folder + QStringLiteral("/img")))
        return 1;
    // Each a picture of its own: with «Без повторов», on by default, a run takes no repeat.
    for (int i = 0; i < kImages; ++i) {
        const QByteArray jpeg = paddedJpeg(kImageBytes, static_cast<quint32>(i));
        QFile file(folder + QStringLiteral("/img/photo%1.jpg").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size())
            return 1;
    }
    return 0;
}

// How a run fetches: side by side as the program does, one image at a time, or side by side with
// «Без повторов» off, so that no body is hashed.
enum class RunKind { SideBySide, OneAtATime, RepeatsAllowed };

// A whole run of the classic service from the real window, as a click on Start would.
Bench::RunOutcome realRun(const LoopbackServer& server, const QString& folder, int wanted,
                          RunKind kind = RunKind::SideBySide)
{
    TForm1 form(ServiceCatalog::Classic(), TForm1::ServiceSites{{QStringLiteral("classic"), server.hostAndPort()}},
                RunSetup{kind == RunKind::OneAtATime ? TransferLimits{1, 1} : TransferLimits{}, {}, {}});
    WindowControls::setTicked(form, "sCheckBox3", kind != RunKind::RepeatsAllowed);
    return Bench::runFromWindow(form, folder, wanted);
}

bool allWritten(const QString& folder, int count, qsizetype bytes)
{
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    int full = 0;
    for (const QFileInfo& file : files)
        full += file.size() == bytes ? 1 : 0;
    return full == count;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--free-port") == 0) {
        std::printf("%u\n", static_cast<unsigned>(LoopbackServer::closedPort()));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--write-images") == 0)
        return writeImages(QString::fromLocal8Bit(argv[2]));
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_run --write-images <folder> | bench_run <image base URL> [rounds]\n");
        return 2;
    }
    const QString imageBase = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    const double idle = Bench::idleGapMs();

    // 1. Throughput: the run and the curl tool take turns over the same 40 images from nginx; the
    // results page comes from the loopback server. Best and median of each side.
    {
        LoopbackServer server;
        QStringList links;
        for (int i = 0; i < kImages; ++i)
            links << imageBase + QStringLiteral("photo%1.jpg").arg(i);
        server.route("/search", LoopbackServer::ok(pageOf(links)));

        std::vector<double> curlMs;
        std::vector<double> runMs;
        std::vector<double> oneAtATimeMs;
        std::vector<double> repeatsAllowedMs;
        double longestGapMs = 0;
        double worstMemoryRatio = 0;
        double idleRssMb = 0;
        double peakRssMb = 0;
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir curlFolder;
            curlMs.push_back(curlTool(links, curlFolder.path()));
            if (!allWritten(curlFolder.path(), kImages, kImageBytes)) {
                std::fprintf(stderr, "the curl tool did not write every image\n");
                return 1;
            }
            QTemporaryDir runFolder;
            const Bench::RunOutcome run = realRun(server, runFolder.path(), kImages);
            if (run.loaded != kImages || !allWritten(runFolder.path(), kImages, kImageBytes)) {
                std::fprintf(stderr, "the run took %d of %d images\n", run.loaded, kImages);
                return 1;
            }
            runMs.push_back(run.ms);
            longestGapMs = std::max(longestGapMs, run.longestGapMs);
            if (run.peakRssMb / run.idleRssMb > worstMemoryRatio) {
                worstMemoryRatio = run.peakRssMb / run.idleRssMb;
                idleRssMb = run.idleRssMb;
                peakRssMb = run.peakRssMb;
            }
            QTemporaryDir sequentialFolder;
            const Bench::RunOutcome sequential = realRun(server, sequentialFolder.path(), kImages, RunKind::OneAtATime);
            if (sequential.loaded != kImages || !allWritten(sequentialFolder.path(), kImages, kImageBytes)) {
                std::fprintf(stderr, "the run one image at a time took %d of %d images\n", sequential.loaded, kImages);
                return 1;
            }
            oneAtATimeMs.push_back(sequential.ms);
            QTemporaryDir repeatsFolder;
            const Bench::RunOutcome repeats = realRun(server, repeatsFolder.path(), kImages, RunKind::RepeatsAllowed);
            if (repeats.loaded != kImages || !allWritten(repeatsFolder.path(), kImages, kImageBytes)) {
                std::fprintf(stderr, "the run with repeats allowed took %d of %d images\n", repeats.loaded, kImages);
                return 1;
            }
            repeatsAllowedMs.push_back(repeats.ms);
            std::fprintf(stderr,
                         "round %d: curl %.0f ms, run %.0f ms (%.0f ms of processor time, %.1f MB resident at most, "
                         "%.1f MB idle), one image at a time %.0f ms (%.0f ms of processor time), with «Без "
                         "повторов» off %.0f ms (%.0f ms of processor time)\n",
                         round + 1, curlMs.back(), run.ms, run.cpuMs, run.peakRssMb, run.idleRssMb, sequential.ms,
                         sequential.cpuMs, repeats.ms, repeats.cpuMs);
        }
        Bench::report("throughput_best", *std::min_element(runMs.begin(), runMs.end()),
                      *std::min_element(curlMs.begin(), curlMs.end()), "ms", "ratio<=1.2");
        Bench::report("throughput_median", Bench::median(runMs), Bench::median(curlMs), "ms", "ratio");
        Bench::report("throughput_one_best", *std::min_element(oneAtATimeMs.begin(), oneAtATimeMs.end()),
                      *std::min_element(curlMs.begin(), curlMs.end()), "ms", "ratio");
        Bench::report("throughput_repeats_best", *std::min_element(repeatsAllowedMs.begin(), repeatsAllowedMs.end()),
                      *std::min_element(curlMs.begin(), curlMs.end()), "ms", "ratio");
        Bench::report("memory_run", peakRssMb, idleRssMb, "MB", "ratio<=1.5");
        Bench::report("gap_run", longestGapMs, idle, "ms", "max<=16");
    }

    // 2. A host that drips one image slowly: 100 pieces of 200 bytes, 20 ms apart.
    {
        LoopbackServer server;
        const QByteArray body = paddedJpeg(20000);
        const QByteArray response = imageResponse(body);
        const qsizetype headerBytes = response.size() - body.size();
        LoopbackServer::Reply drip;
        drip.send(response.left(headerBytes)).drip(body, 200, 20);
        server.route("/img/slow.jpg", drip);
        server.route("/search", LoopbackServer::ok(pageOf({server.url(QStringLiteral("/img/slow.jpg"))})));
        QTemporaryDir folder;
        const Bench::RunOutcome run = realRun(server, folder.path(), 1);
        if (run.loaded != 1) {
            std::fprintf(stderr, "the dripped image was not taken\n");
            return 1;
        }
        Bench::report("gap_drip", run.longestGapMs, idle, "ms", "max<=16");
    }

    // 3. A host that accepts and sends nothing for 5 s before it answers the size probe.
    {
        LoopbackServer server;
        const QByteArray response = imageResponse(paddedJpeg(20000));
        auto first = std::make_shared<std::atomic<bool>>(true);
        server.route("/img/late.jpg", LoopbackServer::Handler([response, first](const LoopbackServer::Request&) {
            LoopbackServer::Reply reply;
            if (first->exchange(false))
                reply.pause(5000);
            return reply.send(response);
        }));
        server.route("/search", LoopbackServer::ok(pageOf({server.url(QStringLiteral("/img/late.jpg"))})));
        QTemporaryDir folder;
        const Bench::RunOutcome run = realRun(server, folder.path(), 1);
        if (run.loaded != 1 || run.ms < 5000) {
            std::fprintf(stderr, "the late image was not taken after the wait\n");
            return 1;
        }
        Bench::report("gap_stall", run.longestGapMs, idle, "ms", "max<=16");
    }
    return 0;
}
