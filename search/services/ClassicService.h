#pragma once

#include "SearchService.h"

#include <array>

// The service the program was first written for: results pages that carry the image links as
// plain "http://" text ending in one of nine exact endings, fetched over plain http only.
class ClassicService final : public SearchService {
public:
    QString key() const override { return QStringLiteral("classic"); }
    QString title() const override { return QStringLiteral("Google (классический)"); }
    QString statusName() const override { return QStringLiteral("Google"); }
    QString defaultSite() const override;
    // Its pages take no licence or size: the request is the same whatever the wishes.
    PageRequest request(const QString& site, const QString& query, const PageCursor& cursor,
                        const PictureWishes& wishes) const override;
    // An error status is the general error report's HttpProtocolError with the status line.
    PageReading read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes& wishes) const override;
    QString noLinksMessage() const override { return QString(); }
    bool probesBeforeDownload() const override { return true; }
    QByteArray imageAgent() const override { return QByteArray(); }
    QString localName(const FoundImage& image, ImageFormat format) const override;

    // The image links of a page's text in the order of the scan: every link of the first ending
    // in page order, then of the second, and so on. Links are from "http://" through the ending,
    // with no "<" or ">" between, and not at the very end of the text.
    static std::vector<FoundImage> ScanLinks(const QString& pageText);
};

// The nine endings of the plain-text scan, in the order it searches them: 0–2 JPG, 3–5 GIF, 6–8 PNG.
const std::array<QString, 9>& ImageExtensions();

// The text after the link's last "/": the name a downloaded image's file gets after its number.
QString FileNameFromURL(const QString& link);
