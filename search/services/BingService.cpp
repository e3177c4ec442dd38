#include "BingService.h"

#include "BuildSettings.h"
#include "HtmlText.h"
#include "ResultsPage.h"
#include "WebImages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

namespace {

// What the bing service's results pages look like; it changes them every few months.
namespace bing {
const QString kPagePath = QStringLiteral("/images/async");
constexpr int kResultsPerPage = 35;
// The market whose results a page holds, and the language that goes with it.
const QString kMarket = QStringLiteral("en-US");
const QString kAnchorClass = QStringLiteral("iusc");
const QString kMetadataAttribute = QStringLiteral("m");
const QString kFullSizeField = QStringLiteral("murl");
} // namespace bing

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// The attributes of one start tag that matter to us, read from just after its name up to its ">".
struct AnchorAttributes {
    bool hasClass = false;
    QString classes;
    bool hasMetadata = false;
    QString metadata;
};

// Reads attributes the way an HTML tokenizer does: names up to blank, "=", ">" or "/"; values
// quoted with " or ', or bare up to a blank or ">". Returns the position after the tag.
qsizetype readAttributes(QStringView text, qsizetype i, AnchorAttributes& attributes)
{
    const qsizetype n = text.size();
    for (;;) {
        while (i < n && (isBlank(text[i]) || text[i] == u'/'))
            ++i;
        if (i >= n)
            return n;
        if (text[i] == u'>')
            return i + 1;
        const qsizetype nameStart = i;
        while (i < n && !isBlank(text[i]) && text[i] != u'=' && text[i] != u'>' && text[i] != u'/')
            ++i;
        const QStringView name = text.sliced(nameStart, i - nameStart);
        while (i < n && isBlank(text[i]))
            ++i;
        QStringView value;
        if (i < n && text[i] == u'=') {
            ++i;
            while (i < n && isBlank(text[i]))
                ++i;
            if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
                const QChar quote = text[i++];
                const qsizetype valueStart = i;
                while (i < n && text[i] != quote)
                    ++i;
                value = text.sliced(valueStart, i - valueStart);
                if (i < n)
                    ++i;
            } else {
                const qsizetype valueStart = i;
                while (i < n && !isBlank(text[i]) && text[i] != u'>')
                    ++i;
                value = text.sliced(valueStart, i - valueStart);
            }
        }
        // The first of a repeated attribute counts, as in a browser.
        if (name.compare(u"class", Qt::CaseInsensitive) == 0 && !attributes.hasClass) {
            attributes.hasClass = true;
            attributes.classes = value.toString();
        } else if (name.compare(bing::kMetadataAttribute, Qt::CaseInsensitive) == 0 && !attributes.hasMetadata) {
            attributes.hasMetadata = true;
            attributes.metadata = value.toString();
        }
    }
}

bool hasClassName(const QString& classes, const QString& wanted)
{
    const QStringView all(classes);
    qsizetype i = 0;
    while (i < all.size()) {
        while (i < all.size() && isBlank(all[i]))
            ++i;
        const qsizetype start = i;
        while (i < all.size() && !isBlank(all[i]))
            ++i;
        if (i > start && all.sliced(start, i - start) == wanted)
            return true;
    }
    return false;
}

// The full-size link of one result's metadata, or an empty text when there is none to take.
QString fullSizeLink(const QString& metadata)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(DecodeHtmlEntities(metadata).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QString();
    const QJsonValue link = document.object().value(bing::kFullSizeField);
    return link.isString() ? link.toString() : QString();
}

} // namespace

QString BingService::defaultSite() const
{
    return QString::fromLatin1(BuildSettings::BingBase);
}

PageRequest BingService::request(const QString& site, const QString& query, const PageCursor& cursor) const
{
    // 64-bit, so that no page number can overflow the first result's number.
    const qint64 first = 1 + qint64{bing::kResultsPerPage} * cursor.page;
    const QString base = baseOf(site);
    return {
        base + bing::kPagePath + QStringLiteral("?q=") + EncodeQueryUTF8(query) + QStringLiteral("&first=")
            + QString::number(first) + QStringLiteral("&count=") + QString::number(bing::kResultsPerPage)
            + QStringLiteral("&mkt=") + bing::kMarket + QStringLiteral("&mmasync=1"),
        {
            // A current desktop browser asking from a results page. Without compression accepted
            // (libcurl adds Accept-Encoding) the service answers with a cut-down page.
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0",
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
            "Accept-Language: en-US,en;q=0.9",
            "Referer: https://www.bing.com/",
        },
        true,
        true,
    };
}

PageReading BingService::read(const HttpReply& reply, const PageCursor& cursor) const
{
    if (const QString refusal = refusalOf(reply); !refusal.isEmpty())
        return {{}, std::nullopt, refusal};
    // The service repeats its last results past their end; the run ends on a page without new links.
    return {BingImageLinks(reply.text), PageCursor{cursor.page + 1, QString()}, QString()};
}

QString BingService::noLinksMessage() const
{
    return QStringLiteral("Поисковый сервис не вернул ни одной ссылки на изображения. Возможно, он изменил "
                          "свои страницы или ограничил число запросов.");
}

std::vector<FoundImage> BingImageLinks(const QString& pageText)
{
    std::vector<FoundImage> links;
    QSet<QString> taken;
    const QStringView text(pageText);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while ((i = text.indexOf(u'<', i)) >= 0) {
        ++i;
        if (text.sliced(i).startsWith(u"!--")) {
            const qsizetype close = text.indexOf(u"-->", i + 3);
            i = close < 0 ? n : close + 3;
            continue;
        }
        // Every start tag is read whole, so that markup inside a quoted value is never taken for a tag.
        if (i >= n || !isAsciiLetter(text[i]))
            continue;
        const qsizetype nameStart = i;
        while (i < n && !isBlank(text[i]) && text[i] != u'/' && text[i] != u'>')
            ++i;
        const QStringView name = text.sliced(nameStart, i - nameStart);
        AnchorAttributes attributes;
        i = readAttributes(text, i, attributes);
        // Scripts and styles are raw text up to their end tag: a "<" in them opens no tag.
        static const struct {
            const char16_t* name;
            const char16_t* endTag;
        } rawText[] = {{u"script", u"</script"}, {u"style", u"</style"}};
        for (const auto& raw : rawText) {
            if (name.compare(QStringView(raw.name), Qt::CaseInsensitive) == 0) {
                const qsizetype close = text.indexOf(QStringView(raw.endTag), i, Qt::CaseInsensitive);
                i = close < 0 ? n : close + 2;
            }
        }
        if (name.compare(u"a", Qt::CaseInsensitive) != 0 || !attributes.hasMetadata
            || !hasClassName(attributes.classes, bing::kAnchorClass))
            continue;
        const QString link = fullSizeLink(attributes.metadata);
        if (!link.startsWith(u"http://") && !link.startsWith(u"https://"))
            continue;
        // Inline collection cards repeat results: each link is taken once a page.
        if (taken.contains(link))
            continue;
        taken.insert(link);
        links.push_back({link, FormatOfLink(link), std::nullopt, std::nullopt});
    }
    return links;
}

