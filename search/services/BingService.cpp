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

#include <algorithm>

namespace {

// What the bing service's results pages look like; it changes them every few months.
namespace bing {
const QString kPagePath = QStringLiteral("/images/async");
constexpr int kResultsPerPage = 35;
// The market of a locale that names none, and the weight of its bare language after it.
const QString kDefaultMarket = QStringLiteral("en-US");
const QByteArray kLanguageWeight = QByteArrayLiteral(";q=0.9");
const QString kAnchorClass = QStringLiteral("iusc");
const QString kMetadataAttribute = QStringLiteral("m");
const QString kFullSizeField = QStringLiteral("murl");
const QString kTitleField = QStringLiteral("t");
const QString kSourcePageField = QStringLiteral("purl");
// What a title marks the query's words with.
constexpr char16_t kHighlightStart = 0xE000;
constexpr char16_t kHighlightEnd = 0xE001;
// The results filters, each written "+filterui:<filter>" in the "qft" value as the service's pages write it.
const QString kFilterParameter = QStringLiteral("&qft=");
const QString kFilterPrefix = QStringLiteral("+filterui:");
const QString kCreativeCommons = QStringLiteral("licenseType-Any");
const QString kCommercialUse = QStringLiteral("license-L2_L3_L4");
const QString kModifyCommercialUse = QStringLiteral("license-L2_L3");
// Followed by "<width>_<height>", both given: what it makes of a 0 is unknown.
const QString kCustomSize = QStringLiteral("imagesize-custom_");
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

bool isWebLink(const QString& link)
{
    return link.startsWith(u"http://") || link.startsWith(u"https://");
}

// What one result's metadata tells: its full-size link, or an empty text when there is none to
// take, and its title and source page where it gives them.
struct ResultMetadata {
    QString link;
    QString title;
    QString sourcePage;
};

ResultMetadata metadataOf(const QString& metadata)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(DecodeHtmlEntities(metadata).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject fields = document.object();
    ResultMetadata result;
    result.link = fields.value(bing::kFullSizeField).toString();
    QString title = fields.value(bing::kTitleField).toString();
    title.remove(QChar(bing::kHighlightStart)).remove(QChar(bing::kHighlightEnd));
    result.title = title.simplified();
    const QString page = fields.value(bing::kSourcePageField).toString().trimmed();
    if (isWebLink(page))
        result.sourcePage = page;
    return result;
}

// The "qft" parameter for the wishes; empty when they ask for nothing.
QString filtersOf(const PictureWishes& wishes)
{
    QString filters;
    switch (wishes.licence) {
    case LicenceChoice::Any:
        break;
    case LicenceChoice::Share:
        filters += bing::kFilterPrefix + bing::kCreativeCommons;
        break;
    case LicenceChoice::ShareCommercial:
        filters += bing::kFilterPrefix + bing::kCommercialUse;
        break;
    case LicenceChoice::ShareModifyCommercial:
        filters += bing::kFilterPrefix + bing::kModifyCommercialUse;
        break;
    }
    // With one side only, the picture's own header decides.
    if (wishes.minWidth > 0 && wishes.minHeight > 0)
        filters += bing::kFilterPrefix + bing::kCustomSize + QString::number(wishes.minWidth) + u'_'
            + QString::number(wishes.minHeight);
    return filters.isEmpty() ? QString() : bing::kFilterParameter + filters;
}

bool isLowerAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'a' && c <= u'z'; });
}

bool isUpperAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
}

} // namespace

BingMarket BingMarketOf(const QLocale& locale)
{
    // "ru_RU"; the C locale's name is "C", and a territory of digits ("es_419") is no market.
    const QString name = locale.name();
    const qsizetype cut = name.indexOf(u'_');
    const QStringView language = QStringView(name).left(cut);
    const QStringView territory = cut < 0 ? QStringView() : QStringView(name).sliced(cut + 1);
    const bool named = locale.language() != QLocale::C && cut >= 2 && cut <= 3 && isLowerAscii(language)
        && territory.size() == 2 && isUpperAscii(territory);
    BingMarket market;
    market.code = named ? QString(language + u'-' + territory) : bing::kDefaultMarket;
    const QByteArray code = market.code.toLatin1();
    market.acceptLanguage = code + ',' + code.left(code.indexOf('-')) + bing::kLanguageWeight;
    return market;
}

QString BingService::defaultSite() const
{
    return QString::fromLatin1(BuildSettings::BingBase);
}

PageRequest BingService::request(const QString& site, const QString& query, const PageCursor& cursor,
                                 const PictureWishes& wishes) const
{
    // 64-bit, so that no page number can overflow the first result's number.
    const qint64 first = 1 + qint64{bing::kResultsPerPage} * cursor.page;
    const QString base = baseOf(site);
    const BingMarket market = BingMarketOf(QLocale());
    return {
        base + bing::kPagePath + QStringLiteral("?q=") + EncodeQueryUTF8(query) + QStringLiteral("&first=")
            + QString::number(first) + QStringLiteral("&count=") + QString::number(bing::kResultsPerPage)
            + QStringLiteral("&mkt=") + market.code + QStringLiteral("&mmasync=1") + filtersOf(wishes),
        {
            // A current desktop browser asking from a results page. Without compression accepted
            // (libcurl adds Accept-Encoding) the service answers with a cut-down page.
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0",
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
            "Accept-Language: " + market.acceptLanguage,
            "Referer: https://www.bing.com/",
        },
        true,
        true,
    };
}

PageReading BingService::read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes&) const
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
        const ResultMetadata result = metadataOf(attributes.metadata);
        if (!isWebLink(result.link))
            continue;
        // Inline collection cards repeat results: each link is taken once a page.
        if (taken.contains(result.link))
            continue;
        taken.insert(result.link);
        FoundImage image{result.link, FormatOfLink(result.link), std::nullopt, std::nullopt};
        if (!result.title.isEmpty() || !result.sourcePage.isEmpty())
            image.credits = ImageCredits{result.title, QString(), QString(), QString(), result.sourcePage};
        links.push_back(std::move(image));
    }
    return links;
}

