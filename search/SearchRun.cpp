#include "SearchRun.h"

#include "E_Func.h"
#include "Failures.h"
#include "SourcesFile.h"
#include "TextRules.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>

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
    try {
        ending = pageLoop(refusal);
    } catch (...) {
        // A failed page or a bad size limit ends the run; the window goes back to idle.
        context_.clickStop();
        context_.setSettingsEnabled(true);
        running_ = false;
        throw;
    }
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
        const PageRequest request = service.request(choice_.site, context_.queryText(), cursor);
        IdHTTP1.setHeaderLines(request.headerLines);
        IdHTTP1.setHttpsAllowed(request.httpsAllowed);
        IdHTTP1.Disconnect();
        const HttpReply reply = IdHTTP1.Request(request.url);
        // Stop pressed while the page was awaited.
        if (reply.cancelled)
            return Ending::Ordinary;
        PageReading page = service.read(reply, cursor);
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
    return harvest(choice_.service->read(reply, PageCursor()).images).newLinks;
}

SearchRun::PageHarvest SearchRun::harvest(const std::vector<FoundImage>& images)
{
    PageHarvest found;
    if (!context_.stopEnabled())
        return found;
    found.links = static_cast<int>(images.size());
    for (const FoundImage& image : images) {
        context_.processEvents();
        if (!context_.stopEnabled())
            break;
        if (takeCandidate(image, found.newLinks) == Verdict::CountReached)
            break;
    }
    context_.processEvents();
    return found;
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

SearchRun::Verdict SearchRun::takeCandidate(const FoundImage& image, int& newLinkCount)
{
    const SearchService& service = *choice_.service;
    if (context_.listContains(image.link))
        return Verdict::Next;
    ++newLinkCount;
    if (image.format && !wanted(*image.format))
        return Verdict::Next;

    std::int64_t size = 0;
    std::optional<ImageFormat> format = image.format;
    try {
        if (image.bytes) {
            // The service told the size: no probe.
            size = TextRules::KilobytesFromBytes(*image.bytes);
        } else if (service.probesBeforeDownload()) {
            size = GetUrlSize(context_, image.link);
        } else {
            QByteArray type;
            size = GetUrlSize(context_, image.link, QString::fromLatin1(service.imageAgent()), &type);
            if (!format)
                format = FormatFromContentType(type);
        }
        // A probe that Stop cut short sized nothing, and its 0 KB would pass any upper limit.
        if (!context_.stopEnabled())
            return Verdict::Next;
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
        download(image, *format);
    }

    if (StrToInt(context_.wantedCountText()) == LoadedCount)
        return Verdict::CountReached;
    return Verdict::Next;
}

void SearchRun::download(const FoundImage& image, ImageFormat format)
{
    const SearchService& service = *choice_.service;
    const QString folder = context_.targetFolder() + QueryFolder;
    const QString name = IntToStr(LoadedCount) + u'-' + service.localName(image, format);
    const QString fileName = folder + name;
    bool written = false;
    try {
        written = DownloadToFile(context_, image.link, fileName, QString::fromLatin1(service.imageAgent()));
    } catch (const std::exception&) {
        // Nothing was written, so the image is not counted either.
    }
    if (written)
        context_.attachPathToLastLine(fileName);
    else
        --LoadedCount;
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
