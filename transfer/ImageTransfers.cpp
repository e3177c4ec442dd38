#include "ImageTransfers.h"

#include "HttpGet.h"
#include "HttpUrl.h"
#include "TextRules.h"
#include "Ticks.h"

#include <algorithm>

namespace {

bool probesFirst(const ImageJob& job)
{
    return job.steps == ImageSteps::Probe || job.steps == ImageSteps::ProbeThenDownload;
}

bool reached(const ImageOutcome& outcome, ImageOutcome::Stage stage)
{
    return static_cast<int>(outcome.stage) >= static_cast<int>(stage);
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

struct ImageTransfers::Job {
    enum class Phase { Queued, Probing, Downloading, Done };

    ImageJob asked;
    ImageOutcome outcome;
    Phase phase = Phase::Queued;
    std::unique_ptr<HttpGet> get;
    QByteArray slotHost;         // the host whose connection the hop on the wire holds
    std::unique_ptr<PartFile> part;
    bool clockRunning = false;   // the time limit counts from the download's first request
    std::uint32_t clockStart = 0;
    bool dropped = false;        // its size or type did not pass: it will not be taken
    bool failed = false;
    bool timedOut = false;
    bool released = false;

    bool started() const { return phase != Phase::Queued; }
    bool inFlight() const { return started() && phase != Phase::Done && !released; }
    bool live() const { return started() && !released && !dropped && !failed; }

    // Inside libcurl's header callback: whatever throws here fails the GET, not the program.
    void record(const ResponseHead& head)
    {
        bool lengthGiven = false;
        const QByteArray length = head.first("Content-Length", &lengthGiven);
        outcome.kilobytes = lengthGiven ? kilobytesOf(length) : 0;
        outcome.contentType = head.first("Content-Type");
    }
    void finish()
    {
        phase = Phase::Done;
        outcome.stage = ImageOutcome::Stage::Done;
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

void ImageTransfers::add(int order, ImageJob job)
{
    auto entry = std::make_unique<Job>();
    entry->asked = std::move(job);
    jobs_[order] = std::move(entry);
}

bool ImageTransfers::has(int order) const
{
    return jobs_.count(order) > 0;
}

void ImageTransfers::setBudget(int jobs)
{
    budget_ = jobs;
}

const ImageOutcome& ImageTransfers::outcome(int order) const
{
    return jobs_.at(order)->outcome;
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

bool ImageTransfers::waitFor(int order, ImageOutcome::Stage stage, const std::function<void()>& eachPass)
{
    Job& target = *jobs_.at(order);
    CurlMulti::End end = CurlMulti::End::Done;
    try {
        end = engine_.run([&target, stage] { return reached(target.outcome, stage); },
                          [this, &target, &eachPass] {
                              schedule(target);
                              if (eachPass)
                                  eachPass();
                          });
    } catch (...) {
        cancelAll();
        throw;
    }
    if (end == CurlMulti::End::Cancelled) {
        cancelAll();
        return false;
    }
    return true;
}

void ImageTransfers::schedule(Job& target)
{
    for (auto& [order, job] : jobs_)
        step(*job);
    // The job waited on starts whatever the limits of jobs: everything live behind it waits on it.
    if (target.phase == Job::Phase::Queued)
        start(target);
    startQueued();
}

void ImageTransfers::startQueued()
{
    for (auto& [order, entry] : jobs_) {
        Job& job = *entry;
        if (job.released || job.phase == Job::Phase::Done)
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
        if (!hostHasRoom(HttpUrl::HostKeyOf(job.asked.link)))
            continue;   // a later job on another host may go
        start(job);
    }
}

void ImageTransfers::start(Job& job)
{
    job.outcome.stage = ImageOutcome::Stage::Running;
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
    job.part = std::make_unique<PartFile>(job.asked.folder);
    if (!job.part->open()) {
        job.failed = true;
        job.outcome.fileFailure = job.part->failure();
        job.outcome.failure = QStringLiteral("Cannot create file \"%1\". %2")
                                  .arg(job.outcome.fileFailure.path, job.outcome.fileFailure.reason);
        job.part.reset();
        return job.finish();
    }
    // libcurl frames the body, so that the connection is kept for the host's next image.
    GetSettings settings;
    settings.agent = job.asked.agent;
    job.get = std::make_unique<HttpGet>(
        engine_, settings, job.asked.link,
        [&job](const ResponseHead& head) {
            job.record(head);
            const bool ok = job.asked.strictStatusLine ? head.raw().startsWith("HTTP/1.1 200 OK") : head.status() == 200;
            if (job.asked.steps == ImageSteps::GetAndDecide) {
                job.outcome.stage = ImageOutcome::Stage::Sized;
                if (ok && (!job.outcome.kilobytes || !job.asked.takes(*job.outcome.kilobytes, job.outcome.contentType))) {
                    job.dropped = true;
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

bool ImageTransfers::startHop(Job& job)
{
    const QByteArray host = job.get->hostKey();
    if (!hostHasRoom(host))
        return false;
    job.slotHost = host;
    if (job.phase == Job::Phase::Downloading && !job.clockRunning) {
        job.clockRunning = true;
        job.clockStart = Ticks();
    }
    job.get->startHop();
    return true;
}

void ImageTransfers::step(Job& job)
{
    if (!job.get || job.released || job.phase == Job::Phase::Done)
        return;
    job.outcome.bytes = job.get->bodyBytes();
    if (job.phase == Job::Phase::Probing && job.get->settled())
        return afterProbe(job);
    if (job.phase == Job::Phase::Downloading) {
        // A body that ends after the time limit is as late as one still arriving.
        if (pastTimeLimit(job)) {
            job.get->cancel();
            job.timedOut = true;
            job.outcome.failure = QStringLiteral("The time limit for one file has passed");
        }
        if (job.get->settled())
            finishDownload(job);
    }
}

void ImageTransfers::afterProbe(Job& job)
{
    job.get.reset();
    job.outcome.stage = ImageOutcome::Stage::Sized;
    // A probe that got no answer sizes the image 0 KB, as a host that names no size does.
    if (!job.outcome.kilobytes || !job.asked.takes(*job.outcome.kilobytes, job.outcome.contentType))
        job.dropped = true;
    if (job.asked.steps == ImageSteps::Probe || job.dropped)
        return job.finish();
    DownloadToFile(job);
}

void ImageTransfers::finishDownload(Job& job)
{
    const HttpGet::Phase ended = job.get->phase();
    if (ended == HttpGet::Phase::Complete && !job.timedOut && job.part->finish()) {
        job.outcome.downloaded = true;
    } else {
        job.failed = !job.dropped;
        if (job.part->failure().step != FileFailure::Step::None)
            job.outcome.fileFailure = job.part->failure();
        if (job.outcome.failure.isEmpty())
            job.outcome.failure = job.outcome.fileFailure.step != FileFailure::Step::None
                ? QStringLiteral("Cannot write file \"%1\". %2").arg(job.outcome.fileFailure.path, job.outcome.fileFailure.reason)
                : ended == HttpGet::Phase::Failed ? job.get->failureText()
                                                  : QStringLiteral("The host did not answer with the image");
        job.part->discard();
    }
    job.outcome.bytes = job.get->bodyBytes();
    job.get.reset();
    job.finish();
}

bool ImageTransfers::pastTimeLimit(const Job& job) const
{
    return job.clockRunning && SecondsSince(job.clockStart) > secondsPerFile_;
}

PartFile::Move ImageTransfers::moveDownload(int order, const QString& path)
{
    Job& job = *jobs_.at(order);
    if (!job.outcome.downloaded || !job.part)
        return PartFile::Move::Failed;
    const PartFile::Move moved = job.part->moveTo(path);
    if (moved == PartFile::Move::Failed) {
        job.outcome.fileFailure = job.part->failure();
        job.outcome.failure = QStringLiteral("Cannot create file \"%1\". %2")
                                  .arg(job.outcome.fileFailure.path, job.outcome.fileFailure.reason);
        job.part->discard();
    }
    return moved;
}

QString ImageTransfers::downloadedPath(int order) const
{
    const Job& job = *jobs_.at(order);
    return job.outcome.downloaded && job.part ? job.part->path() : QString();
}

void ImageTransfers::discardDownload(int order)
{
    Job& job = *jobs_.at(order);
    if (job.part)
        job.part->discard();
    job.outcome.downloaded = false;
}

void ImageTransfers::release(int order)
{
    Job& job = *jobs_.at(order);
    job.released = true;
    job.get.reset();
    job.part.reset();
}

void ImageTransfers::cancelAll()
{
    for (auto& [order, entry] : jobs_) {
        Job& job = *entry;
        if (job.get) {
            job.get->cancel();
            job.outcome.bytes = job.get->bodyBytes();
            job.get.reset();
        }
        if (job.part && !job.outcome.downloaded)
            job.part->discard();
        if (job.phase != Job::Phase::Done) {
            job.failed = true;
            if (job.outcome.failure.isEmpty())
                job.outcome.failure = QStringLiteral("Cancelled");
            job.finish();
        }
    }
}
