#include "SearchRun.h"

#include "Failures.h"
#include "RunTexts.h"
#include "SourcesFile.h"
#include "TextRules.h"
#include "WebImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <unistd.h>

using TextRules::IntToStr;

namespace {

// A run that takes nothing from this many results pages in a row asks for no more.
constexpr int kBarrenPagesInARow = 20;

// A query becomes one folder inside the target folder, never a path that leads elsewhere.
bool isSingleFolderName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

// The progress bar's maximum in bytes; too large a size fills the bar instead of overflowing.
std::int32_t progressMaximumFor(std::int64_t kilobytes)
{
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    if (kilobytes < 0)
        return -1;
    return kilobytes > most / 1024 ? static_cast<std::int32_t>(most) : static_cast<std::int32_t>(kilobytes * 1024);
}

std::int32_t clampedBytes(std::int64_t bytes)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(bytes, std::numeric_limits<std::int32_t>::max()));
}

// The highest number N of the "N-…" files in the folder: a run continues after it.
std::int64_t highestNumberIn(const QString& folder)
{
    static const QRegularExpression numbered(QStringLiteral("^([0-9]{1,18})-"));
    std::int64_t highest = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = numbered.match(name);
        if (match.hasMatch())
            highest = std::max<std::int64_t>(highest, match.captured(1).toLongLong());
    }
    return highest;
}

// A file that failed because of its folder or its disk, not its own name: nothing more can be
// saved there, so the run ends and says so. None for a failure of one image's name.
std::optional<QString> folderFailureText(const FileFailure& failure)
{
    QString why;
    switch (failure.code) {
    case ENOENT:
    case ENOTDIR:
        why = QStringLiteral("папка не найдена");
        break;
    case ENOSPC:
    case EDQUOT:
        why = QStringLiteral("на диске не осталось места");
        break;
    case EROFS:
    case EACCES:
    case EPERM:
        why = QStringLiteral("нет прав на запись");
        break;
    case EIO:
        why = QStringLiteral("ошибка ввода-вывода (") + failure.reason + u')';
        break;
    default:
        return std::nullopt;
    }
    const QString folder = QDir::toNativeSeparators(QFileInfo(failure.path).absolutePath());
    if (failure.step == FileFailure::Step::Rename)
        return QStringLiteral("Не удалось сохранить файл «%1»: %2.").arg(QDir::toNativeSeparators(failure.path), why);
    return QStringLiteral("Не удалось записать изображение в папку «%1»: %2.").arg(folder, why);
}

// The status code of a status line such as "HTTP/1.1 404 Not Found"; 0 when it names none.
int statusOf(const QByteArray& statusLine)
{
    return statusLine.split(' ').value(1).toInt();
}

// Why the host gave no picture, from what the scheduler handed up.
LinkOutcome hostOutcome(const Picture& picture)
{
    using Kind = LinkOutcome::Kind;
    if (picture.failure == u"Cancelled")
        return {Kind::Stopped, RunTexts::Stopped()};
    if (picture.failure == u"The time limit for one file has passed")
        return {Kind::Failed, RunTexts::TimeLimitPassed()};
    if (picture.fileFailure.step != FileFailure::Step::None)
        return {Kind::Failed, RunTexts::NotWritten(picture.fileFailure.reason)};
    if (picture.statusLine.isEmpty())
        return {Kind::Failed, RunTexts::NoAnswer()};
    if (statusOf(picture.statusLine) == 200 && picture.bytes > 0)
        return {Kind::Failed, RunTexts::BodyCutShort()};
    // The version is worth telling only when the status itself was fine.
    const QByteArray shown = statusOf(picture.statusLine) == 200 ? picture.statusLine
                                                                  : picture.statusLine.mid(picture.statusLine.indexOf(' ') + 1);
    return {Kind::Failed, RunTexts::HostAnswered(QString::fromLatin1(shown))};
}

// Why a picture's own bytes refused it.
LinkOutcome bytesOutcome(Admission::Verdict verdict, const Admission::Findings& found)
{
    if (verdict == Admission::Verdict::OtherFormat)
        return {LinkOutcome::Kind::Unwanted,
                RunTexts::UnwantedFormat(found.format.isEmpty() ? QStringLiteral("не изображение") : found.format)};
    if (verdict == Admission::Verdict::Repeat)
        return {LinkOutcome::Kind::Repeat,
                found.copyOf.isEmpty() ? RunTexts::Repeat() : RunTexts::RepeatOf(QFileInfo(found.copyOf).fileName())};
    return {LinkOutcome::Kind::TooSmall,
            found.pixels ? RunTexts::SmallerThanWanted(*found.pixels) : RunTexts::SizeUnreadable()};
}

} // namespace

