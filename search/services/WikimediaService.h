#pragma once

#include "WebService.h"

// Wikimedia Commons through the MediaWiki API: freely licensed pictures, each with its address,
// size, type and credits in the search's own reply, so no image is probed.
class WikimediaService final : public WebService {
public:
    QString key() const override { return QStringLiteral("wikimedia"); }
    QString title() const override { return QStringLiteral("Wikimedia Commons"); }
    QString defaultSite() const override;
    // A minimum size becomes the search's width and height keywords; the search takes no licence.
    PageRequest request(const QString& site, const QString& query, const PageCursor& cursor,
                        const PictureWishes& wishes) const override;
    // An error status, or an "error" object (which comes with status 200), is a refusal; a reply
    // without "continue" is the last page. Each file tells its width and height, and what its
    // licence allows as its short name or address says it.
    PageReading read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes& wishes) const override;
    QString noLinksMessage() const override;
};
