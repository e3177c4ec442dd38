// The results-page client against any bytes a server may send: a text or one of the client's own
// failures, never a crash, a hang or another exception. Location headers are pointed back at the
// loopback server so that redirects stay on this machine.
#include "Failures.h"
#include "FuzzSupport.h"
#include "IdHTTP.h"
#include "LoopbackServer.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>
#include <mutex>

namespace {

struct Rig {
    std::unique_ptr<LoopbackServer> server;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<QByteArray> response = std::make_shared<QByteArray>();
    int uses = 0;

    void renew()
    {
        // The server keeps every request; a fresh one now and then keeps memory flat.
        server = std::make_unique<LoopbackServer>();
        auto answer = [lock = lock, response = response](const LoopbackServer::Request&) {
            std::lock_guard guard(*lock);
            return LoopbackServer::Reply().send(*response);
        };
        server->route("/page", answer);
        server->route("/again", answer);
        uses = 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    if (!rig.server || ++rig.uses > 300) {
        fuzz::StartApplication();
        rig.renew();
    }
    {
        std::lock_guard guard(*rig.lock);
        *rig.response = fuzz::LoopbackOnly(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    }
    IdHTTP client;
    CurlMulti engine({[] { QCoreApplication::processEvents(); }, {}});
    // Both kinds of page: on a fresh connection as sent, and shared and decompressed.
    PageRequest request = IdHTTP::PlainRequest(rig.server->url(QStringLiteral("/page")));
    request.sharedAndCompressed = size % 2 == 1;
    try {
        (void)client.Get(engine, request);
    } catch (const HttpProtocolError&) {
    } catch (const ConnectionError&) {
    }
    return 0;
}
