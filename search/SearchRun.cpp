#include "SearchRun.h"

#include "Failures.h"
#include "PictureSize.h"
#include "RunTexts.h"
#include "SourcesFile.h"
#include "TextRules.h"
#include "Ticks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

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

} // namespace

SearchRun::SearchRun(RunContext& context, TransferLimits limits)
    : context_(context)
    , limits_(limits)
{
}

void SearchRun::Start(const TypedSettings& typed)
{
    const std::optional<RunSettings> read = RunSettings::Read(typed);
    if (!read) {
        context_.showMessage(RunTexts::CheckSettings());
        return;
    }
    settings_ = *read;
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
    Ending ending = Ending::Ordinary;
    QString refusal;
    try {
        // The run's one engine: every page and image of the run goes over it.
        CurlMulti engine({[this] { context_.processEvents(); }, [this] { return stopRequested_; }});
        if (learnFolderPictures())
            ending = pageLoop(engine, refusal);
    } catch (...) {
        // A failed page, a failed folder or a lost engine ends the run; the window goes back to
        // idle, and its status says so rather than that a page is still on its way.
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
        return false;
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        context_.showMessage(QStringLiteral("В папку «%1» нельзя записывать файлы. Выберите другую папку кнопкой "
                                            "«Директория загрузки».").arg(shown));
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
        const std::uint32_t now = Ticks();
        if (!since)
            since = now;
        if (!shown && now - *since > seenAfterMs) {
            context_.setStatusText(QStringLiteral("Проверяем изображения в папке…"));
            shown = true;
        }
        context_.processEvents();
        return !stopRequested_;
    });
    return true;
}

