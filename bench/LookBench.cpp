// The look of a real photograph (8 megapixels, a JPEG of about 2 MB), against decoding it whole with
// QImageReader, the two taking turns; best and median of each; as a camera saves it (baseline) and
// as Debian ships it (progressive: its first scans hold every block, so a reduced decode saves less).
//
//   bench_look [rounds] [photograph]
//
// The photograph is one of Debian's lomiri-wallpapers-16.04 (scripts/bench.sh installs it).
#include "BenchSupport.h"
#include "PictureLook.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cstdio>

namespace {

const char* const kPhotograph = "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg";

struct Turns {
    std::vector<double> looks;
    std::vector<double> decodes;
};

// Both sides read the bytes from memory, as the page cache would hand them over.
bool measure(const QByteArray& bytes, int turns, Turns& into)
{
    const auto reading = [&bytes](const auto& read) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        return read(buffer);
    };
    for (int turn = 0; turn < turns; ++turn) {
        QImage whole;
        into.decodes.push_back(Bench::millisecondsOf([&] {
            whole = reading([](QBuffer& buffer) { return QImageReader(&buffer, "jpeg").read(); });
        }));
        std::optional<PictureLook> look;
        into.looks.push_back(Bench::millisecondsOf([&] {
            look = reading([](QBuffer& buffer) { return PictureLook::of(buffer); });
        }));
        if (whole.isNull() || !look || look->size != whole.size()) {
            std::fprintf(stderr, "the photograph was not decoded or has no look\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    const QString path = QString::fromLocal8Bit(argc > 2 ? argv[2] : kPhotograph);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s (apt-get install lomiri-wallpapers-16.04)\n", qPrintable(path));
        return 1;
    }
    // Debian's wallpapers are progressive JPEGs; a camera writes baseline ones, as Qt does here.
    const QByteArray progressive = file.readAll();
    QByteArray baseline;
    {
        QBuffer buffer(&baseline);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        if (!writer.write(QImage::fromData(progressive, "jpeg"))) {
            std::fprintf(stderr, "cannot write the baseline JPEG\n");
            return 1;
        }
    }
    const QSize size = QImageReader(path).size();

    // Ten turns a round: one turn of either is a few dozen milliseconds; the two files take turns too.
    constexpr int kTurns = 10;
    Turns baselineTurns;
    Turns progressiveTurns;
    for (int round = 0; round < rounds; ++round)
        if (!measure(baseline, kTurns, baselineTurns) || !measure(progressive, kTurns, progressiveTurns))
            return 1;
    std::printf("NOTE\tlook_*: %s (%d × %d) saved again as a baseline JPEG at quality 90 (%.2f MB); "
                "look_progressive_*: the file itself, a progressive JPEG (%.2f MB)\n",
                qPrintable(path), size.width(), size.height(), baseline.size() / 1e6, progressive.size() / 1e6);
    Bench::report("look_best", Bench::best(baselineTurns.looks), Bench::best(baselineTurns.decodes), "ms", "ratio<=0.25");
    Bench::report("look_median", Bench::median(baselineTurns.looks), Bench::median(baselineTurns.decodes), "ms", "ratio");
    Bench::report("look_progressive_best", Bench::best(progressiveTurns.looks), Bench::best(progressiveTurns.decodes),
                  "ms", "ratio");
    Bench::report("look_progressive_median", Bench::median(progressiveTurns.looks),
                  Bench::median(progressiveTurns.decodes), "ms", "ratio");
    return 0;
}
