#pragma once

#include "CurlMulti.h"
#include "TransferContext.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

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
    // Whether the image is downloaded, from its size in whole KB and the host's Content-Type;
    // never throws. Not asked for Download, whose size passed already.
    std::function<bool(std::int64_t kilobytes, const QByteArray& contentType)> takes;
    // The download wants its headers to begin with exactly "HTTP/1.1 200 OK"; otherwise status 200.
    bool strictStatusLine = false;
};

// What became of a job so far.
struct ImageOutcome {
    enum class Stage { Queued, Running, Sized, Done };
    Stage stage = Stage::Queued;
    // Sized: whether headers that size the image arrived, and what they said.
    bool answered = false;
    bool lengthGiven = false;
    QByteArray contentLength;    // the header's value as sent
    QByteArray contentType;
    // Done: a complete body waits in the part file, or why there is none.
    bool downloaded = false;
    std::int64_t bytes = 0;      // body bytes received so far
    QString failure;
};

class ImageGet;
class PartFile;

// Fetches images side by side on one multi handle, on the caller's thread: jobs go in with an
// order number and start in that order as the limits allow; the caller waits on one job at a time,
// the one whose outcome it commits next, while all of them move on. The multi handle is the
// caller's, so that its connections are kept for as long as the caller keeps it. Stop (the
// context's cancel flag) ends every job; whatever is not handed over when this object goes is
// cancelled, and its part files removed.
class ImageTransfers final {
public:
    ImageTransfers(TransferContext& context, TransferLimits limits, CurlMulti& multi);
    ~ImageTransfers();
    ImageTransfers(const ImageTransfers&) = delete;
    ImageTransfers& operator=(const ImageTransfers&) = delete;

    // Adds a job; `order` is unique, and a lower order starts first and gets a free connection first.
    void add(int order, ImageJob job);
    bool has(int order) const;
    // At most this many jobs may be live: started, and neither dropped, failed nor handed over.
    void setBudget(int jobs);

    // Drives every job until this one reaches `stage` (or Done), or Stop is pressed, which cancels
    // every job. `eachPass` runs after each pass of event processing.
    void waitFor(int order, ImageOutcome::Stage stage, const std::function<void()>& eachPass = {});
    const ImageOutcome& outcome(int order) const;

    // Moves the job's downloaded file to `path`, replacing a file of that name; false, with the
    // reason in `error`, when it cannot, and the part file is removed.
    bool moveDownload(int order, const QString& path, QString& error);
    // The job is committed: it no longer counts, and whatever it holds is let go.
    void release(int order);

    int inFlight() const;
    int live() const;

private:
    struct Job;

    void startQueued();
    bool startHop(Job& job);
    void startGet(Job& job, bool probe);
    void step(Job& job);
    void afterProbe(Job& job);
    void finishDownload(Job& job);
    bool pastTimeLimit(const Job& job) const;
    bool hostHasRoom(const QByteArray& host) const;
    void cancelAll();

    TransferContext& context_;
    const TransferLimits limits_;
    int budget_ = 1;
    CurlMulti& multi_;
    std::map<int, std::unique_ptr<Job>> jobs_;
    std::chrono::steady_clock::time_point sliceEnds_;   // bodies wait for the next pass after this
    bool sliceSpent_ = false;                           // some did in this pass
};