// A results page in hand: its images in the order the harvest takes them, and what the stream
// learnt of them when the page arrived.
struct SearchRun::Page {
    std::int64_t number = 0;             // 0-based
    std::vector<FoundImage> images;
    std::optional<PageCursor> next;      // none: the service has no further results
    QString refusal;                     // not empty: the run ends with it when it reaches the page
    std::exception_ptr failure;          // a reply that could not be read, thrown when the run reaches it
    std::int64_t firstOrder = 0;         // the scheduler's order of its first image
    std::vector<bool> started;           // the image went to the scheduler when the page arrived
    std::vector<bool> potential;         // the image may yet become a picture, as far as is known
    bool surelyNew = false;              // an image of it is neither listed nor a repeat of one before it
};

// The harvest under way: the run's scheduler, the pages in hand and the one on its way.
struct SearchRun::Stream {
    Stream(CurlMulti& runEngine, TransferLimits limits, int secondsPerFile)
        : engine(runEngine)
        , transfers(runEngine, limits, secondsPerFile)
    {
    }

    CurlMulti& engine;
    ImageTransfers transfers;
    std::deque<Page> pages;              // arrived, the one being harvested first
    std::unique_ptr<PageFetch> fetch;    // the page on its way
    std::optional<PageCursor> nextCursor;   // of the page to ask next; none: no page is left to ask
    std::int64_t nextNumber = 0;
    std::int64_t nextOrder = 0;
    QHash<QString, int> undecided;       // links of images in hand not yet decided on, each with its count
    int potentialAhead = 0;              // images in hand not yet decided on that may become pictures
    int barrenPages = 0;                 // pages in a row before the head page that took nothing
    bool headLoaded = false;             // the head page took a picture already
    int headNewLinks = 0;                // new links the head page held so far
};

SearchRun::SearchRun(RunContext& context, RunSetup setup)
    : context_(context)
    , setup_(std::move(setup))
{
}

SearchRun::~SearchRun() = default;

void SearchRun::Start(const TypedSettings& typed)
{
    SettingsField fault = SettingsField::None;
    const std::optional<RunSettings> read = RunSettings::Read(typed, &fault);
    if (!read) {
        context_.showMessage(RunTexts::CheckSettings());
        context_.markSettingsField(fault);
        return;
    }
    settings_ = *read;
    admission_.emplace(settings_);
    queryFolder_.clear();
    createdFolder_.clear();
    if (!targetFolderUsable())
        return;
    if (settings_.subFolder && !prepareQueryFolder())
        return;
    numberBase_ = highestNumberIn(picturesFolder());

    loaded_ = 0;
    stopRequested_ = false;
    running_ = true;
    context_.setSettingsEnabled(false);
    context_.setStopEnabled(true);
    context_.setCounterText(RunTexts::Counter(0));
    tally_ = RunTally();
    tally_.wanted = settings_.wanted;
    tally_.linksOnly = settings_.linksOnly;
    showSummary();
    Ending ending = Ending::Ordinary;
    QString refusal;
    try {
        // The run's one engine: every page and image of the run goes over it.
        CurlMulti engine({[this] { context_.processEvents(); }, [this] { return stopRequested_; }}, setup_.engine);
        if (learnFolderPictures())
            ending = pageLoop(engine, refusal);
    } catch (...) {
        // A failed page, a failed folder or a lost engine ends the run; the window goes back to
        // idle, and its status says so rather than that a page is still on its way.
        stream_.reset();
        complete(RunTexts::Idle());
        throw;
    }
    switch (ending) {
    case Ending::Ordinary:
        complete(RunTexts::Completed(loaded_));
        break;
    case Ending::NothingMatched:
        complete(RunTexts::Completed(loaded_));
        context_.showMessage(QStringLiteral("На %1 страницах результатов подряд не нашлось ни одного изображения, "
                                            "подходящего под заданные форматы и размеры. Поиск остановлен.")
                                 .arg(kBarrenPagesInARow));
        break;
    case Ending::NoLinks:
        // Not an ordinary run that found nothing: the service itself gave no links to look at.
        complete(RunTexts::Idle());
        context_.showMessage(settings_.choice.service->noLinksMessage());
        break;
    case Ending::Refused:
        complete(RunTexts::Idle());
        throw Failure(refusal);
    }
}

