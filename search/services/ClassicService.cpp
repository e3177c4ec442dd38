#include "ClassicService.h"

#include "BuildSettings.h"
#include "Failures.h"
#include "IdHTTP.h"
#include "PosFrom.h"
#include "ResultsPage.h"
#include "TextRules.h"

#include <algorithm>

namespace {

const QString kHttp = QStringLiteral("http://");

ImageFormat formatOfExtension(std::size_t index)
{
    return index < 3 ? ImageFormat::Jpg : index < 6 ? ImageFormat::Gif : ImageFormat::Png;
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

const std::array<QString, 9>& ImageExtensions()
{
    static const std::array<QString, 9> extensions = {
        QStringLiteral(".jpg"), QStringLiteral(".Jpg"), QStringLiteral(".JPG"),
        QStringLiteral(".gif"), QStringLiteral(".Gif"), QStringLiteral(".GIF"),
        QStringLiteral(".png"), QStringLiteral(".Png"), QStringLiteral(".PNG"),
    };
    return extensions;
}

QString ClassicService::defaultSite() const
{
    return QString::fromLatin1(BuildSettings::SearchHost);
}

PageRequest ClassicService::request(const QString& site, const QString& query, const PageCursor& cursor,
                                    const PictureWishes&) const
{
    // The results-page client's own defaults, as the program always sent them.
    return {ResultsPageURL(site, query, cursor.page), IdHTTP::DefaultHeaderLines(), false};
}

PageReading ClassicService::read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes&) const
{
    PageReading reading;
    if (reply.failed())
        ThrowFailureOf(reply);
    // One redirect too many is a page without text; a later page is always worth asking for.
    if (!reply.tooManyRedirects) {
        if (!reply.succeeded())
            throw HttpProtocolError(QString::fromLatin1(reply.statusLine));
        reading.images = ScanLinks(reply.text);
    }
    reading.next = PageCursor{cursor.page + 1, QString()};
    return reading;
}

QString FileNameFromURL(const QString& link)
{
    return link.sliced(link.lastIndexOf(u'/') + 1);
}

QString ClassicService::localName(const FoundImage& image, ImageFormat) const
{
    return FileNameFromURL(image.link);
}

std::vector<FoundImage> ClassicService::ScanLinks(const QString& pageText)
{
    const QString text = TextRules::ThroughSystemCodePage(TextRules::Trim(pageText));
    const qsizetype length = text.size();
    const auto& extensions = ImageExtensions();
    std::vector<FoundImage> links;
    for (std::size_t e = 0; e < extensions.size(); ++e) {
        LinkStartFinder finder(text);
        qsizetype offset = 0;
        for (;;) {
            const qsizetype p = PosFrom(extensions[e], text, offset);
            if (p == 0)
                break;
            offset = p;
            const qsizetype end = p + 4;
            // An extension that ends the text is never a link.
            if (end > length)
                continue;
            const qsizetype start = finder.startBefore(end);
            if (start >= 1)
                links.push_back({text.sliced(start - 1, end - start), formatOfExtension(e), std::nullopt, std::nullopt});
        }
    }
    return links;
}
