#pragma once

#include "CurlMulti.h"
#include "PartFile.h"

#include <QByteArray>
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
};

// What became of a job so far.
struct ImageOutcome {
    enum class Stage { Queued, Running, Sized, Done };
    Stage stage = Stage::Queued;
    // Sized: what the headers that size the image said. The size in whole KB of their
    // Content-Length, 0 without one or without an answer; none when it is no whole number.
    std::optional<std::int64_t> kilobytes = 0;
    QByteArray contentType;
    // Done: a complete body waits in the part file, or why there is none.
    bool downloaded = false;
    std::int64_t bytes = 0;      // body bytes received so far
    QString failure;
    // The local file failed, not the host: what, where and why.
    FileFailure fileFailure;
};

class HttpGet;
class ResponseHead;

// Fetches images side by side on the run's engine, on the caller's thread: jobs go in with an
// order number and start in that order as the limits allow; the caller waits on one job at a
// time, the one whose outcome it commits next, while all of them move on. The engine's cancel
// test (Stop) ends every job; whatever is not handed over when this object goes is cancelled, and
// its part files removed.
class ImageTransfers final {
public:
    ImageTransfers(CurlMulti& engine, TransferLimits limits, int secondsPerFile);
    ~ImageTransfers();
    ImageTransfers(const ImageTransfers&) = delete;
    ImageTransfers& operator=(const ImageTransfers&) = delete;

    // Adds a job; `order` is unique, and a lower order starts first and gets a free connection first.
    void add(int order, ImageJob job);
    bool has(int order) const;
    // At most this many jobs may be live: started, and neither dropped, failed nor handed over.
    void setBudget(int jobs);

    // Drives every job until this one reaches `stage` (or Done): true. False when the engine's
    // cancel test ended the wait, which cancels every job. `eachPass` runs on every pass.
    // Throws ConnectionError when the engine cannot run, after cancelling every job.
    bool waitFor(int order, ImageOutcome::Stage stage, const std::function<void()>& eachPass = {});
    const ImageOutcome& outcome(int order) const;

    // Moves the job's downloaded file to `path`, never over a file of that name (NameTaken: the
    // part file waits for another name). Failed: the reason is in the outcome, and the part file
    // is removed.
    PartFile::Move moveDownload(int order, const QString& path);
    // The downloaded file as it waits for its name, to be looked at before it is moved; empty
    // when there is none.
    QString downloadedPath(int order) const;
    // The downloaded file is not wanted after all: it is removed.
    void discardDownload(int order);
    // The job is committed: it no longer counts, and whatever it holds is let go.
    void release(int order);

    int inFlight() const;
    int live() const;
    // Connections the jobs hold to the host "scheme://host:port" now.
    int connectionsTo(const QByteArray& hostKey) const;

private:
    struct Job;

    void schedule(Job& target);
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
    void cancelAll();

    CurlMulti& engine_;
    const TransferLimits limits_;
    const int secondsPerFile_;
    int budget_ = 1;
    std::map<int, std::unique_ptr<Job>> jobs_;
};
