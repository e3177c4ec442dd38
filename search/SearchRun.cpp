#include "SearchRun.h"

#include "Failures.h"
#include "SourcesFile.h"
#include "TextRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <unistd.h>

using TextRules::IntToStr;
using TextRules::StrToInt;

namespace {

const QString kCheckSettings = QStringLiteral("Проверти введенные данные");
const QString kNoQueryFolder = QStringLiteral("Отдельная директория по данному запросу не может быть создана!");
const QString kIdle = QStringLiteral("Готов к работе");

// A query becomes one folder inside the target folder, never a path that leads elsewhere.
bool isSingleFolderName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/')
        && !name.contains(QChar(0));
}

// The progress bar's maximum in bytes; too large a size fills the bar instead of overflowing.
std::int32_t progressMaximumFor(std::int64_t kilobytes)
{
    constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
    if (kilobytes < 0)
        return -1;
    return kilobytes > most / 1024 ? static_cast<std::int32_t>(most)
                                   : static_cast<std::int32_t>(kilobytes * 1024);
}

} // namespace

// The size limits and wanted formats as a run reads them, for the transfers to decide by while
// they are driven; a limit that is no whole number lets nothing pass, and the commit reports it.
struct SearchRun::SizeRules {
    bool valid = false;
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    bool anySize = false;   // the upper limit is "0"
    bool jpg = false;
    bool gif = false;
    bool png = false;

    bool wants(ImageFormat format) const
    {
        return format == ImageFormat::Jpg ? jpg : format == ImageFormat::Gif ? gif : png;
    }
    bool passes(std::int64_t kilobytes) const
    {
        return valid && !(upper < kilobytes && !anySize) && !(kilobytes < lower);
    }
};

SearchRun::SearchRun(RunContext& context)
    : context_(context)
{
    IdHTTP1.setEventPump([this] { context_.processEvents(); });
    // Stop ends a results-page request that is still waiting.
    IdHTTP1.setCancelTest([this] { return !context_.stopEnabled(); });
}

void SearchRun::Start()
{
    if (context_.queryText().isEmpty() || context_.wantedCountText().isEmpty()
        || context_.upperLimitText().isEmpty() || context_.lowerLimitText().isEmpty()
        || !(context_.jpgWanted() || context_.gifWanted() || context_.pngWanted())) {
        context_.showMessage(kCheckSettings);
        return;
    }
    if (StrToInt(context_.wantedCountText()) < 1) {
        context_.showMessage(kCheckSettings);
        return;
    }
    QueryFolder.clear();
    if (context_.subFolderWanted() && !prepareQueryFolder())
        return;

    choice_ = context_.searchChoice();
    LoadedCount = 0;
    running_ = true;
    context_.setSettingsEnabled(false);
    context_.setStopEnabled(true);
    context_.setCounterText(QStringLiteral("Загружено: 0"));
    Ending ending = Ending::Ordinary;
    QString refusal;
    imageConnections_ = std::make_unique<CurlMulti>();
    try {
        ending = pageLoop(refusal);
    } catch (...) {
        // A failed page or a bad size limit ends the run; the window goes back to idle.
        imageConnections_.reset();
        context_.clickStop();
        context_.setSettingsEnabled(true);
        running_ = false;
        throw;
    }
    imageConnections_.reset();
    switch (ending) {
    case Ending::Ordinary:
        complete(QStringLiteral("Загрузка завершена | Загружено файлов ") + IntToStr(LoadedCount));
        break;
    case Ending::NoLinks:
        // Not an ordinary run that found nothing: the service itself gave no links to look at.
        complete(kIdle);
        context_.showMessage(choice_.service->noLinksMessage());
        break;
    case Ending::Refused:
        complete(kIdle);
        throw Failure(refusal);
    }
}

bool SearchRun::prepareQueryFolder()
{
    const QString query = context_.queryText();
    QueryFolder = query + u'/';
    const QString target = context_.targetFolder();
    if (::chdir(QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        QueryFolder.clear();
        throw InOutError(QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(std::strerror(error))));
    }
    if (!isSingleFolderName(query) || !QDir::current().mkdir(query)) {
        context_.showMessage(kNoQueryFolder);
        QueryFolder.clear();
        return false;
    }
    return true;
}

