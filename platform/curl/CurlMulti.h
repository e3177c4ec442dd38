#pragma once

#include "CurlHandles.h"
#include "Ticks.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class HttpGet;

// What a run's transfers need of the window while they wait: its pending events handled, and
// whether the user has asked them to stop.
struct CurlWaiting {
    std::function<void()> pump;
    std::function<bool()> cancelled;
};

// What an engine is set up with besides the window's turn: the clock its limits read, and the file
// of the certificate authorities its https requests trust (empty: the system's, as users have).
struct EngineSetup {
    TickSource clock;
    QString caFile;
};

// The engine of a run: one multi handle that drives every GET of the run on the window's thread,
// results pages and images alike, with one loop that lets the window handle its events. GETs on
// it share its connections, DNS answers and TLS sessions, so a host asked again (by a page or an
// image) reuses what an earlier request set up.
class CurlMulti final {
public:
    // The longest the loop waits on the network before the window's turn: well within a frame.
    static constexpr std::chrono::milliseconds kPumpBound{5};
    // How long one pass may spend handing over bodies before the window's turn, by the run's clock:
    // on a fast link libcurl would otherwise hand over tens of megabytes from eight connections in one go.
    static constexpr std::chrono::milliseconds kBodySlice{4};

    explicit CurlMulti(CurlWaiting waiting = {}, EngineSetup setup = {});
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    enum class End { Done, Cancelled };
    // Drives every GET on the handle, pass after pass, until `done` answers true or the waiting's
    // cancel test does. `schedule`, when given, runs before each pass and again after it, once the
    // GETs have acted on what arrived: where an owner starts what may start and looks at what settled.
    // Throws ConnectionError when libcurl cannot drive the handle: every transfer on it is lost.
    End run(const std::function<bool()>& done, const std::function<void()>& schedule = {});

    // The clock every limit of the engine's transfers reads.
    const TickSource& clock() const { return setup_.clock; }

private:
    // The protocol between the engine and its GETs, which no one else uses.
    friend class HttpGet;
    // A GET's easy handle goes on and off the multi handle, and shares its caches.
    CURLMcode add(CURL* easy);
    // Detaching abandons an unfinished transfer; its connection is closed, not kept.
    void remove(CURL* easy);
    CURLSH* share() const { return share_.get(); }
    const QByteArray& caFile() const { return caFile_; }
    void enlist(HttpGet* get);
    void delist(HttpGet* get);
    // Asked by a GET's body callback: true once this pass's slice for bodies is spent, and the
    // body should wait for the next pass.
    bool bodySliceOver();

    [[noreturn]] void fail(CURLMcode code) const;

    CurlWaiting waiting_;
    EngineSetup setup_;
    QByteArray caFile_;              // setup_'s, in the file system's encoding
    MultiHandle multi_;
    ShareHandle share_;
    std::vector<HttpGet*> gets_;
    std::uint32_t sliceStart_ = 0;   // clock() when this pass began
    bool sliceSpent_ = false;
};
