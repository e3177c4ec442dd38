#include "ImageTransfers.h"

#include "HttpGet.h"
#include "HttpUrl.h"
#include "RetryAfter.h"
#include "TextRules.h"

#include <QDateTime>

#include <algorithm>

namespace {

// A 429 that does not say how long to wait is asked again once, this much later.
constexpr std::int64_t kUnsaidWaitMs = 2000;
// The answer that asks a third time to wait ends the image.
constexpr int kMostWaitAnswers = 3;
// How long an image may wait in all when no time limit for one file is set.
constexpr int kWaitSecondsWithoutLimit = 60;

bool probesFirst(const ImageJob& job)
{
    return job.steps == ImageSteps::Probe || job.steps == ImageSteps::ProbeThenDownload;
}

// The size in whole KB that a Content-Length gives; none when it is no whole number.
std::optional<std::int64_t> kilobytesOf(const QByteArray& contentLength) noexcept
{
    try {
        return TextRules::KilobytesFromBytes(TextRules::StrToInt64(QString::fromLatin1(contentLength)));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

Picture::Picture() = default;
Picture::~Picture() = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;

QString Picture::partPath() const
{
    return part_ ? part_->path() : QString();
}

PartFile::Move Picture::moveTo(const QString& path)
{
    if (!part_)
        return PartFile::Move::Failed;
    const PartFile::Move moved = part_->moveTo(path);
    if (moved == PartFile::Move::Failed) {
        fileFailure = part_->failure();
        failure = QStringLiteral("Cannot create file \"%1\". %2").arg(fileFailure.path, fileFailure.reason);
        part_->discard();
        part_.reset();
    } else if (moved == PartFile::Move::Moved) {
        part_.reset();
    }
    return moved;
}

void Picture::discard()
{
    if (part_)
        part_->discard();
    part_.reset();
}

struct ImageTransfers::Job {
    enum class Phase { Queued, Probing, Downloading, Waiting, Done };

    ImageJob asked;
    Picture said;                // what the host said so far, handed up when the job is done
    Phase phase = Phase::Queued;
    bool sized = false;          // the headers that size the image are in, or it ended without them
    std::unique_ptr<HttpGet> get;
    QByteArray slotHost;         // the host whose connection the hop on the wire holds
    std::unique_ptr<PartFile> part;
    bool downloaded = false;     // the part file holds a complete body
    bool clockRunning = false;   // the time limit counts from the download's first request
    std::uint32_t clockStart = 0;
    bool failed = false;
    bool timedOut = false;
    // A host that asked us to wait: its answer, how long it said, and when the image is asked again.
    long waitStatus = 0;
    std::optional<std::chrono::seconds> waitDelay;
    QByteArray waitHost;
    int waitAnswers = 0;
    bool waitedUnsaid = false;

    bool started() const { return phase != Phase::Queued; }
    bool inFlight() const { return phase == Phase::Probing || phase == Phase::Downloading; }
    bool live() const { return started() && !said.dropped && !failed; }

    // Inside libcurl's header callback: whatever throws here fails the GET, not the program.
    void record(const ResponseHead& head)
    {
        bool lengthGiven = false;
        const QByteArray length = head.first("Content-Length", &lengthGiven);
        said.kilobytes = lengthGiven ? kilobytesOf(length) : 0;
        said.contentType = head.first("Content-Type");
        said.statusLine = head.statusLine();
    }
    void finish()
    {
        phase = Phase::Done;
        sized = true;
    }
};

ImageTransfers::ImageTransfers(CurlMulti& engine, TransferLimits limits, int secondsPerFile)
    : engine_(engine)
    , limits_{std::max(1, limits.total), std::max(1, limits.perHost)}
    , secondsPerFile_(secondsPerFile)
{
}

ImageTransfers::~ImageTransfers()
{
    cancelAll();
}

void ImageTransfers::add(std::int64_t order, ImageJob job)
{
    auto entry = std::make_unique<Job>();
    entry->asked = std::move(job);
    entry->said.order = order;
    jobs_[order] = std::move(entry);
}

void ImageTransfers::setBudget(int jobs)
{
    budget_ = jobs;
}

int ImageTransfers::lost() const
{
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& j) {
        return j.second->said.dropped || j.second->failed;
    }));
}

