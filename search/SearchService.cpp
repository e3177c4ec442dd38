/*
 * Builds results-page addresses for an image search service and pulls the image links out of the
 * pages that come back. SearchService::BuiltIn picks one of two descriptions by a build setting;
 * the Bing description carries BingPageURL to make an address and BingImageLinks to read the
 * page's text. BingImageLinks walks the markup tag by tag, readAttributes collects the class and
 * metadata of each start tag, and fullSizeLink decodes the metadata and takes the link from its
 * JSON. The functions keep no state between calls; what they share is constant tables and the two
 * descriptions, each built on first use.
 */
#include "SearchService.h"

#include "BuildSettings.h"
#include "IdHTTP.h"
#include "ResultsPage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cstring>

namespace {

// What the bing service's results pages look like; it changes them every few months.
namespace bing {
const QString kPagePath = QStringLiteral("/images/async");
// Serves as both the requested count and the step between pages in BingPageURL; if the two
// differed, consecutive pages would overlap or skip results.
constexpr int kResultsPerPage = 35;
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
    // Kept apart from the text because an attribute may be present with an empty value, and that
    // one must still win over a later repeat.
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
        // Skipping "/" here lets a self-closing tag end at its ">" like any other.
        while (i < n && (isBlank(text[i]) || text[i] == u'/'))
            ++i;
        if (i >= n)
            return n;
        if (text[i] == u'>')
            return i + 1;
        // The name may be empty when a stray "=" stands here; the "=" branch below still consumes
        // it, so the loop moves forward on every pass.
        const qsizetype nameStart = i;
        while (i < n && !isBlank(text[i]) && text[i] != u'=' && text[i] != u'>' && text[i] != u'/')
            ++i;
        const QStringView name = text.sliced(nameStart, i - nameStart);
        // Blanks may stand before the "=". If no "=" follows, i already rests on the next
        // attribute and this one keeps an empty value.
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
                // A ">" inside quotes belongs to the value. A quote that is not closed takes the
                // rest of the text, and the next pass returns n.
                while (i < n && text[i] != quote)
                    ++i;
                value = text.sliced(valueStart, i - valueStart);
                if (i < n)
                    ++i;
            } else {
                const qsizetype valueStart = i;
                // A "/" does not end a bare value, so href=/a/b stays whole.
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

// Compares whole blank-separated words, case-sensitively: "big iusc" holds "iusc", while "iuscx"
// does not.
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

// A character reference's code point, or -1 when the digits do not make one.
char32_t referencedCodePoint(QStringView digits, int base)
{
    // Eight digits leave room for leading zeros and fit 32 bits in either base.
    if (digits.isEmpty() || digits.size() > 8)
        return char32_t(-1);
    bool ok = false;
    const uint value = digits.toUInt(&ok, base);
    // Zero, values past the end of Unicode and lone surrogates are refused, so DecodeHtmlEntities
    // leaves such a reference in the text as written.
    if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return char32_t(-1);
    return char32_t(value);
}

} // namespace

// The order is part of the contract: ImageExtensionIndex returns positions in this array and
// BingImageLinks stores them with the links.
const std::array<QString, 9>& ImageExtensions()
{
    static const std::array<QString, 9> extensions = {
        QStringLiteral(".jpg"), QStringLiteral(".Jpg"), QStringLiteral(".JPG"),
        QStringLiteral(".gif"), QStringLiteral(".Gif"), QStringLiteral(".GIF"),
        QStringLiteral(".png"), QStringLiteral(".Png"), QStringLiteral(".PNG"),
    };
    return extensions;
}

// Only the listed spellings at the very end of the link count: "a.Png" gives 7, while "a.pNg" and
// "a.jpg?w=1" give -1.
int ImageExtensionIndex(const QString& link)
{
    const auto& extensions = ImageExtensions();
    for (int e = 0; e < static_cast<int>(extensions.size()); ++e) {
        if (link.endsWith(extensions[static_cast<std::size_t>(e)], Qt::CaseSensitive))
            return e;
    }
    return -1;
}

// Decodes in a single pass and does not look again at what it has produced: "&amp;lt;" becomes
// "&lt;", not "<". Unknown or malformed references stay as they are.
QString DecodeHtmlEntities(QStringView text)
{
    static const struct {
        const char16_t* name;
        char16_t character;
    } named[] = {{u"quot", u'"'}, {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"apos", u'\''}};

    QString decoded;
    decoded.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            decoded += text.sliced(i);
            break;
        }
        decoded += text.sliced(i, amp - i);
        const qsizetype semicolon = text.indexOf(u';', amp + 1);
        // References are short; a far ";" belongs to something else.
        if (semicolon < 0 || semicolon - amp > 12) {
            // Only the "&" is passed over, so a real reference starting before that distant ";" is
            // still found: in "a & b &lt;" the second "&" is decoded.
            decoded += u'&';
            i = amp + 1;
            continue;
        }
        const QStringView body = text.sliced(amp + 1, semicolon - amp - 1);
        bool replaced = false;
        if (body.startsWith(u'#')) {
            const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
            // For a bare "#" or "#x" the digits are empty, which referencedCodePoint refuses.
            const char32_t codePoint = referencedCodePoint(body.sliced(hex ? 2 : 1), hex ? 16 : 10);
            if (codePoint != char32_t(-1)) {
                // A code point above U+FFFF becomes two UTF-16 units, so it cannot be appended as
                // one QChar.
                decoded += QString::fromUcs4(&codePoint, 1);
                replaced = true;
            }
        } else {
            for (const auto& entity : named) {
                if (body == QStringView(entity.name)) {
                    decoded += QChar(entity.character);
                    replaced = true;
                    break;
                }
            }
        }
        if (replaced) {
            i = semicolon + 1;
        } else {
            decoded += u'&';
            i = amp + 1;
        }
    }
    return decoded;
}

