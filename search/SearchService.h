#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <vector>

// The nine endings an image link may have, in the order the plain-text scan searches them; the
// index tells which format check box governs a link (0–2 JPG, 3–5 GIF, 6–8 PNG). Exact case.
const std::array<QString, 9>& ImageExtensions();

// Index in ImageExtensions() of the ending the link has, or -1.
int ImageExtensionIndex(const QString& link);

// A link read out of a results page, with the index of its ending in ImageExtensions().
struct ImageLink {
    QString url;
    int extensionIndex = -1;

    bool operator==(const ImageLink&) const = default;
};

// One source of results pages, described in one place: where page k of a query is, how it is
// asked for, how image links are read out of it and what a page that no longer serves links
// looks like. From the links on, every service's harvest is the same.
struct SearchService {
    // How a page's text becomes links.
    enum class LinkReading {
        PlainTextScan,   // the run's own scan: each ending in turn, walked back to "http://"
        Extracted,       // `extractLinks`, in the order of the page
    };

    const char* id;              // the build setting's value: "classic" or "bing"
    QString name;                // in the status text "Загружаем данные <name> | Страница № "
    QString defaultSite;         // what `pageURL` builds on when the caller names no other site
    QString (*pageURL)(const QString& site, const QString& query, int page);   // page is 0-based
    QList<QByteArray> headerLines;   // sent after Host and before Cookie, in this order
    bool httpsAllowed;
    LinkReading linkReading;
    std::vector<ImageLink> (*extractLinks)(const QString& pageText);   // Extracted only
    // Shown in a plain box when the first page holds no image link at all; when empty, such a
    // page is an ordinary end of the run.
    QString noLinksMessage;

    static const SearchService& Classic();
    static const SearchService& Bing();
    // The service chosen at build time.
    static const SearchService& BuiltIn();
};

// The bing service's results-page address: `site` is its scheme and host.
QString BingPageURL(const QString& site, const QString& query, int page);

// The full-size image links of a bing results page: the "murl" of the JSON that each result
// anchor (class "iusc") holds, entity-encoded, in its "m" attribute. Anchors whose JSON does not
// parse, and links that are not http(s) or do not end in an image ending, are skipped.
std::vector<ImageLink> BingImageLinks(const QString& pageText);

// Replaces &quot; &amp; &lt; &gt; &apos; and numeric references (&#39; &#x27;) in one pass;
// anything else that starts with "&" is kept as it is.
QString DecodeHtmlEntities(QStringView text);
