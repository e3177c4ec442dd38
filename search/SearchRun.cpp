#include "SearchRun.h"

#include "E_Func.h"
#include "Failures.h"
#include "PosFrom.h"
#include "ResultsPage.h"
#include "TextRules.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <unistd.h>

using TextRules::IntToStr;
using TextRules::StrToInt;

namespace {

const QString kCheckSettings = QStringLiteral("Проверти введенные данные");
const QString kNoQueryFolder = QStringLiteral("Отдельная директория по данному запросу не может быть создана!");

const QString kHttp = QStringLiteral("http://");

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

// Finds, for extension hits met in increasing positions, the start of the link that ends at
// each one: the nearest "http://" before it with no "<" or ">" in between. Each hit walks back
// only to the nearest marker or to the previous hit, so the scan stays linear in the page's length
// and costs about a link's length per hit.
class LinkStartFinder {
public:
    explicit LinkStartFinder(const QString& text)
        : text_(text)
    {
    }

    // 1-based position of the link's "h", or 0 when there is none. `end` is the position just
    // after the extension; the character there is examined first.
    qsizetype startBefore(qsizetype end)
    {
        // The nearest marker at or before `end` decides; past the previous hit the answer is known.
        for (qsizetype j = end; j > scanned_; --j) {
            const QChar c = text_[j - 1];
            if (c == u'<' || c == u'>') {
                marker_ = 0;
                break;
            }
            if (c == u'/' && j >= 7 && QStringView(text_).sliced(j - 7, 7) == kHttp) {
                marker_ = j - 6;
                break;
            }
        }
        scanned_ = std::max(scanned_, end);
        return marker_;
    }

private:
    const QString& text_;
    qsizetype scanned_ = 0;
    qsizetype marker_ = 0;
};

} // namespace

SearchRun::SearchRun(RunContext& context, const SearchService& service, QString site)
    : context_(context)
    , service_(service)
    , site_(std::move(site))
{
    IdHTTP1.setHeaderLines(service_.headerLines);
    IdHTTP1.setHttpsAllowed(service_.httpsAllowed);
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

    LoadedCount = 0;
    running_ = true;
    context_.setSettingsEnabled(false);
    context_.setStopEnabled(true);
    context_.setCounterText(QStringLiteral("Загружено: 0"));
    bool anyLinks = true;
    try {
        anyLinks = pageLoop();
    } catch (...) {
        // A failed page or a bad size limit ends the run; the window goes back to idle.
        context_.clickStop();
        context_.setSettingsEnabled(true);
        running_ = false;
        throw;
    }
    if (anyLinks) {
        complete(QStringLiteral("Загрузка завершена | Загружено файлов ") + IntToStr(LoadedCount));
    } else {
        // Not an ordinary run that found nothing: the service itself gave no links to look at.
        complete(QStringLiteral("Готов к работе"));
        context_.showMessage(service_.noLinksMessage);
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

bool SearchRun::pageLoop()
{
    for (std::int64_t k = 0;; ++k) {
        context_.setStatusText(QStringLiteral("Загружаем данные ") + service_.name + QStringLiteral(" | Страница № ")
                               + IntToStr(k + 1));
        IdHTTP1.Disconnect();
        const QString page = IdHTTP1.Get(service_.pageURL(site_, context_.queryText(), static_cast<int>(k)));
        const PageHarvest found = harvest(page);
        if (k == 0 && found.links == 0 && !service_.noLinksMessage.isEmpty() && context_.stopEnabled())
            return false;
        if (found.newLinks == 0)
            return true;
        if (StrToInt(context_.wantedCountText()) == LoadedCount)
            return true;
        if (!context_.stopEnabled())
            return true;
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
    return harvest(pageText).newLinks;
}

SearchRun::PageHarvest SearchRun::harvest(const QString& pageText)
{
    if (!context_.stopEnabled())
        return {};
    return service_.linkReading == SearchService::LinkReading::PlainTextScan ? scanPlainText(pageText)
                                                                             : takeExtracted(pageText);
}

SearchRun::PageHarvest SearchRun::takeExtracted(const QString& pageText)
{
    PageHarvest found;
    const std::vector<ImageLink> links = service_.extractLinks(pageText);
    found.links = static_cast<int>(links.size());
    for (const ImageLink& link : links) {
        context_.processEvents();
        if (!context_.stopEnabled())
            break;
        if (takeCandidate(link.url, link.extensionIndex, found.newLinks) == Verdict::CountReached)
            break;
    }
    return found;
}

SearchRun::PageHarvest SearchRun::scanPlainText(const QString& pageText)
{
    const QString text = TextRules::ThroughSystemCodePage(TextRules::Trim(pageText));
    const qsizetype length = text.size();
    const auto& extensions = ImageExtensions();
    PageHarvest found;

    for (int e = 0; e < static_cast<int>(extensions.size()); ++e) {
        LinkStartFinder finder(text);
        qsizetype offset = 0;
        for (;;) {
            context_.processEvents();
            if (!context_.stopEnabled())
                return found;
            const qsizetype p = PosFrom(extensions[static_cast<std::size_t>(e)], text, offset);
            if (p == 0)
                break;
            offset = p;
            const qsizetype end = p + 4;
            // An extension that ends the text is never a link.
            if (end > length)
                continue;
            const qsizetype start = finder.startBefore(end);
            if (start < 1)
                continue;
            const QString link = text.sliced(start - 1, end - start);
            ++found.links;
            if (takeCandidate(link, e, found.newLinks) == Verdict::CountReached)
                return found;
        }
    }
    return found;
}

SearchRun::Verdict SearchRun::takeCandidate(const QString& link, int extensionIndex, int& newLinkCount)
{
    if (context_.listContains(link))
        return Verdict::Next;
    ++newLinkCount;

    const bool wanted = extensionIndex < 3 ? context_.jpgWanted()
        : extensionIndex < 6               ? context_.gifWanted()
                                           : context_.pngWanted();
    if (!wanted)
        return Verdict::Next;

    std::int64_t size = 0;
    try {
        size = GetUrlSize(context_, link);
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

    if (StrToInt(context_.upperLimitText()) < size && context_.upperLimitText() != u"0")
        return Verdict::Next;
    if (size < StrToInt(context_.lowerLimitText()))
        return Verdict::Next;

    ++LoadedCount;
    context_.appendListLine(link);

    if (context_.linksOnly()) {
        showCounter();
        context_.processEvents();
    } else {
        context_.setStatusText(QStringLiteral("Найдено новое изображение, загружаем... (Размер ")
                               + IntToStr(size) + QStringLiteral(" KB)"));
        context_.processEvents();
        try {
            const QString fileName = localFileName(link);
            if (DownloadToFile(context_, link, fileName))
                context_.attachPathToLastLine(fileName);
            else
                --LoadedCount;
        } catch (const std::exception&) {
            // Nothing was written, so the image is not counted either.
            --LoadedCount;
        }
        showCounter();
        context_.processEvents();
        try {
            const QString fileName = localFileName(link);
            if (QFileInfo::exists(fileName))
                context_.previewFile(fileName);
        } catch (const std::exception&) {
            // A picture that cannot be shown leaves the preview as it was.
        }
    }

    if (StrToInt(context_.wantedCountText()) == LoadedCount)
        return Verdict::CountReached;
    return Verdict::Next;
}

QString SearchRun::localFileName(const QString& link) const
{
    return context_.targetFolder() + QueryFolder + IntToStr(LoadedCount) + u'-' + FileNameFromURL(link);
}

void SearchRun::showCounter()
{
    context_.setCounterText(QStringLiteral("Загружено: ") + IntToStr(LoadedCount));
}