SearchRun::Ending SearchRun::pageLoop(QString& refusal)
{
    const SearchService& service = *choice_.service;
    PageCursor cursor;
    for (std::int64_t k = 0;; ++k) {
        context_.setStatusText(QStringLiteral("Загружаем данные ") + service.statusName()
                               + QStringLiteral(" | Страница № ") + IntToStr(k + 1));
        const PageRequest request = service.request(choice_.site, context_.queryText(), cursor, PictureWishes{});
        IdHTTP1.setHeaderLines(request.headerLines);
        IdHTTP1.setHttpsAllowed(request.httpsAllowed);
        IdHTTP1.Disconnect();
        const HttpReply reply = IdHTTP1.Request(request.url);
        // Stop pressed while the page was awaited.
        if (reply.cancelled)
            return Ending::Ordinary;
        PageReading page = service.read(reply, cursor, PictureWishes{});
        if (!page.refusal.isEmpty()) {
            refusal = page.refusal;
            return Ending::Refused;
        }
        const PageHarvest found = harvest(page.images);
        if (k == 0 && found.links == 0 && !service.noLinksMessage().isEmpty() && context_.stopEnabled())
            return Ending::NoLinks;
        if (found.newLinks == 0)
            return Ending::Ordinary;
        if (StrToInt(context_.wantedCountText()) == LoadedCount)
            return Ending::Ordinary;
        if (!context_.stopEnabled())
            return Ending::Ordinary;
        // The end of the service's results is an ordinary end of the run.
        if (!page.next)
            return Ending::Ordinary;
        cursor = *page.next;
    }
}

void SearchRun::complete(const QString& status)
{
    context_.setStatusText(status);
    context_.clickStop();
    context_.setSettingsEnabled(true);
    running_ = false;
}

int SearchRun::FindImageURL(const QString& pageText)
{
    choice_ = context_.searchChoice();
    HttpReply reply;
    reply.status = 200;
    reply.statusLine = "HTTP/1.1 200 OK";
    reply.body = pageText.toUtf8();
    reply.text = pageText;
    if (!context_.stopEnabled())
        return 0;
    return harvest(choice_.service->read(reply, PageCursor(), PictureWishes{}).images).newLinks;
}

bool SearchRun::wanted(ImageFormat format) const
{
    switch (format) {
    case ImageFormat::Jpg:
        return context_.jpgWanted();
    case ImageFormat::Gif:
        return context_.gifWanted();
    case ImageFormat::Png:
        break;
    }
    return context_.pngWanted();
}

int SearchRun::imagesStillWanted() const
{
    return StrToInt(context_.wantedCountText()) - LoadedCount;
}

// Each image of the page is committed in page order, as a run that fetched one at a time would
// commit it; the transfers of the images after it go on meanwhile, as many as the limits allow and
// no more than are still wanted.
SearchRun::PageHarvest SearchRun::harvest(const std::vector<FoundImage>& images)
{
    PageHarvest found;
    if (!context_.stopEnabled())
        return found;
    found.links = static_cast<int>(images.size());

    SizeRules rules;
    rules.jpg = context_.jpgWanted();
    rules.gif = context_.gifWanted();
    rules.png = context_.pngWanted();
    try {
        rules.upper = StrToInt(context_.upperLimitText());
        rules.lower = StrToInt(context_.lowerLimitText());
        rules.anySize = context_.upperLimitText() == u"0";
        rules.valid = true;
    } catch (const std::exception&) {
        // Reported when the first image reaches the limits.
    }

    // FindImageURL may harvest a page outside a run: its transfers get connections of their own.
    std::unique_ptr<CurlMulti> ownConnections;
    if (!imageConnections_)
        ownConnections = std::make_unique<CurlMulti>();
    ImageTransfers transfers(context_, limits_, imageConnections_ ? *imageConnections_ : *ownConnections);
    transfers.setBudget(imagesStillWanted());
    // Early starts: an image listed before, or a repeat of one before it on the page, waits for its
    // turn, when the list tells whether it is new.
    QSet<QString> onPage;
    for (int i = 0; i < found.links; ++i) {
        const FoundImage& image = images[static_cast<std::size_t>(i)];
        const bool repeated = onPage.contains(image.link);
        onPage.insert(image.link);
        if (!repeated && !context_.listContains(image.link) && needsJob(image, rules))
            transfers.add(i, jobFor(image, rules));
    }

    for (int i = 0; i < found.links; ++i) {
        context_.processEvents();
        if (!context_.stopEnabled())
            break;
        if (takeCandidate(images, i, transfers, rules, found.newLinks) == Verdict::CountReached)
            break;
    }
    context_.processEvents();
    return found;
}

bool SearchRun::needsJob(const FoundImage& image, const SizeRules& rules) const
{
    if (image.format && !rules.wants(*image.format))
        return false;
    if (image.bytes && image.format) {
        // Known size and type: nothing to ask unless it passes and is to be downloaded.
        return !context_.linksOnly() && rules.passes(TextRules::KilobytesFromBytes(*image.bytes));
    }
    return true;
}

ImageJob SearchRun::jobFor(const FoundImage& image, const SizeRules& rules) const
{
    const SearchService& service = *choice_.service;
    ImageJob job;
    job.link = image.link;
    job.folder = context_.targetFolder() + QueryFolder;
    const std::optional<std::int64_t> knownBytes = image.bytes;
    const std::optional<ImageFormat> knownFormat = image.format;
    job.takes = [rules, knownBytes, knownFormat](std::int64_t kilobytes, const QByteArray& contentType) {
        const std::optional<ImageFormat> format = knownFormat ? knownFormat : FormatFromContentType(contentType);
        return format && rules.wants(*format)
            && rules.passes(knownBytes ? TextRules::KilobytesFromBytes(*knownBytes) : kilobytes);
    };
    if (service.probesBeforeDownload()) {
        job.steps = context_.linksOnly() ? ImageSteps::Probe : ImageSteps::ProbeThenDownload;
        job.probeAgent = "GetUrlSize";
        job.agent = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
        job.strictStatusLine = true;
        return job;
    }
    job.probeAgent = job.agent = service.imageAgent();
    if (context_.linksOnly())
        job.steps = ImageSteps::Probe;
    else if (image.bytes && image.format)
        job.steps = ImageSteps::Download;
    else
        job.steps = ImageSteps::GetAndDecide;
    return job;
}