bool SearchRun::targetFolderUsable()
{
    const QString folder = settings_.targetFolder;
    const QFileInfo info(folder);
    const QString shown = QDir::toNativeSeparators(folder);
    if (!info.isDir()) {
        context_.showMessage(QStringLiteral("Папка «%1» не найдена. Выберите папку для изображений кнопкой "
                                            "«Директория загрузки».").arg(shown));
        context_.markSettingsField(SettingsField::Folder);
        return false;
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        context_.showMessage(QStringLiteral("В папку «%1» нельзя записывать файлы. Выберите другую папку кнопкой "
                                            "«Директория загрузки».").arg(shown));
        context_.markSettingsField(SettingsField::Folder);
        return false;
    }
    return true;
}

// With no repeats wanted, the pictures already in the folder are listed by size beside the first
// page's request; a picture that has to wait for the listing shows the wait once it is long enough
// to be seen, the window answering meanwhile, and Stop ends the wait.
bool SearchRun::learnFolderPictures()
{
    digests_ = PictureDigests();
    if (!settings_.noRepeats || settings_.linksOnly)
        return true;
    constexpr std::uint32_t seenAfterMs = 20;
    digests_.addFolderAside(picturesFolder(), [this, since = std::optional<std::uint32_t>(), shown = false]() mutable {
        const std::uint32_t now = setup_.engine.clock.now();
        if (!since)
            since = now;
        if (!shown && now - *since > seenAfterMs) {
            context_.setStatusText(QStringLiteral("Проверяем изображения в папке…"));
            shown = true;
        }
        context_.processEvents();
        return !stopRequested_;
    }, setup_.beforeFolderListing);
    return true;
}

bool SearchRun::prepareQueryFolder()
{
    const QString query = settings_.query;
    if (!isSingleFolderName(query) || !QDir(settings_.targetFolder).mkdir(query)) {
        context_.showMessage(RunTexts::NoQueryFolder());
        context_.markSettingsField(SettingsField::Query);
        return false;
    }
    queryFolder_ = query + u'/';
    createdFolder_ = settings_.targetFolder + query;
    return true;
}

void SearchRun::removeQueryFolderIfEmpty()
{
    // rmdir takes only an empty folder: one that holds anything stays as it is.
    if (!createdFolder_.isEmpty())
        QDir().rmdir(createdFolder_);
    createdFolder_.clear();
}

void SearchRun::finishRun()
{
    removeQueryFolderIfEmpty();
    // The run is over: Stop has nothing left to stop.
    context_.setStopEnabled(false);
    stopRequested_ = true;
    context_.setSettingsEnabled(true);
    running_ = false;
}

void SearchRun::complete(const QString& status)
{
    context_.setStatusText(status);
    finishRun();
}

SearchRun::Ending SearchRun::pageLoop(CurlMulti& engine, QString& refusal)
{
    const SearchService& service = *settings_.choice.service;
    stream_ = std::make_unique<Stream>(engine, setup_.limits, settings_.secondsPerFile);
    // Whatever is still on its way when the run ends is cancelled, and its part files removed.
    const struct EndOfStream {
        std::unique_ptr<Stream>& stream;
        ~EndOfStream() { stream.reset(); }
    } endOfStream{stream_};
    Stream& stream = *stream_;
    stream.transfers.setBudget(imagesStillWanted());
    stream.nextCursor = PageCursor();
    for (std::int64_t k = 0;; ++k) {
        context_.setStatusText(QStringLiteral("Загружаем данные ") + service.statusName()
                               + QStringLiteral(" | Страница № ") + IntToStr(k + 1));
        // Stop pressed while the page was awaited.
        if (!awaitHeadPage())
            return Ending::Ordinary;
        Page& page = stream.pages.front();
        if (page.failure)
            std::rethrow_exception(page.failure);
        if (!page.refusal.isEmpty()) {
            refusal = page.refusal;
            return Ending::Refused;
        }
        const int links = static_cast<int>(page.images.size());
        const int newLinks = harvestHeadPage();
        if (k == 0 && links == 0 && !service.noLinksMessage().isEmpty() && !stopRequested_)
            return Ending::NoLinks;
        if (newLinks == 0)
            return Ending::Ordinary;
        if (settings_.wanted == loaded_)
            return Ending::Ordinary;
        if (stopRequested_)
            return Ending::Ordinary;
        stream.barrenPages = stream.headLoaded ? 0 : stream.barrenPages + 1;
        if (stream.barrenPages == kBarrenPagesInARow)
            return Ending::NothingMatched;
        // The end of the service's results is an ordinary end of the run.
        if (!page.next)
            return Ending::Ordinary;
        stream.pages.pop_front();
        stream.headLoaded = false;
        stream.headNewLinks = 0;
    }
}