int ImageTransfers::inFlight() const
{
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j.second->inFlight(); }));
}

int ImageTransfers::live() const
{
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j.second->live(); }));
}

int ImageTransfers::connectionsTo(const QByteArray& hostKey) const
{
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [&hostKey](const auto& j) {
        const Job& job = *j.second;
        return job.get && job.get->phase() == HttpGet::Phase::Running && job.slotHost == hostKey;
    }));
}

bool ImageTransfers::hostHasRoom(const QByteArray& host) const
{
    return connectionsTo(host) < limits_.perHost;
}

std::optional<Picture> ImageTransfers::next(const Watch& watch)
{
    if (jobs_.empty())
        return std::nullopt;
    Job& head = *jobs_.begin()->second;
    bool told = false;
    CurlMulti::End end = CurlMulti::End::Done;
    try {
        end = engine_.run([&head] { return head.phase == Job::Phase::Done; },
                          [this, &head, &watch, &told] {
                              if (watch.eachPass)
                                  watch.eachPass();
                              // What arrived since the last look, before the time limit looks at it.
                              if (watch.progress)
                                  watch.progress(head.get ? head.get->bodyBytes() : head.said.bytes);
                              schedule(head);
                              if (!told && head.sized) {
                                  told = true;
                                  if (watch.sized)
                                      watch.sized(head.said);
                              }
                          });
    } catch (...) {
        cancelAll();
        throw;
    }
    if (end == CurlMulti::End::Cancelled) {
        cancelAll();
        return std::nullopt;
    }
    Picture picture = std::move(head.said);
    if (head.downloaded)
        picture.part_ = std::move(head.part);
    jobs_.erase(jobs_.begin());
    return picture;
}

void ImageTransfers::schedule(Job& head)
{
    for (auto& [order, job] : jobs_)
        step(*job);
    // The next image starts whatever the limits of images: everything live behind it waits on it.
    if (head.phase == Job::Phase::Queued && !hostIsWaiting(HttpUrl::HostKeyOf(head.asked.link)))
        start(head);
    startQueued();
}

void ImageTransfers::startQueued()
{
    for (auto& [order, entry] : jobs_) {
        Job& job = *entry;
        if (job.phase == Job::Phase::Done)
            continue;
        // A hop that waits for its host: a redirect, or the download after its probe.
        if (job.get && job.get->phase() == HttpGet::Phase::HopWaiting) {
            startHop(job);
            continue;
        }
        if (job.phase != Job::Phase::Queued)
            continue;
        if (inFlight() >= limits_.total || live() >= budget_)
            return;
        const QByteArray host = HttpUrl::HostKeyOf(job.asked.link);
        if (!hostHasRoom(host) || hostIsWaiting(host))
            continue;   // a later image on another host may go
        start(job);
    }
}

void ImageTransfers::start(Job& job)
{
    if (probesFirst(job.asked))
        GetUrlSize(job);
    else
        DownloadToFile(job);
}

// The size probe: a GET whose headers alone are read, on a connection of its own.
void ImageTransfers::GetUrlSize(Job& job)
{
    job.phase = Job::Phase::Probing;
    GetSettings settings;   // the time-outs of every hop: 30 s to connect, 60 s without a byte
    settings.agent = job.asked.probeAgent;
    settings.extraHeaderLines = job.asked.headerLines;
    // Our own framing lets a malformed Content-Length reach the headers' reader.
    settings.ownFraming = true;
    job.get = std::make_unique<HttpGet>(
        engine_, settings, job.asked.link,
        [&job](const ResponseHead& head) {
            job.record(head);
            return false;
        },
        [](const char*, std::size_t) { return BodyTake::Held; });
    startHop(job);
}

