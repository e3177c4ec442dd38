#pragma once

#include "CurlMulti.h"
#include "PartFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// How many images are fetched at once: images in flight, and connections to one host (scheme,
// host and port). Counted by the program itself, not by libcurl, whose count takes a proxy for
// the one host and whose queue runs a transfer's time-outs while it waits.
struct TransferLimits {
    int total = 8;
    int perHost = 2;
};

// What one image goes through.
enum class ImageSteps {
    Probe,              // the size probe only: its headers, the body never read
    ProbeThenDownload,  // the size probe, then the download when the size passes
    GetAndDecide,       // one GET whose headers decide, and whose body is the download
    Download,           // the download only: the size is known
};

// One image to fetch, as the run asks for it.
struct ImageJob {
    QString link;
    ImageSteps steps = ImageSteps::GetAndDecide;
    QByteArray probeAgent;   // of a probe's request
    QByteArray agent;        // of the download's, or the one GET's, request
    QString folder;          // where the download's part file goes; ends with "/"
    // Whether the image is downloaded, from its size in whole KB and the host's Content-Type.
    // Not asked for Download, whose size passed already. Must not throw.
    std::function<bool(std::int64_t kilobytes, const QByteArray& contentType)> takes;
    // The download wants its headers to begin with exactly "HTTP/1.1 200 OK"; otherwise status 200.
    bool strictStatusLine = false;
    // Sent with every request of the image after libcurl's own, e.g. "Referer: …" and "Accept: …".
    QList<QByteArray> headerLines;
    // A host that answers 429 or 503 with a Retry-After is asked again once that time has passed,
    // within the time limit for one file; meanwhile it gets no other request.
    bool waitsWhenAsked = false;
};

// One image as the scheduler hands it up, in the order it was added: what its host said and,
// when its body came whole, the part file that holds it. Move-only; a part file that is not
// moved to its name is removed with the value.
class Picture final {
public:
    Picture();
    ~Picture();
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    std::int64_t order = 0;
    // What the headers that sized the image said: the size in whole KB of their Content-Length,
    // 0 without one or without an answer; none when it is no whole number. And the Content-Type.
    std::optional<std::int64_t> kilobytes = 0;
    QByteArray contentType;
    QByteArray statusLine;       // of the headers that sized it, or of the download's; empty: none came
    bool dropped = false;        // its size or type did not pass: never downloaded
    std::int64_t bytes = 0;      // body bytes received
    QString failure;             // why there is no body, when one was asked for
    FileFailure fileFailure;     // the local file failed, not the host: what, where and why

    // A complete body waits in the part file.
    bool downloaded() const { return part_ != nullptr; }
    // The part file, to be looked at before it is moved; empty when there is none.
    QString partPath() const;
    // Moves the body to `path`, never over a file of that name (NameTaken: the part file waits for
    // another name). Failed: the reason is in `failure` and `fileFailure`, and the part file is removed.
    PartFile::Move moveTo(const QString& path);
    // The body is not wanted after all: its part file is removed.
    void discard();

private:
    friend class ImageTransfers;
    std::unique_ptr<PartFile> part_;
};

class HttpGet;
class ResponseHead;

// The run's scheduler: fetches images side by side on the run's engine, on the caller's thread.
// Images go in with an order number as results pages arrive, start in that order as the limits
// allow, and come back up in that order, one value each, whatever order they end in. While the
// caller waits for the next one, every image moves on. The engine's cancel test (Stop) ends every
// image; whatever is not handed up when this object goes is cancelled, and its part file removed.
class ImageTransfers final {
public:
    ImageTransfers(CurlMulti& engine, TransferLimits limits, int secondsPerFile);
    ~ImageTransfers();
    ImageTransfers(const ImageTransfers&) = delete;
    ImageTransfers& operator=(const ImageTransfers&) = delete;

    // Adds an image; `order` is unique and above every order handed up: a lower order starts
    // first, gets a free connection first and is handed up first.
    void add(std::int64_t order, ImageJob job);
    // At most this many images may be live: started, and neither dropped, failed nor handed up.
    void setBudget(int jobs);

    // What the caller does while it waits for the next image.
    struct Watch {
        // On every pass, before the images are looked at: the caller's own work on the engine.
        std::function<void()> eachPass;
        // Once, as soon as the next image's host has said its size and type (or the image ended
        // without a word): the headers' part of the picture, its body still on its way.
        std::function<void(const Picture& said)> sized;
        // On every pass: the next image's body bytes so far.
        std::function<void(std::int64_t bytes)> progress;
    };
    // Drives every image until the next one in order has ended, and hands it up. None when there
    // is no image, or when the engine's cancel test ended the wait, which cancels every image.
    // Throws ConnectionError when the engine cannot run, after cancelling every image.
    std::optional<Picture> next(const Watch& watch = {});

    // Images added and not handed up yet.
    int waiting() const { return static_cast<int>(jobs_.size()); }
    // Of those, the ones that ended without a body to hand up: pictures the run will not get.
    int lost() const;
    int inFlight() const;
    int live() const;
    // Connections the images hold to the host "scheme://host:port" now.
    int connectionsTo(const QByteArray& hostKey) const;

private:
    struct Job;

    void schedule(Job& head);
    void startQueued();
    void start(Job& job);
    void GetUrlSize(Job& job);
    void DownloadToFile(Job& job);
    bool startHop(Job& job);
    void step(Job& job);
    void afterProbe(Job& job);
    void finishDownload(Job& job);
    bool pastTimeLimit(const Job& job) const;
    bool hostHasRoom(const QByteArray& host) const;
    bool hostIsWaiting(const QByteArray& host) const;
    bool waitAsAsked(Job& job);
    void cancelAll();

    CurlMulti& engine_;
    const TransferLimits limits_;
    const int secondsPerFile_;
    int budget_ = 1;
    std::map<std::int64_t, std::unique_ptr<Job>> jobs_;
    std::map<QByteArray, std::uint32_t> hostWaitsUntil_;   // by host key, on the engine's clock
};
