#pragma once

#include "WebService.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <vector>

// The market a results page is asked for, and the languages a browser of that market accepts.
struct BingMarket {
    QString code;                 // "ru-RU"
    QByteArray acceptLanguage;    // "ru-RU,ru;q=0.9"

    bool operator==(const BingMarket&) const = default;
};

// The market of a locale: its language and territory, "ru_RU" giving "ru-RU". The C and POSIX
// locales, and any whose territory is no two-letter code ("es_419"), give "en-US".
BingMarket BingMarketOf(const QLocale& locale);

// The bing image search: results pages of the whole web, read from the metadata of each result.
class BingService final : public WebService {
public:
    QString key() const override { return QStringLiteral("bing"); }
    QString title() const override { return QStringLiteral("Bing"); }
    QString defaultSite() const override;
    // A licence and a minimum size become results filters; the pages tell neither of a result. The
    // market is that of QLocale() when the page is asked for: the system's, unless a default was set.
    PageRequest request(const QString& site, const QString& query, const PageCursor& cursor,
                        const PictureWishes& wishes) const override;
    // A block (403, 429, 5xx) or any other status but success is a refusal.
    PageReading read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes& wishes) const override;
    QString noLinksMessage() const override;
};

// The full-size image links of a bing results page: the "murl" of the JSON that each result
// anchor (class "iusc") holds, entity-encoded, in its "m" attribute, in page order and each once.
// Anchors whose JSON does not parse, and links that are not http(s), are skipped; a link's format
// is that of its path's ending, or left to the host when it has none of the four. A result whose
// metadata gives a title ("t", without its highlight marks) or an http(s) source page ("purl") is
// credited with them.
std::vector<FoundImage> BingImageLinks(const QString& pageText);