// The download: its headers decide, its body goes to a part file in the image's folder.
void ImageTransfers::DownloadToFile(Job& job)
{
    job.phase = Job::Phase::Downloading;
    job.said.statusLine.clear();   // the download's own answer tells why it failed, not the probe's
    job.part = std::make_unique<PartFile>(job.asked.folder);
    if (!job.part->open()) {
        job.failed = true;
        job.said.fileFailure = job.part->failure();
        job.said.failure = QStringLiteral("Cannot create file \"%1\". %2")
                               .arg(job.said.fileFailure.path, job.said.fileFailure.reason);
        job.part.reset();
        return job.finish();
    }
    // libcurl frames the body, so that the connection is kept for the host's next image.
    GetSettings settings;
    settings.agent = job.asked.agent;
    settings.extraHeaderLines = job.asked.headerLines;
    job.get = std::make_unique<HttpGet>(
        engine_, settings, job.asked.link,
        [&job](const ResponseHead& head) {
            if (job.asked.waitsWhenAsked && (head.status() == 429 || head.status() == 503)) {
                const std::optional<std::chrono::seconds> delay =
                    RetryAfterDelay(head.first("Retry-After"), QDateTime::currentDateTimeUtc());
                // A 503 that names no time is a failure like any other.
                if (head.status() == 429 || delay) {
                    job.said.statusLine = head.statusLine();
                    job.waitStatus = head.status();
                    job.waitDelay = delay;
                    job.waitHost = job.get->hostKey();
                    return false;
                }
            }
            job.record(head);
            job.sized = true;
            const bool ok = job.asked.strictStatusLine ? head.raw().startsWith("HTTP/1.1 200 OK") : head.status() == 200;
            if (job.asked.steps == ImageSteps::GetAndDecide) {
                if (ok && (!job.said.kilobytes || !job.asked.takes(*job.said.kilobytes, job.said.contentType))) {
                    job.said.dropped = true;
                    return false;
                }
            }
            return ok;
        },
        [&job](const char* data, std::size_t size) {
            return job.part->append(data, size) ? BodyTake::Taken : BodyTake::Refused;
        });
    startHop(job);
}

bool ImageTransfers::hostIsWaiting(const QByteArray& host) const
{
    const auto waiting = hostWaitsUntil_.find(host);
    return waiting != hostWaitsUntil_.end() && static_cast<std::int32_t>(waiting->second - engine_.clock().now()) > 0;
}

bool ImageTransfers::startHop(Job& job)
{
    const QByteArray host = job.get->hostKey();
    if (!hostHasRoom(host) || hostIsWaiting(host))
        return false;
    job.slotHost = host;
    if (job.phase == Job::Phase::Downloading && !job.clockRunning) {
        job.clockRunning = true;
        job.clockStart = engine_.clock().now();
    }
    job.get->startHop();
    return true;
}

void ImageTransfers::step(Job& job)
{
    // Asked again once its host's wait is over.
    if (job.phase == Job::Phase::Waiting) {
        if (!hostIsWaiting(job.waitHost))
            DownloadToFile(job);
        return;
    }
    if (!job.get || job.phase == Job::Phase::Done)
        return;
    job.said.bytes = job.get->bodyBytes();
    if (job.phase == Job::Phase::Probing && job.get->settled())
        return afterProbe(job);
    if (job.phase == Job::Phase::Downloading) {
        // A body that ends after the time limit is as late as one still arriving.
        if (pastTimeLimit(job)) {
            job.get->cancel();
            job.timedOut = true;
            job.said.failure = QStringLiteral("The time limit for one file has passed");
        }
        if (job.get->settled() && !(job.waitStatus && waitAsAsked(job)))
            finishDownload(job);
    }
}

