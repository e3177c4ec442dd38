// The preview of a 12-megapixel photograph in Image1, against decoding it at full size.
#include "BenchSupport.h"
#include "ScriptedDialogs.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// 4000 × 3000 with gradients and shapes, so the file has a photograph's detail and size.
QImage photograph()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 4000, 3000);
    sky.setColorAt(0, QColor(30, 60, 160));
    sky.setColorAt(1, QColor(240, 200, 90));
    painter.fillRect(image.rect(), sky);
    // The fixed seed makes the generator give the same sequence at each start, so runs of one
    // build draw the same shapes and their times can be compared.
    QRandomGenerator random(12);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3000; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate()));
        painter.setPen(QColor::fromRgb(random.generate()));
        // Centres fall in 0–3999 by 0–2999 and radii in 5–119, as the upper bound is exclusive;
        // ellipses near an edge are clipped.
        painter.drawEllipse(QPoint(random.bounded(4000), random.bounded(3000)), random.bounded(5, 120),
                            random.bounded(5, 120));
    }
    // Painting has to end before the image is handed out, while the painter still refers to it.
    painter.end();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication is constructed, which is when Qt picks its platform plugin; a value
    // already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Deletes the photograph when main returns, so it must outlive the rounds, which read the file
    // anew.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    if (!photograph().save(path, "JPEG", 90)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    ScriptedDialogs dialogs;
    TForm1 form(QStringLiteral("127.0.0.1:9"));
    form.setDialogs(dialogs);
    form.show();
    // Handles the events queued by show() here, outside the timed calls.
    QCoreApplication::processEvents();

    std::vector<double> previews;
    std::vector<double> decodes;
    for (int round = 0; round < 5; ++round) {
        QImage full;
        decodes.push_back(Bench::millisecondsOf([&] { full = QImageReader(path).read(); }));
        WindowControls::control<QLabel>(form, "Image1")->clear();   // each turn decodes the picture anew
        previews.push_back(Bench::millisecondsOf([&] { form.runContext().previewFile(path); }));
        // After the clear above, a pixmap here can only come from this round's preview.
        if (full.size() != QSize(4000, 3000) || WindowControls::control<QLabel>(form, "Image1")->pixmap().isNull()) {
            std::fprintf(stderr, "the photograph was not decoded or not previewed\n");
            return 1;
        }
    }
    Bench::report("preview", Bench::median(previews), Bench::median(decodes), "ms", "ratio<=0.3");
    return 0;
}