SearchRun::Verdict SearchRun::takeCandidate(const std::vector<FoundImage>& images, int index,
                                            ImageTransfers& transfers, const SizeRules& rules, int& newLinkCount)
{
    const FoundImage& image = images[static_cast<std::size_t>(index)];
    if (context_.listContains(image.link))
        return Verdict::Next;
    ++newLinkCount;
    if (image.format && !wanted(*image.format))
        return Verdict::Next;

    std::int64_t size = 0;
    std::optional<ImageFormat> format = image.format;
    try {
        // A size the service told needs no probe; a type it did not tell comes from the host.
        if (image.bytes)
            size = TextRules::KilobytesFromBytes(*image.bytes);
        if (!image.bytes || !format) {
            if (!transfers.has(index))
                transfers.add(index, jobFor(image, rules));
            transfers.waitFor(index, ImageOutcome::Stage::Sized);
            // A probe that Stop cut short sized nothing, and its 0 KB would pass any upper limit.
            if (!context_.stopEnabled())
                return Verdict::Next;
            const ImageOutcome& outcome = transfers.outcome(index);
            // A host that did not answer, or named no size, gives 0 KB.
            if (!image.bytes && outcome.lengthGiven)
                size = TextRules::KilobytesFromBytes(TextRules::StrToInt64(QString::fromLatin1(outcome.contentLength)));
            if (!format)
                format = FormatFromContentType(outcome.contentType);
        }
        context_.setProgressMaximum(progressMaximumFor(size));
        context_.setProgressPosition(0);
    } catch (const std::exception&) {
        context_.setProgressMaximum(0);
        context_.setProgressPosition(0);
        return Verdict::Next;
    }
    // A link without an image ending is taken only when its host says it is a wanted image.
    if (!format || !wanted(*format))
        return Verdict::Next;

    if (StrToInt(context_.upperLimitText()) < size && context_.upperLimitText() != u"0")
        return Verdict::Next;
    if (size < StrToInt(context_.lowerLimitText()))
        return Verdict::Next;

    ++LoadedCount;
    context_.appendListLine(image.link);

    if (context_.linksOnly()) {
        showCounter();
        context_.processEvents();
    } else {
        context_.setStatusText(QStringLiteral("Найдено новое изображение, загружаем... (Размер ")
                               + IntToStr(size) + QStringLiteral(" KB)"));
        context_.processEvents();
        download(image, *format, index, transfers, rules);
    }
    if (transfers.has(index))
        transfers.release(index);
    transfers.setBudget(imagesStillWanted());

    if (StrToInt(context_.wantedCountText()) == LoadedCount)
        return Verdict::CountReached;
    return Verdict::Next;
}

void SearchRun::download(const FoundImage& image, ImageFormat format, int index, ImageTransfers& transfers,
                         const SizeRules& rules)
{
    const SearchService& service = *choice_.service;
    const QString folder = context_.targetFolder() + QueryFolder;
    const QString name = IntToStr(LoadedCount) + u'-' + service.localName(image, format);
    const QString fileName = folder + name;
    if (!transfers.has(index))
        transfers.add(index, jobFor(image, rules));
    // The progress bar follows the image the list waits for.
    transfers.waitFor(index, ImageOutcome::Stage::Done, [this, &transfers, index] {
        const std::int64_t bytes = transfers.outcome(index).bytes;
        context_.setProgressPosition(static_cast<std::int32_t>(std::min<std::int64_t>(bytes, std::numeric_limits<std::int32_t>::max())));
    });
    QString failure;
    const bool written = transfers.moveDownload(index, fileName, failure);
    if (written) {
        context_.setProgressPosition(static_cast<std::int32_t>(
            std::min<std::int64_t>(transfers.outcome(index).bytes, std::numeric_limits<std::int32_t>::max())));
        context_.attachPathToLastLine(fileName);
    } else {
        // Nothing was written, so the image is not counted either.
        context_.setProgressPosition(0);
        --LoadedCount;
    }
    showCounter();
    context_.processEvents();
    if (!written)
        return;
    if (image.credits)
        AppendSourceLine(folder, name, image.link, *image.credits);
    try {
        context_.previewFile(fileName);
    } catch (const std::exception&) {
        // A picture that cannot be shown leaves the preview as it was.
    }
}

void SearchRun::showCounter()
{
    context_.setCounterText(QStringLiteral("Загружено: ") + IntToStr(LoadedCount));
}