bool SearchRun::prepareQueryFolder()
{
    const QString query = settings_.query;
    if (!isSingleFolderName(query) || !QDir(settings_.targetFolder).mkdir(query)) {
        context_.showMessage(RunTexts::NoQueryFolder());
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
    context_.clickStop();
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
    PageCursor cursor;
    int barrenPages = 0;
    for (std::int64_t k = 0;; ++k) {
        context_.setStatusText(QStringLiteral("Загружаем данные ") + service.statusName()
                               + QStringLiteral(" | Страница № ") + IntToStr(k + 1));
        const PageRequest request = service.request(settings_.choice.site, settings_.query, cursor, settings_.wishes);
        IdHTTP1.setHeaderLines(request.headerLines);
        IdHTTP1.setHttpsAllowed(request.httpsAllowed);
        IdHTTP1.setSharedAndCompressed(request.sharedAndCompressed);
        const HttpReply reply = IdHTTP1.Request(engine, request.url);
        // Stop pressed while the page was awaited.
        if (reply.cancelled)
            return Ending::Ordinary;
        PageReading page = service.read(reply, cursor, settings_.wishes);
        if (!page.refusal.isEmpty()) {
            refusal = page.refusal;
            return Ending::Refused;
        }
        const std::int32_t loadedBefore = loaded_;
        const PageHarvest found = harvest(engine, page.images);
        if (k == 0 && found.links == 0 && !service.noLinksMessage().isEmpty() && !stopRequested_)
            return Ending::NoLinks;
        if (found.newLinks == 0)
            return Ending::Ordinary;
        if (settings_.wanted == loaded_)
            return Ending::Ordinary;
        if (stopRequested_)
            return Ending::Ordinary;
        barrenPages = loaded_ == loadedBefore ? barrenPages + 1 : 0;
        if (barrenPages == kBarrenPagesInARow)
            return Ending::NothingMatched;
        // The end of the service's results is an ordinary end of the run.
        if (!page.next)
            return Ending::Ordinary;
        cursor = *page.next;
    }
}

int SearchRun::FindImageURL(const TypedSettings& typed, const QString& pageText)
{
    settings_ = RunSettings::ReadForHarvest(typed);
    stopRequested_ = false;
    HttpReply reply;
    reply.status = 200;
    reply.statusLine = "HTTP/1.1 200 OK";
    reply.body = pageText.toUtf8();
    reply.text = pageText;
    // Outside a run the harvest's transfers get an engine of their own.
    CurlMulti engine({[this] { context_.processEvents(); }, [this] { return stopRequested_; }});
    return harvest(engine, settings_.choice.service->read(reply, PageCursor(), settings_.wishes).images).newLinks;
}

// Each image of the page is committed in page order, as a run that fetched one at a time would
// commit it; the transfers of the images after it go on meanwhile, as many as the limits allow and
// no more than are still wanted.
SearchRun::PageHarvest SearchRun::harvest(CurlMulti& engine, const std::vector<FoundImage>& images)
{
    PageHarvest found;
    if (stopRequested_)
        return found;
    found.links = static_cast<int>(images.size());

    ImageTransfers transfers(engine, limits_, settings_.secondsPerFile);
    transfers.setBudget(imagesStillWanted());
    // Early starts: an image listed before, or a repeat of one before it on the page, waits for its
    // turn, when the list tells whether it is new.
    QSet<QString> onPage;
    for (int i = 0; i < found.links; ++i) {
        const FoundImage& image = images[static_cast<std::size_t>(i)];
        const bool repeated = onPage.contains(image.link);
        onPage.insert(image.link);
        if (!repeated && !context_.listContains(image.link) && needsJob(image))
            transfers.add(i, jobFor(image));
    }

    for (int i = 0; i < found.links; ++i) {
        context_.processEvents();
        if (stopRequested_)
            break;
        if (takeCandidate(images, i, transfers, found.newLinks) == Verdict::CountReached)
            break;
    }
    context_.processEvents();
    return found;
}

bool SearchRun::needsJob(const FoundImage& image) const
{
    if (image.format && !settings_.wants(*image.format))
        return false;
    // A picture the service says is too small is never asked for.
    if (image.pixels && !settings_.wishes.admits(*image.pixels))
        return false;
    if (image.bytes && image.format) {
        // Known size and type: nothing to ask unless it passes and is to be downloaded.
        return !settings_.linksOnly && settings_.sizePasses(TextRules::KilobytesFromBytes(*image.bytes));
    }
    return true;
}

ImageJob SearchRun::jobFor(const FoundImage& image) const
{
    const SearchService& service = *settings_.choice.service;
    ImageJob job;
    job.link = image.link;
    job.folder = picturesFolder();
    const std::optional<std::int64_t> knownBytes = image.bytes;
    const std::optional<ImageFormat> knownFormat = image.format;
    job.takes = [settings = settings_, knownBytes, knownFormat](std::int64_t kilobytes, const QByteArray& contentType) {
        const std::optional<ImageFormat> format = knownFormat ? knownFormat : FormatFromContentType(contentType);
        return format && settings.wants(*format)
            && settings.sizePasses(knownBytes ? TextRules::KilobytesFromBytes(*knownBytes) : kilobytes);
    };
    if (service.probesBeforeDownload()) {
        job.steps = settings_.linksOnly ? ImageSteps::Probe : ImageSteps::ProbeThenDownload;
        job.probeAgent = "GetUrlSize";
        job.agent = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
        job.strictStatusLine = true;
        return job;
    }
    job.probeAgent = job.agent = service.imageAgent();
    if (settings_.linksOnly)
        job.steps = ImageSteps::Probe;
    else if (image.bytes && image.format)
        job.steps = ImageSteps::Download;
    else
        job.steps = ImageSteps::GetAndDecide;
    return job;
}

SearchRun::Verdict SearchRun::takeCandidate(const std::vector<FoundImage>& images, int index,
                                            ImageTransfers& transfers, int& newLinkCount)
{
    const FoundImage& image = images[static_cast<std::size_t>(index)];
    if (context_.listContains(image.link))
        return Verdict::Next;
    ++newLinkCount;
    if (image.format && !settings_.wants(*image.format))
        return Verdict::Next;
    if (image.pixels && !settings_.wishes.admits(*image.pixels))
        return Verdict::Next;

    std::int64_t size = image.bytes ? TextRules::KilobytesFromBytes(*image.bytes) : 0;
    bool sized = true;
    std::optional<ImageFormat> format = image.format;
    // A size the service told needs no probe; a type it did not tell comes from the host.
    if (!image.bytes || !format) {
        if (!transfers.has(index))
            transfers.add(index, jobFor(image));
        // A probe that Stop cut short sized nothing, and its 0 KB would pass any upper limit.
        if (!transfers.waitFor(index, ImageOutcome::Stage::Sized))
            return Verdict::Next;
        const ImageOutcome& outcome = transfers.outcome(index);
        // A host that did not answer, or named no size, gives 0 KB; a size that is no number none.
        if (!image.bytes) {
            sized = outcome.kilobytes.has_value();
            size = outcome.kilobytes.value_or(0);
        }
        if (!format)
            format = FormatFromContentType(outcome.contentType);
    }
    try {
        if (!sized)
            throw ConversionError(QStringLiteral("The host's size is no whole number"));
        context_.setProgressMaximum(progressMaximumFor(size));
        context_.setProgressPosition(0);
    } catch (const std::exception&) {
        context_.setProgressMaximum(0);
        context_.setProgressPosition(0);
        return Verdict::Next;
    }
    // A link without an image ending is taken only when its host says it is a wanted image.
    if (!format || !settings_.wants(*format) || !settings_.sizePasses(size))
        return Verdict::Next;

    ++loaded_;
    context_.appendListLine(image.link);

    if (settings_.linksOnly) {
        showCounter();
        context_.processEvents();
    } else {
        context_.setStatusText(QStringLiteral("Найдено новое изображение, загружаем... (Размер ") + IntToStr(size)
                               + QStringLiteral(" KB)"));
        context_.processEvents();
        download(image, *format, index, transfers);
    }
    if (transfers.has(index))
        transfers.release(index);
    transfers.setBudget(imagesStillWanted());

    if (settings_.wanted == loaded_)
        return Verdict::CountReached;
    return Verdict::Next;
}

void SearchRun::download(const FoundImage& image, ImageFormat format, int index, ImageTransfers& transfers)
{
    if (!transfers.has(index))
        transfers.add(index, jobFor(image));
    // The progress bar follows the image the list waits for.
    transfers.waitFor(index, ImageOutcome::Stage::Done,
                      [this, &transfers, index] { context_.setProgressPosition(clampedBytes(transfers.outcome(index).bytes)); });
    QString path;
    QString name;
    const bool written = commitFile(image, format, index, transfers, path, name);
    if (written) {
        context_.setProgressPosition(clampedBytes(transfers.outcome(index).bytes));
        context_.attachPathToLastLine(path);
    } else {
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
bool SearchRun::commitFile(const FoundImage& image, ImageFormat format, int index, ImageTransfers& transfers,
                           QString& path, QString& name)
{
    const ImageOutcome& outcome = transfers.outcome(index);
    const QString tail = u'-' + settings_.choice.service->localName(image, format);
    PartFile::Move moved = PartFile::Move::Failed;
    // A picture too small by its own header, or one already in the folder, goes like a failed download.
    if (outcome.downloaded && !wantedPicture(index, transfers))
        transfers.discardDownload(index);
    if (outcome.downloaded) {
        do {
            name = IntToStr(numberBase_ + loaded_) + tail;
            path = picturesFolder() + name;
            moved = transfers.moveDownload(index, path);
            if (moved == PartFile::Move::NameTaken)
                ++numberBase_;
        } while (moved == PartFile::Move::NameTaken);
    }
    if (moved == PartFile::Move::Moved) {
        if (settings_.noRepeats)
            digests_.addWritten(path, seen_);
        return true;
    }
    if (outcome.fileFailure.step != FileFailure::Step::None) {
        if (const std::optional<QString> text = folderFailureText(outcome.fileFailure))
            throw InOutError(*text);
    }
    return false;
}

bool SearchRun::wantedPicture(int index, ImageTransfers& transfers)
{
    const QString path = transfers.downloadedPath(index);
    seen_ = PictureDigests::Fingerprint();
    if (settings_.noRepeats && digests_.holdsCopyOf(path, &seen_))
        return false;
    if (!settings_.checksPixels())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<QSize> pixels = PictureSize(file);
    return pixels && settings_.wishes.admits(*pixels);
}

void SearchRun::showCounter()
{
    context_.setCounterText(RunTexts::Counter(loaded_));
}