// The page at the head of the stream is in hand, having arrived while earlier pages were
// harvested or asked for now; false when Stop ended the wait.
bool SearchRun::awaitHeadPage()
{
    Stream& stream = *stream_;
    if (!stream.pages.empty())
        return true;
    if (!stream.fetch)
        askPage();
    const CurlMulti::End end = stream.engine.run([&stream] { return !stream.pages.empty(); }, [this] { onEachPass(); });
    return end == CurlMulti::End::Done;
}

void SearchRun::askPage()
{
    Stream& stream = *stream_;
    const PageRequest request =
        settings_.choice.service->request(settings_.choice.site, settings_.query, *stream.nextCursor, settings_.wishes);
    stream.fetch = IdHTTP1.Begin(stream.engine, request);
}

// On every pass of the engine: the page on its way moves on, and is read once it has arrived.
void SearchRun::onEachPass()
{
    Stream& stream = *stream_;
    if (stream.fetch && stream.fetch->advance())
        takeArrivedPage();
    askAheadIfNeeded();
}

void SearchRun::takeArrivedPage()
{
    Stream& stream = *stream_;
    const HttpReply reply = stream.fetch->reply();
    stream.fetch.reset();
    Page page;
    page.number = stream.nextNumber++;
    const PageCursor cursor = *stream.nextCursor;
    stream.nextCursor.reset();
    try {
        PageReading reading = settings_.choice.service->read(reply, cursor, settings_.wishes);
        page.refusal = reading.refusal;
        if (page.refusal.isEmpty()) {
            page.images = std::move(reading.images);
            page.next = reading.next;
            stream.nextCursor = reading.next;
        }
    } catch (...) {
        page.failure = std::current_exception();
    }
    enqueue(std::move(page));
}

// The page's images go to the scheduler as soon as it arrives. An image listed before, or one
// whose link an earlier image not yet decided on has, waits for its turn: the list tells then.
void SearchRun::enqueue(Page page)
{
    Stream& stream = *stream_;
    const std::size_t count = page.images.size();
    page.firstOrder = stream.nextOrder;
    stream.nextOrder += static_cast<std::int64_t>(count);
    page.started.assign(count, false);
    page.potential.assign(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const FoundImage& image = page.images[i];
        const bool undecided = stream.undecided.contains(image.link);
        ++stream.undecided[image.link];
        if (undecided || context_.listContains(image.link))
            continue;
        page.surelyNew = true;
        if (!admission_->mayWant(image))
            continue;
        page.potential[i] = true;
        ++stream.potentialAhead;
        if (needsJob(image)) {
            stream.transfers.add(page.firstOrder + static_cast<std::int64_t>(i), jobFor(image));
            page.started[i] = true;
        }
    }
    stream.pages.push_back(std::move(page));
}

// The next page is asked for as soon as the pictures taken, those in flight and those still to
// start from the pages in hand cannot fill the count, and only when the run cannot end before it
// reaches that page: so a run asks exactly the pages a one-at-a-time run would ask.
void SearchRun::askAheadIfNeeded()
{
    Stream& stream = *stream_;
    if (stream.fetch || !stream.nextCursor || stream.pages.empty() || stopRequested_)
        return;
    if (loaded_ + stream.potentialAhead - stream.transfers.lost() >= settings_.wanted)
        return;
    // A page without a new link ends the run, and so do too many pages in a row that take nothing.
    for (const Page& page : stream.pages) {
        const bool head = &page == &stream.pages.front();
        if (!page.surelyNew && !(head && stream.headNewLinks > 0))
            return;
    }
    const std::int64_t ahead = stream.pages.back().number - stream.pages.front().number;
    if ((stream.headLoaded ? 0 : stream.barrenPages + 1) + ahead >= kBarrenPagesInARow)
        return;
    askPage();
}