// The host said to wait: the image waits, and its host with it, unless the wait would take it past
// its time limit, the host asks a third time, or a 429 that named no time comes again. False: it
// has failed, and says why.
bool ImageTransfers::waitAsAsked(Job& job)
{
    const long status = std::exchange(job.waitStatus, 0);
    ++job.waitAnswers;
    std::int64_t waitMs = 0;
    if (job.waitDelay) {
        waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(*job.waitDelay).count();
    } else if (!job.waitedUnsaid) {
        job.waitedUnsaid = true;
        waitMs = kUnsaidWaitMs;
    } else {
        job.said.failure = QStringLiteral("The host answered %1 again, without saying how long to wait").arg(status);
        return false;
    }
    if (job.waitAnswers >= kMostWaitAnswers) {
        job.said.failure = QStringLiteral("The host answered %1 a third time").arg(status);
        return false;
    }
    const std::int64_t limitMs = 1000LL * (secondsPerFile_ > 0 ? secondsPerFile_ : kWaitSecondsWithoutLimit);
    const std::int64_t elapsedMs = static_cast<std::uint32_t>(engine_.clock().now() - job.clockStart);
    if (elapsedMs + waitMs > limitMs) {
        job.said.failure = QStringLiteral("The host answered %1 and asked to wait %2 s, past the time limit for one file")
                               .arg(status)
                               .arg((waitMs + 999) / 1000);
        return false;
    }
    job.get.reset();
    job.part->discard();
    job.part.reset();
    job.phase = Job::Phase::Waiting;
    const std::uint32_t until = engine_.clock().now() + static_cast<std::uint32_t>(waitMs);
    const auto waiting = hostWaitsUntil_.find(job.waitHost);
    if (waiting == hostWaitsUntil_.end() || static_cast<std::int32_t>(until - waiting->second) > 0)
        hostWaitsUntil_[job.waitHost] = until;
    return true;
}

void ImageTransfers::afterProbe(Job& job)
{
    job.get.reset();
    job.sized = true;
    // A probe that got no answer sizes the image 0 KB, as a host that names no size does.
    if (!job.said.kilobytes || !job.asked.takes(*job.said.kilobytes, job.said.contentType))
        job.said.dropped = true;
    if (job.asked.steps == ImageSteps::Probe || job.said.dropped)
        return job.finish();
    DownloadToFile(job);
}

void ImageTransfers::finishDownload(Job& job)
{
    const HttpGet::Phase ended = job.get->phase();
    if (ended == HttpGet::Phase::Complete && !job.timedOut && job.part->finish()) {
        job.downloaded = true;
    } else {
        job.failed = !job.said.dropped;
        if (job.part->failure().step != FileFailure::Step::None)
            job.said.fileFailure = job.part->failure();
        if (job.said.failure.isEmpty())
            job.said.failure = job.said.fileFailure.step != FileFailure::Step::None
                ? QStringLiteral("Cannot write file \"%1\". %2").arg(job.said.fileFailure.path, job.said.fileFailure.reason)
                : ended == HttpGet::Phase::Failed ? job.get->failureText()
                                                  : QStringLiteral("The host did not answer with the image");
        job.part->discard();
        job.part.reset();
    }
    job.said.bytes = job.get->bodyBytes();
    job.get.reset();
    job.finish();
}

bool ImageTransfers::pastTimeLimit(const Job& job) const
{
    return job.clockRunning && engine_.clock().secondsSince(job.clockStart) > secondsPerFile_;
}

void ImageTransfers::cancelAll()
{
    for (auto& [order, entry] : jobs_) {
        Job& job = *entry;
        if (job.get) {
            job.get->cancel();
            job.said.bytes = job.get->bodyBytes();
            job.get.reset();
        }
        if (job.part)
            job.part->discard();
        job.part.reset();
        job.downloaded = false;
        if (job.phase != Job::Phase::Done) {
            job.failed = true;
            if (job.said.failure.isEmpty())
                job.said.failure = QStringLiteral("Cancelled");
            job.finish();
        }
    }
}
