// An image's size probe and download against any bytes an image host may send: a size or none
// from the probe; from the download a complete file moved to its name, or no file at all, and
// never a part file left behind. Redirects are pointed back at the loopback server, which also
// stands in as the proxy, so no traffic leaves the machine.
#include "CurlMulti.h"
#include "FuzzSupport.h"
#include "ImageTransfers.h"
#include "LoopbackServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace {

struct Rig {
    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<QByteArray> response = std::make_shared<QByteArray>();
    QTemporaryDir folder;
    int uses = 0;

    Rig()
    {
        fuzz::StartApplication();
        renew();
    }

    void renew()
    {
        // The server keeps every request; a fresh one now and then keeps memory flat.
        server = std::make_unique<LoopbackServer>();
        const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(server->port());
        qputenv("http_proxy", proxyUrl);
        qputenv("https_proxy", proxyUrl);
        qputenv("ALL_PROXY", proxyUrl);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        auto answer = [lock = lock, response = response](const LoopbackServer::Request&) {
            std::lock_guard guard(*lock);
            return LoopbackServer::Reply().send(*response);
        };
        // Through the proxy the target is the whole URL.
        for (const QByteArray& path : {QByteArray("/a.jpg"), QByteArray("/again")}) {
            server->route(path, answer);
            server->route("http://127.0.0.1:" + QByteArray::number(server->port()) + path, answer);
        }
        uses = 0;
    }
};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    if (++rig.uses > 300)
        rig.renew();
    {
        std::lock_guard guard(*rig.lock);
        *rig.response = fuzz::LoopbackOnly(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    }
    CurlMulti engine({[] { QCoreApplication::processEvents(); }, {}});
    ImageTransfers transfers(engine, {}, 30);
    ImageJob job;
    job.link = rig.server->url(QStringLiteral("/a.jpg"));
    job.probeAgent = "GetUrlSize";
    job.agent = "fuzz";
    job.folder = rig.folder.path() + u'/';
    job.strictStatusLine = true;
    job.takes = [](std::int64_t, const QByteArray&) { return true; };
    // Every other input goes the way of the services that tell what an image is: one GET.
    job.steps = size % 2 == 0 ? ImageSteps::ProbeThenDownload : ImageSteps::GetAndDecide;
    transfers.add(0, job);
    transfers.setBudget(1);
    std::optional<Picture> picture = transfers.next();
    if (!picture)
        fuzz::Fail("nothing cancels the transfer here");
    const bool downloaded = picture->downloaded();
    const QString fileName = rig.folder.filePath(QStringLiteral("1-a.jpg"));
    const PartFile::Move moved = picture->moveTo(fileName);
    if (downloaded != (moved == PartFile::Move::Moved))
        fuzz::Fail("a finished download is moved to its name, and only a finished one");
    if (picture->fileFailure.step != FileFailure::Step::None)
        fuzz::Fail("the download's file can always be written here", picture->fileFailure.reason);
    picture.reset();
    const QStringList left = entriesOf(rig.folder.path());
    if (left != (downloaded ? QStringList{QStringLiteral("1-a.jpg")} : QStringList()))
        fuzz::Fail("no part file stays, and a failed download leaves no file", left.join(u'|'));
    QFile::remove(fileName);
    return 0;
}