int SearchRun::FindImageURL(const TypedSettings& typed, const QString& pageText)
{
    settings_ = RunSettings::ReadForHarvest(typed);
    admission_.emplace(settings_);
    stopRequested_ = false;
    HttpReply reply;
    reply.status = 200;
    reply.statusLine = "HTTP/1.1 200 OK";
    reply.body = pageText.toUtf8();
    reply.text = pageText;
    // Outside a run the harvest's transfers get an engine of their own.
    CurlMulti engine({[this] { context_.processEvents(); }, [this] { return stopRequested_; }}, setup_.engine);
    stream_ = std::make_unique<Stream>(engine, setup_.limits, settings_.secondsPerFile);
    const struct EndOfStream {
        std::unique_ptr<Stream>& stream;
        ~EndOfStream() { stream.reset(); }
    } endOfStream{stream_};
    stream_->transfers.setBudget(imagesStillWanted());
    Page page;
    page.images = settings_.choice.service->read(reply, PageCursor(), settings_.wishes).images;
    enqueue(std::move(page));
    return harvestHeadPage();
}

// Each image of the head page is committed in page order; the transfers of the images after it,
// on this page and the pages after it, go on meanwhile. Returns the new links the page held.
int SearchRun::harvestHeadPage()
{
    Stream& stream = *stream_;
    Page& page = stream.pages.front();
    if (stopRequested_)
        return 0;
    const std::int32_t loadedBefore = loaded_;
    for (std::size_t i = 0; i < page.images.size(); ++i) {
        context_.processEvents();
        if (stopRequested_)
            break;
        const Verdict verdict = takeCandidate(page, i);
        stream.headLoaded = loaded_ > loadedBefore;
        if (verdict == Verdict::CountReached)
            break;
        askAheadIfNeeded();
    }
    context_.processEvents();
    return stream.headNewLinks;
}

bool SearchRun::needsJob(const FoundImage& image) const
{
    // Known size and type: nothing to ask unless it is to be downloaded.
    return !(image.bytes && image.format && settings_.linksOnly);
}

ImageJob SearchRun::jobFor(const FoundImage& image) const
{
    const SearchService& service = *settings_.choice.service;
    ImageJob job;
    job.link = image.link;
    job.folder = picturesFolder();
    const std::optional<std::int64_t> knownBytes = image.bytes;
    const std::optional<ImageFormat> knownFormat = image.format;
    job.takes = [admission = *admission_, knownBytes, knownFormat](std::int64_t kilobytes, const QByteArray& contentType) {
        return admission.admits(knownFormat ? knownFormat : FormatFromContentType(contentType),
                                knownBytes ? TextRules::KilobytesFromBytes(*knownBytes) : kilobytes);
    };
    if (service.probesBeforeDownload()) {
        job.steps = settings_.linksOnly ? ImageSteps::Probe : ImageSteps::ProbeThenDownload;
        job.probeAgent = "GetUrlSize";
        job.agent = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
        job.strictStatusLine = true;
        return job;
    }
    // As a browser showing the result's page asks: its page as the Referer, and the wanted formats
    // first, so that a host that chooses by Accept sends one of them.
    if (image.credits && !image.credits->sourcePage.isEmpty())
        job.headerLines.append("Referer: " + image.credits->sourcePage.toUtf8());
    job.headerLines.append("Accept: " + ImageAccept(settings_.formats()));
    job.waitsWhenAsked = true;
    job.probeAgent = job.agent =
        HostWantsProgramAgent(QUrl(image.link).host()) ? ProgramAgent() : service.imageAgent();
    if (settings_.linksOnly)
        job.steps = ImageSteps::Probe;
    else if (image.bytes && image.format)
        job.steps = ImageSteps::Download;
    else
        job.steps = ImageSteps::GetAndDecide;
    return job;
}