// Pages count from 0 and results from 1: page 0 starts at 1, page 1 at 36, page 2 at 71.
QString BingPageURL(const QString& site, const QString& query, int page)
{
    // 64-bit, so that no page number can overflow the first result's number.
    const qint64 first = 1 + qint64{bing::kResultsPerPage} * page;
    // The path brings its own leading slash, so those ending the site are dropped to avoid a
    // double one.
    QString base = site;
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + bing::kPagePath + QStringLiteral("?q=") + EncodeQueryUTF8(query) + QStringLiteral("&first=")
        + QString::number(first) + QStringLiteral("&count=") + QString::number(bing::kResultsPerPage)
        + QStringLiteral("&mmasync=1");
}

// Returns the links in page order, repeats included; a result without a usable link is passed over
// without stopping the scan.
std::vector<ImageLink> BingImageLinks(const QString& pageText)
{
    std::vector<ImageLink> links;
    const QStringView text(pageText);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while ((i = text.indexOf(u'<', i)) >= 0) {
        ++i;
        if (text.sliced(i).startsWith(u"!--")) {
            // An unclosed comment swallows the rest of the page: i becomes n and the next search
            // for "<" ends the loop.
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
                // Stepping past the "</" is enough, because the search for the next "<" then
                // passes over the rest of the end tag.
                i = close < 0 ? n : close + 2;
            }
        }
        if (name.compare(u"a", Qt::CaseInsensitive) != 0 || !attributes.hasMetadata
            || !hasClassName(attributes.classes, bing::kAnchorClass))
            continue;
        const QString link = fullSizeLink(attributes.metadata);
        // This also drops the empty text fullSizeLink returns when it finds nothing.
        if (!link.startsWith(u"http://") && !link.startsWith(u"https://"))
            continue;
        const int extension = ImageExtensionIndex(link);
        if (extension >= 0)
            links.push_back({link, extension});
    }
    return links;
}

// The plain text scan goes with a null extractor here, whereas Bing pairs Extracted with a
// function; change the two together.
const SearchService& SearchService::Classic()
{
    static const SearchService service{
        "classic",
        QStringLiteral("Google"),
        QString::fromLatin1(BuildSettings::SearchHost),
        &ResultsPageURL,
        // The results-page client's own defaults, as the program always sent them.
        IdHTTP::DefaultHeaderLines(),
        false,
        LinkReading::PlainTextScan,
        nullptr,
        QString(),
    };
    return service;
}

// The values are positional and must follow the order SearchService expects. The object is built
// once and lives until the program ends, so callers may hold the reference.
const SearchService& SearchService::Bing()
{
    static const SearchService service{
        "bing",
        QStringLiteral("Bing"),
        QString::fromLatin1(BuildSettings::BingBase),
        &BingPageURL,
        {
            // A current desktop browser; bodies are never decompressed, so no Accept-Encoding.
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
            "Accept-Language: ru-RU,ru;q=0.9,en;q=0.8",
        },
        true,
        LinkReading::Extracted,
        &BingImageLinks,
        QStringLiteral("Поисковый сервис не вернул ни одной ссылки на изображения. Возможно, он изменил "
                       "свои страницы или ограничил число запросов."),
    };
    return service;
}

const SearchService& SearchService::BuiltIn()
{
    // The match is exact and case-sensitive; any other setting selects Classic.
    return std::strcmp(BuildSettings::SearchService, "bing") == 0 ? Bing() : Classic();
}
