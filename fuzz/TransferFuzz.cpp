// The size probe and the download against any bytes an image host may send: a size or a
// conversion failure from the probe; from the download true with the file in place, or false
// with no file at all. Redirects are pointed back at the loopback server, which also stands in as
// the proxy, so no traffic leaves the machine.
#include "E_Func.h"
#include "Failures.h"
#include "FuzzSupport.h"
#include "LoopbackServer.h"
#include "Unit1.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <mutex>

namespace {

struct Rig {
    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<QByteArray> response = std::make_shared<QByteArray>();
    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    int uses = 0;

    Rig()
    {
        renew();
        fuzz::StartApplication();
        form = std::make_unique<TForm1>(server->hostAndPort());
        form->setDialogs(dialogs);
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
    const QString link = rig.server->url(QStringLiteral("/a.jpg"));
    rig.form->runContext().setStopEnabled(true);
    try {
        (void)GetUrlSize(rig.form->runContext(), link);
    } catch (const ConversionError&) {
    }

    const QString fileName = rig.folder.filePath(QStringLiteral("1-a.jpg"));
    rig.form->runContext().setProgressMaximum(1 << 30);
    rig.form->runContext().setProgressPosition(0);
    bool written = false;
    try {
        written = DownloadToFile(rig.form->runContext(), link, fileName);
    } catch (const InOutError& error) {
        fuzz::Fail("the download's file can always be written here", error.message());
    }
    if (written != QFileInfo::exists(fileName))
        fuzz::Fail(written ? "a finished download leaves its file" : "a failed download leaves no file");
    if (!written && rig.form->runContext().progressPosition() != 0)
        fuzz::Fail("a failed download puts the progress back to 0");
    QFile::remove(fileName);
    return 0;
}
