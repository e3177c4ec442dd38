#pragma once

#include "WebService.h"

// Openverse: freely licensed pictures gathered from many collections, with their credits. An
// anonymous client may ask for pages of at most 20 results and no result past the 240th.
class OpenverseService final : public WebService {
public:
    QString key() const override { return QStringLiteral("openverse"); }
    QString title() const override { return QStringLiteral("Openverse"); }
    QString defaultSite() const override;
    // Commercial use and modification are asked of the API; every result is free to share already.
    PageRequest request(const QString& site, const QString& query, const PageCursor& cursor,
                        const PictureWishes& wishes) const override;
    // An error status is a refusal with the reply's "detail"; the run ends at "page_count" or at
    // the last page an anonymous client may ask for. Each result tells its width and height.
    PageReading read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes& wishes) const override;
    QString noLinksMessage() const override;
};
