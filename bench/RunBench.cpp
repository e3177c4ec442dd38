// Throughput of a whole run from the real window against a plain libcurl fetch of the same
// images, and the window's longest pause in event processing during runs.
#include "BenchSupport.h"
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "Unit1.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr int kImages = 40;
constexpr qsizetype kImageBytes = 8 * 1024 * 1024;

// A small real JPEG padded to `bytes` after its end marker: the size of a big photo, a cheap preview.
QByteArray paddedJpeg(qsizetype bytes)
{
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 240);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    jpeg.append(bytes - jpeg.size(), '\0');
    return jpeg;
}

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

// The floor: one libcurl handle, one kept connection, each body straight into its file.
double plainFetch(const QStringList& urls, const QString& folder)
{
    CURL* easy = curl_easy_init();
    const double ms = Bench::millisecondsOf([&] {
        for (int i = 0; i < urls.size(); ++i) {
            const QByteArray path = QFile::encodeName(folder + QStringLiteral("/%1.jpg").arg(i));
            FILE* file = std::fopen(path.constData(), "wb");
            const QByteArray url = urls[i].toLatin1();
            curl_easy_setopt(easy, CURLOPT_URL, url.constData());
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
            const CURLcode result = curl_easy_perform(easy);
            std::fclose(file);
            if (result != CURLE_OK)
                std::fprintf(stderr, "plain fetch of %s failed: %s\n", url.constData(), curl_easy_strerror(result));
        }
    });
    curl_easy_cleanup(easy);
    return ms;
}

struct RunOutcome {
    double ms = 0;
    double longestGapMs = 0;
    int loaded = 0;
};

// A whole run started from the real window, as a click on Start would.
RunOutcome realRun(const LoopbackServer& server, const QString& folder, int wanted)
{
    ScriptedDialogs dialogs;
    TForm1 form(server.hostAndPort());
    form.setDialogs(dialogs);
    form.sLabel4->setText(folder + u'/');
    form.Edit1->setText(QStringLiteral("bench"));
    form.Edit2->setText(QString::number(wanted));
    form.sCheckBox1->setChecked(false);
    form.show();
    QCoreApplication::processEvents();

    Bench::GapMeter meter;
    RunOutcome outcome;
    meter.start();
    outcome.ms = Bench::millisecondsOf([&] { form.Button1Click(); });
    meter.stop();
    outcome.longestGapMs = meter.longestMs();
    outcome.loaded = form.run().LoadedCount;
    for (const auto& box : dialogs.errors)
        std::fprintf(stderr, "error report: %s\n", qPrintable(box.text));
    return outcome;
}

// The noise floor: the longest pause of an idle event loop on this machine right now.
double idleGapMs()
{
    Bench::GapMeter meter;
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    meter.start();
    loop.exec();
    meter.stop();
    return meter.longestMs();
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
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const double idle = idleGapMs();

    // 1. Throughput, and the longest pause during that run.
    {
        LoopbackServer server;
        LoopbackServer::Reply image;
        image.send(imageResponse(paddedJpeg(kImageBytes)));
        image.keepAlive = true;   // the floor's one connection serves every image
        QStringList links;
        for (int i = 0; i < kImages; ++i) {
            const QByteArray path = "/img/photo" + QByteArray::number(i) + ".jpg";
            server.route(path, image);
            links << server.url(QString::fromLatin1(path));
        }
        server.route("/search", LoopbackServer::ok(pageOf(links)));

        QTemporaryDir plainFolder;
        const double plainMs = plainFetch(links, plainFolder.path());
        if (!allWritten(plainFolder.path(), kImages, kImageBytes)) {
            std::fprintf(stderr, "the plain fetch did not write every image\n");
            return 1;
        }
        QTemporaryDir runFolder;
        const RunOutcome run = realRun(server, runFolder.path(), kImages);
        if (run.loaded != kImages || !allWritten(runFolder.path(), kImages, kImageBytes)) {
            std::fprintf(stderr, "the run took %d of %d images\n", run.loaded, kImages);
            return 1;
        }
        Bench::report("throughput", run.ms, plainMs, "ms", "ratio<=1.2");
        Bench::report("gap_run", run.longestGapMs, idle, "ms", "max<=16");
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
        const RunOutcome run = realRun(server, folder.path(), 1);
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
        const RunOutcome run = realRun(server, folder.path(), 1);
        if (run.loaded != 1 || run.ms < 5000) {
            std::fprintf(stderr, "the late image was not taken after the wait\n");
            return 1;
        }
        Bench::report("gap_stall", run.longestGapMs, idle, "ms", "max<=16");
    }
    curl_global_cleanup();
    return 0;
}
