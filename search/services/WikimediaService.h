#pragma once

#include "WebService.h"

// Wikimedia Commons through the MediaWiki API: freely licensed pictures, each with its address,
// size, type and credits in the search's own reply, so no image is probed.
class WikimediaService final : public WebService {
public:
    QString key() const override { return QStringLiteral("wikimedia"); }
    QString title() const override { return QStringLiteral("Wikimedia Commons"); }
    QString defaultSite() const override;
    PageRequest request(const QString& site, const QString& query, const PageCursor& cursor) const override;
    // An error status, or an "error" object (which comes with status 200), is a refusal; a reply
    // without "continue" is the last page.
    PageReading read(const HttpReply& reply, const PageCursor& cursor) const override;
    QString noLinksMessage() const override;
};
