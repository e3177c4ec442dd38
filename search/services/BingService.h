#pragma once

#include "WebService.h"

#include <vector>

// The bing image search: results pages of the whole web, read from the metadata of each result.
class BingService final : public WebService {
public:
    QString key() const override { return QStringLiteral("bing"); }
    QString title() const override { return QStringLiteral("Bing"); }
    QString defaultSite() const override;
    // A licence and a minimum size become results filters; the pages tell neither of a result.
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