SearchRun::Verdict SearchRun::takeCandidate(Page& page, std::size_t index)
{
    Stream& stream = *stream_;
    const FoundImage& image = page.images[index];
    const std::int64_t order = page.firstOrder + static_cast<std::int64_t>(index);
    bool started = page.started[index];
    // Once decided, the image no longer holds its link back from the pages after it, nor counts
    // among the pictures the pages in hand may yet give.
    bool counted = page.potential[index];
    const auto decided = [&stream, &counted] {
        if (counted)
            --stream.potentialAhead;
        counted = false;
    };
    const struct Settled {
        Stream& stream;
        const QString& link;
        ~Settled()
        {
            if (--stream.undecided[link] <= 0)
                stream.undecided.remove(link);
        }
    } settled{stream, image.link};

    const bool listedBefore = context_.listContains(image.link);
    if (!listedBefore)
        ++stream.headNewLinks;
    if (listedBefore || admission_->refusesOnSight(image)) {
        leaveOnSight(image, listedBefore);
        decided();
        // Never so for an image started early; should it be, its transfer is let go unused.
        if (started)
            stream.transfers.next();
        return Verdict::Next;
    }

    ImageFormat format = ImageFormat::Jpg;
    bool listed = false;
    if (image.bytes && image.format) {
        // A size and type the service told need no word from the host.
        listed = announce(image, nullptr, format);
        decided();
        if (!listed) {
            if (started)
                stream.transfers.next();
            return Verdict::Next;
        }
        if (settings_.linksOnly) {
            showCounter();
            context_.processEvents();
            return settings_.wanted == loaded_ ? Verdict::CountReached : Verdict::Next;
        }
    }
    if (!started) {
        stream.transfers.add(order, jobFor(image));
        started = true;
    }
    ImageTransfers::Watch watch;
    watch.eachPass = [this] { onEachPass(); };
    if (!listed) {
        watch.sized = [this, &image, &format, &listed, &decided](const Picture& said) {
            listed = announce(image, &said, format);
            decided();
        };
    }
    watch.progress = [this, &listed](std::int64_t bytes) {
        if (listed)
            context_.setProgressPosition(clampedBytes(bytes));
    };
    std::optional<Picture> picture = stream.transfers.next(watch);
    decided();
    if (!listed)
        return Verdict::Next;
    if (settings_.linksOnly) {
        // The probe sized the link; a Stop that cut it short sized nothing, and it is not listed.
        showCounter();
        context_.processEvents();
    } else if (picture) {
        commit(image, format, std::move(*picture));
    } else {
        // Stopped during the download: nothing was written, so the image is not counted either.
        record({LinkOutcome::Kind::Stopped, RunTexts::Stopped()});
        context_.setProgressPosition(0);
        --loaded_;
        showCounter();
        context_.processEvents();
    }
    stream.transfers.setBudget(imagesStillWanted());
    if (settings_.wanted == loaded_)
        return Verdict::CountReached;
    return Verdict::Next;
}

// What the service or the host said of an image decides whether it is listed and counted, with
// the progress bar set to its size; `format` is then the one it was taken as.
bool SearchRun::announce(const FoundImage& image, const Picture* said, ImageFormat& format)
{
    std::int64_t size = image.bytes ? TextRules::KilobytesFromBytes(*image.bytes) : 0;
    bool sized = true;
    std::optional<ImageFormat> known = image.format;
    if (said) {
        // A host that did not answer, or named no size, gives 0 KB; a size that is no number none.
        if (!image.bytes) {
            sized = said->kilobytes.has_value();
            size = said->kilobytes.value_or(0);
        }
        if (!known)
            known = FormatFromContentType(said->contentType);
    }
    try {
        if (!sized)
            throw ConversionError(QStringLiteral("The host's size is no whole number"));
        context_.setProgressMaximum(progressMaximumFor(size));
        context_.setProgressPosition(0);
    } catch (const std::exception&) {
        context_.setProgressMaximum(0);
        context_.setProgressPosition(0);
        leaveUnlisted(said);
        return false;
    }
    if (!admission_->admits(known, size)) {
        leaveUnlisted(said);
        return false;
    }
    format = *known;

    ++loaded_;
    context_.appendListLine(image.link);
    if (settings_.linksOnly) {
        ++tally_.saved;
        showSummary();
        return true;
    }
    context_.setStatusText(QStringLiteral("Найдено новое изображение, загружаем... (Размер ") + IntToStr(size)
                           + QStringLiteral(" KB)"));
    return true;
}

