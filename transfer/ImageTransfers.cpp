#include "ImageTransfers.h"

#include "ImageGet.h"
#include "PartFile.h"
#include "TextRules.h"
#include "Ticks.h"

#include <QCoreApplication>

#include <algorithm>
#include <optional>

namespace {

// A wait hands the window its events well within a frame.
constexpr std::chrono::milliseconds kPumpBound{5};
// How long one pass may take in bodies before the window's turn: on a fast link libcurl would
// otherwise hand over tens of megabytes from eight connections in one go.
constexpr std::chrono::milliseconds kBodySlice{4};

bool probesFirst(const ImageJob& job)
{
    return job.steps == ImageSteps::Probe || job.steps == ImageSteps::ProbeThenDownload;
}

bool reached(const ImageOutcome& outcome, ImageOutcome::Stage stage)
{
    return static_cast<int>(outcome.stage) >= static_cast<int>(stage);
}

// The size in whole KB that a Content-Length gives; none when it is no whole number.
std::optional<std::int64_t> kilobytesOf(const ImageOutcome& outcome)
{
    if (!outcome.lengthGiven)
        return 0;
    try {
        return TextRules::KilobytesFromBytes(TextRules::StrToInt64(QString::fromLatin1(outcome.contentLength)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

struct ImageTransfers::Job {
    enum class Phase { Queued, Probing, Downloading, Done };

    ImageJob asked;
    ImageOutcome outcome;
    Phase phase = Phase::Queued;
    std::unique_ptr<ImageGet> get;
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

    void record(const ResponseHead& head)
    {
        outcome.answered = true;
        outcome.contentLength = head.first("Content-Length", &outcome.lengthGiven);
        outcome.contentType = head.first("Content-Type");
    }
};

ImageTransfers::ImageTransfers(TransferContext& context, TransferLimits limits, CurlMulti& multi)
    : context_(context)
    , limits_{std::max(1, limits.total), std::max(1, limits.perHost)}
    , multi_(multi)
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

bool ImageTransfers::hostHasRoom(const QByteArray& host) const
{
    const auto onHost = std::count_if(jobs_.begin(), jobs_.end(), [&host](const auto& j) {
        const Job& job = *j.second;
        return job.get && job.get->phase() == ImageGet::Phase::Running && job.slotHost == host;
    });
    return onHost < limits_.perHost;
}

void ImageTransfers::waitFor(int order, ImageOutcome::Stage stage, const std::function<void()>& eachPass)
{
    Job& target = *jobs_.at(order);
    for (;;) {
        // The job waited on starts whatever the limits of jobs: everything live behind it waits on it.
        if (target.phase == Job::Phase::Queued)
            startGet(target, probesFirst(target.asked));
        startQueued();
        sliceEnds_ = ImageGet::Clock::now() + kBodySlice;
        sliceSpent_ = false;
        for (auto& [id, job] : jobs_) {
            if (job->get)
                job->get->resume();
        }
        const CURLMcode performed = multi_.perform([this](CURL* easy, CURLcode result) {
            for (auto& [id, job] : jobs_) {
                if (job->get && job->get->takeFinished(easy, result))
                    return;
            }
        });
        if (performed != CURLM_OK) {
            cancelAll();
            return;
        }
        for (auto& [id, job] : jobs_)
            step(*job);
        startQueued();
        if (reached(target.outcome, stage))
            return;
        if (!context_.stopEnabled())
            return cancelAll();
        // Bodies held back at the end of the slice are waiting already: no sleep before the next pass.
        if (!sliceSpent_)
            multi_.poll(kPumpBound);
        context_.processEvents();
        if (eachPass)
            eachPass();
        if (!context_.stopEnabled())
            return cancelAll();
    }
}

void ImageTransfers::startQueued()
{
    for (auto& [order, entry] : jobs_) {
        Job& job = *entry;
        if (job.released || job.phase == Job::Phase::Done)
            continue;
        // A hop that waits for its host: a redirect, or the download after its probe.
        if (job.get && job.get->phase() == ImageGet::Phase::HopWaiting) {
            startHop(job);
            continue;
        }
        if (job.phase != Job::Phase::Queued)
            continue;
        if (inFlight() >= limits_.total || live() >= budget_)
            return;
        if (!hostHasRoom(ImageGet::HostKeyOf(ImageGet::EncodeLink(job.asked.link.toUtf8()))))
            continue;   // a later job on another host may go
        startGet(job, probesFirst(job.asked));
    }
}

void ImageTransfers::startGet(Job& job, bool probe)
{
    if (job.outcome.stage == ImageOutcome::Stage::Queued)
        job.outcome.stage = ImageOutcome::Stage::Running;
    GetSettings settings;   // the time-outs of every hop: 30 s to connect, 60 s without a byte
    if (probe) {
        job.phase = Job::Phase::Probing;
        settings.agent = job.asked.probeAgent;
        // The probe reads the headers only; our own framing lets a malformed Content-Length reach them.
        settings.ownFraming = true;
        job.get = std::make_unique<ImageGet>(
            multi_, settings, job.asked.link, [&job](const ResponseHead& head) {
                job.record(head);
                return false;
            },
            [](const char*, std::size_t) { return BodyTake::Held; });
    } else {
        job.phase = Job::Phase::Downloading;
        // libcurl frames the body, so that the connection is kept for the host's next image.
        settings.agent = job.asked.agent;
        job.get = std::make_unique<ImageGet>(
            multi_, settings, job.asked.link,
            [this, &job](const ResponseHead& head) {
                job.record(head);
                const bool ok = job.asked.strictStatusLine ? head.raw().startsWith("HTTP/1.1 200 OK") : head.status() == 200;
                if (job.asked.steps == ImageSteps::GetAndDecide) {
                    job.outcome.stage = ImageOutcome::Stage::Sized;
                    const std::optional<std::int64_t> kilobytes = kilobytesOf(job.outcome);
                    if (ok && (!kilobytes || !job.asked.takes(*kilobytes, job.outcome.contentType))) {
                        job.dropped = true;
                        return false;
                    }
                }
                if (!ok)
                    return false;
                job.part = std::make_unique<PartFile>(job.asked.folder);
                if (!job.part->open()) {
                    job.outcome.failure = job.part->error();
                    return false;
                }
                return true;
            },
            [this, &job](const char* data, std::size_t size) {
                if (ImageGet::Clock::now() >= sliceEnds_) {
                    sliceSpent_ = true;
                    return BodyTake::Held;
                }
                return job.part->append(data, size) ? BodyTake::Taken : BodyTake::Refused;
            });
    }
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
    job.get->advance(ImageGet::Clock::now());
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
    const std::optional<std::int64_t> kilobytes = kilobytesOf(job.outcome);
    // A probe that got no answer sizes the image 0 KB, as a host that names no size does.
    if (!kilobytes || !job.asked.takes(*kilobytes, job.outcome.contentType))
        job.dropped = true;
    if (job.asked.steps == ImageSteps::Probe || job.dropped) {
        job.phase = Job::Phase::Done;
        job.outcome.stage = ImageOutcome::Stage::Done;
        return;
    }
    startGet(job, false);
}

void ImageTransfers::finishDownload(Job& job)
{
    const ImageGet::Phase ended = job.get->phase();
    if (ended == ImageGet::Phase::Complete && !job.timedOut && job.part && job.part->finish()) {
        job.outcome.downloaded = true;
    } else {
        job.failed = !job.dropped;
        if (job.outcome.failure.isEmpty())
            job.outcome.failure = ended == ImageGet::Phase::Failed ? job.get->failureText()
                : job.part                                         ? job.part->error()
                                                                   : QStringLiteral("The host did not answer with the image");
        if (job.part)
            job.part->discard();
    }
    job.outcome.bytes = job.get->bodyBytes();
    job.get.reset();
    job.phase = Job::Phase::Done;
    job.outcome.stage = ImageOutcome::Stage::Done;
}

bool ImageTransfers::pastTimeLimit(const Job& job) const
{
    return job.clockRunning && SecondsSince(job.clockStart) > context_.secondsPerFile();
}

bool ImageTransfers::moveDownload(int order, const QString& path, QString& error)
{
    Job& job = *jobs_.at(order);
    if (!job.outcome.downloaded || !job.part) {
        error = job.outcome.failure;
        return false;
    }
    if (job.part->moveTo(path))
        return true;
    error = job.part->error();
    job.part->discard();
    return false;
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
            job.phase = Job::Phase::Done;
            job.outcome.stage = ImageOutcome::Stage::Done;
        }
    }
}
