// Start with «Без повторов» into a large folder of photographs: 2,000 pictures of 2 MB (4 GB), as
// a photographer's pictures folder holds. The run from the real window is timed from the Start
// click to the arrival of its first results-page request at the loopback server, against the same
// Start with «Без повторов» off; the two take turns, and before each turn the page cache is
// dropped (as root, /proc/sys/vm/drop_caches), so that the folder is read from the disk as on the
// first run of a day. Where the cache cannot be dropped, each file's pages are let go instead
// (posix_fadvise), and the output says so.
//
//   bench_large_folder <folder> [rounds]   rounds of two turns; by default $BENCH_ROUNDS, else 5
//
// The pictures are written into <folder> once and kept there for the next run of the benchmark;
// scripts/bench.sh removes the folder when it ends.
#include "BenchSupport.h"
#include "LoopbackServer.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "WindowRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kPictures = 2000;
constexpr qsizetype kPictureBytes = 2 * 1024 * 1024;

QString pathOf(const QString& folder, int i)
{
    static const char* const endings[] = {"jpg", "gif", "png"};
    return QStringLiteral("%1/photo%2.%3").arg(folder).arg(i, 4, 10, QChar(u'0')).arg(QLatin1String(endings[i % 3]));
}

// Each a small real JPEG with a mark of its own in its first blocks, then random bytes to 2 MB, as
// compressed photographs are; a file of the right size from an earlier run is kept.
bool writePictures(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QByteArray padding(kPictureBytes, Qt::Uninitialized);
    QRandomGenerator(2000).fillRange(reinterpret_cast<quint32*>(padding.data()), padding.size() / 4);
    int written = 0;
    for (int i = 0; i < kPictures; ++i) {
        const QString path = pathOf(folder, i);
        if (QFileInfo(path).size() == kPictureBytes)
            continue;
        QByteArray bytes = Bench::paddedJpeg(0, static_cast<quint32>(i));
        bytes.append(padding.constData(), kPictureBytes - bytes.size());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        ++written;
    }
    if (written > 0)
        std::fprintf(stderr, "wrote %d pictures of 2 MB into %s\n", written, qPrintable(folder));
    return true;
}

// The folder's pages out of the cache: all of the machine's, as root; else each file's own.
// Empty when the whole cache was dropped, else why not.
QString dropCaches(const QString& folder)
{
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    if (control.open(QIODevice::WriteOnly) && control.write("3\n") == 2 && control.flush())
        return QString();
    const QString why = control.errorString();
    for (int i = 0; i < kPictures; ++i) {
        const int fd = ::open(QFile::encodeName(pathOf(folder, i)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return why;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_large_folder <folder> [rounds]\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int rounds = Bench::roundsFrom(argc - 1, argv + 1, "bench_large_folder");
    if (rounds == 0)
        return 2;
    if (!writePictures(folder)) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", qPrintable(folder));
        return 1;
    }
    // The classic service ends the run quietly on an empty page.
    Bench::ArrivalMark firstPage;
    LoopbackServer server;
    server.route("/search", [&firstPage](const LoopbackServer::Request&) {
        firstPage.mark();
        return LoopbackServer::ok("<html><body></body></html>");
    });

    std::vector<double> onMs;
    std::vector<double> offMs;
    QString notDropped;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round.
        for (int k = 0; k < 2; ++k) {
            const bool noRepeats = (k + round) % 2 == 0;
            if (const QString why = dropCaches(folder); !why.isEmpty())
                notDropped = why;
            const int requestsBefore = server.requestCount();
            firstPage.clear();
            TForm1 form(server.hostAndPort());
            WindowControls::setTicked(form, "sCheckBox3", noRepeats);
            const Bench::RunOutcome run = Bench::runFromWindow(form, folder, 10);
            if (!firstPage.marked() || server.requestCount() != requestsBefore + 1) {
                std::fprintf(stderr, "the run did not ask for the first page\n");
                return 1;
            }
            const double ms = firstPage.msSince(run.clickedAt);
            std::fprintf(stderr, "round %d, «Без повторов» %-3s %7.1f ms to the first page asked, %6.1f ms of the "
                                 "window thread's processor time in the whole run\n",
                         round + 1, noRepeats ? "on" : "off", ms, run.threadCpuMs);
            (noRepeats ? onMs : offMs).push_back(ms);
        }
    }
    if (QDir(folder).entryList(QDir::Files).size() != kPictures) {
        std::fprintf(stderr, "the folder no longer holds the %d pictures alone\n", kPictures);
        return 1;
    }
    if (!notDropped.isEmpty())
        std::printf("NOTE\tbench_large_folder: the page cache could not be dropped (/proc/sys/vm/drop_caches: %s); "
                    "each picture's pages were let go instead, the inodes and the directory stayed cached\n",
                    qPrintable(notDropped));
    Bench::report("folder_large_best", Bench::best(onMs), Bench::best(offMs), "ms", "ratio<=1.2");
    Bench::report("folder_large_median", Bench::median(onMs), Bench::median(offMs), "ms", "ratio");
    Bench::report("folder_large_ms", Bench::median(onMs), Bench::median(offMs), "ms", "max<=300");
    return 0;
}