void SearchRun::commit(const FoundImage& image, ImageFormat format, Picture picture)
{
    QString path;
    QString name;
    LinkOutcome outcome;
    const bool written = commitFile(image, format, picture, path, name, outcome);
    if (written) {
        context_.setProgressPosition(clampedBytes(picture.bytes));
        context_.attachPathToLastLine(path);
        outcome = {LinkOutcome::Kind::Saved, RunTexts::Saved(name)};
    }
    record(outcome);
    if (!written) {
        // Nothing was written, so the image is not counted either.
        context_.setProgressPosition(0);
        --loaded_;
    }
    showCounter();
    context_.processEvents();
    if (!written)
        return;
    if (image.credits)
        AppendSourceLine(picturesFolder(), name, image.link, *image.credits);
    try {
        context_.previewFile(path);
    } catch (const std::exception&) {
        // A picture that cannot be shown leaves the preview as it was.
    }
}

// Gives the downloaded image its numbered name, never over a file that has it: the number moves on
// past names already taken. False when there is no file to name; a folder or disk that fails ends
// the run with a message that says what failed and where.
bool SearchRun::commitFile(const FoundImage& image, ImageFormat format, Picture& picture, QString& path, QString& name,
                           LinkOutcome& outcome)
{
    const QString tail = u'-' + settings_.choice.service->localName(image, format);
    PartFile::Move moved = PartFile::Move::Failed;
    PictureDigests::Fingerprint seen;
    // A picture too small by its own header, or one already in the folder, goes like a failed download.
    Admission::Findings found;
    const Admission::Verdict verdict = picture.downloaded()
                                           ? admission_->judgeBytes(picture.partPath(), digests_, seen, &found)
                                           : Admission::Verdict::Taken;
    if (verdict != Admission::Verdict::Taken)
        picture.discard();
    if (picture.downloaded()) {
        do {
            name = IntToStr(numberBase_ + loaded_) + tail;
            path = picturesFolder() + name;
            moved = picture.moveTo(path);
            if (moved == PartFile::Move::NameTaken)
                ++numberBase_;
        } while (moved == PartFile::Move::NameTaken);
    }
    if (moved == PartFile::Move::Moved) {
        if (settings_.noRepeats)
            digests_.addWritten(path, seen);
        return true;
    }
    if (picture.fileFailure.step != FileFailure::Step::None) {
        if (const std::optional<QString> text = folderFailureText(picture.fileFailure))
            throw InOutError(*text);
    }
    outcome = verdict == Admission::Verdict::Taken ? hostOutcome(picture) : bytesOutcome(verdict, found);
    return false;
}

void SearchRun::showCounter()
{
    context_.setCounterText(RunTexts::Counter(loaded_));
}

void SearchRun::record(const LinkOutcome& outcome)
{
    context_.markLastLine(outcome);
    switch (outcome.kind) {
    case LinkOutcome::Kind::Saved:
        ++tally_.saved;
        break;
    case LinkOutcome::Kind::Repeat:
        ++tally_.repeats;
        break;
    case LinkOutcome::Kind::TooSmall:
        ++tally_.tooSmall;
        break;
    case LinkOutcome::Kind::Unwanted:
        ++tally_.unwanted;
        break;
    case LinkOutcome::Kind::Failed:
        ++tally_.failed;
        break;
    case LinkOutcome::Kind::Stopped:
        return;
    }
    showSummary();
}

// A link the service's word, or the list, refused before it was ever listed.
void SearchRun::leaveOnSight(const FoundImage& image, bool listedBefore)
{
    if (listedBefore)
        ++tally_.alreadyListed;
    else if (const Admission::OnSight why = admission_->judgeOnSight(image); why == Admission::OnSight::TooSmall)
        ++tally_.tooSmall;
    else if (why == Admission::OnSight::Licence)
        ++tally_.licence;
    else
        ++tally_.unwanted;
    showSummary();
}

// A link its host's word left out before it was listed: a host that gave no picture, or one
// whose size or type is not wanted. One cut short by Stop is not counted.
void SearchRun::leaveUnlisted(const Picture* said)
{
    if (said && said->failure == u"Cancelled")
        return;
    if (said && (said->statusLine.isEmpty() || statusOf(said->statusLine) != 200))
        ++tally_.failed;
    else
        ++tally_.unwanted;
    showSummary();
}

void SearchRun::showSummary()
{
    context_.setSummary(tally_);
}
