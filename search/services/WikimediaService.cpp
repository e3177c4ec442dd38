#include "WikimediaService.h"

#include "BuildSettings.h"
#include "HtmlText.h"
#include "ResultsPage.h"
#include "WebImages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

// The API's address and what one page asks for: 20 files of the File namespace whose type is a
// bitmap or a drawing, with their address, size, type and credits. maxlag=5 lets busy servers
// turn the request away with a Retry-After rather than answer slowly.
const QString kApiPath = QStringLiteral("/w/api.php");
const QString kPageParameters = QStringLiteral(
    "action=query&format=json&formatversion=2&generator=search&gsrnamespace=6&gsrlimit=20"
    "&prop=imageinfo&iiprop=url%7Csize%7Cmime%7Cextmetadata"
    "&iiextmetadatafilter=Artist%7CLicenseShortName%7CLicenseUrl%7CObjectName&maxlag=5");
const QString kSearchPrefix = QStringLiteral("filetype%3Abitmap%7Cdrawing%20");
// The search's own keywords for "at least so many pixels wide" and "high", followed by the number
// and a blank: its ">" admits the number itself.
const QString kAtLeastWide = QStringLiteral("filew%3A%3E");
const QString kAtLeastHigh = QStringLiteral("fileh%3A%3E");
const QString kKeywordEnd = QStringLiteral("%20");

// The search's keywords for the minimum size; empty when there is none.
QString sizeKeywords(const PictureWishes& wishes)
{
    QString keywords;
    if (wishes.minWidth > 0)
        keywords += kAtLeastWide + QString::number(wishes.minWidth) + kKeywordEnd;
    if (wishes.minHeight > 0)
        keywords += kAtLeastHigh + QString::number(wishes.minHeight) + kKeywordEnd;
    return keywords;
}

QString metadataText(const QJsonObject& metadata, const char* field)
{
    return PlainTextOfHtml(metadata.value(QLatin1String(field)).toObject().value(QLatin1String("value")).toString());
}

// The file's page title without its namespace: "File:Cat on a mat.jpg" gives "Cat on a mat.jpg".
QString withoutNamespace(const QString& title)
{
    const qsizetype colon = title.indexOf(u':');
    return colon < 0 ? title : title.sliced(colon + 1);
}

// The next request's continuation: every member of the reply's "continue", as the API asks.
QString continuationOf(const QJsonObject& next)
{
    static const QRegularExpression name(QStringLiteral("^[a-z]{1,32}$"));
    QString query;
    for (auto member = next.constBegin(); member != next.constEnd(); ++member) {
        if (!name.match(member.key()).hasMatch())
            continue;
        const QString value = member.value().isDouble() ? QString::number(member.value().toInteger())
                                                        : member.value().toString();
        query += u'&' + member.key() + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    return query;
}

std::optional<FoundImage> imageOf(const QJsonObject& page)
{
    const QJsonObject info = page.value(QLatin1String("imageinfo")).toArray().first().toObject();
    const QString link = info.value(QLatin1String("url")).toString();
    if (!link.startsWith(u"https://") && !link.startsWith(u"http://"))
        return std::nullopt;
    // PDF, DjVu, video, SVG and TIFF come back too; only the three formats are taken.
    const std::optional<ImageFormat> format = FormatFromContentType(info.value(QLatin1String("mime")).toString().toLatin1());
    if (!format)
        return std::nullopt;
    FoundImage image{link, format, std::nullopt, std::nullopt};
    const QJsonValue size = info.value(QLatin1String("size"));
    if (size.isDouble() && size.toDouble() >= 0)
        image.bytes = size.toInteger();
    image.pixels = PixelsOf(info.value(QLatin1String("width")), info.value(QLatin1String("height")));
    const QJsonObject metadata = info.value(QLatin1String("extmetadata")).toObject();
    QString title = metadataText(metadata, "ObjectName");
    if (title.isEmpty())
        title = withoutNamespace(page.value(QLatin1String("title")).toString());
    image.credits = ImageCredits{title,
                                 metadataText(metadata, "Artist"),
                                 metadataText(metadata, "LicenseShortName"),
                                 metadataText(metadata, "LicenseUrl"),
                                 info.value(QLatin1String("descriptionurl")).toString()};
    // The collection takes only free licences, but not all of them are Creative Commons or public
    // domain, and a file may still say NC or ND: each is taken at its word.
    image.licence = TermsOfLicence(image.credits->licence, image.credits->licenceUrl);
    return image;
}

} // namespace

QString WikimediaService::defaultSite() const
{
    return QString::fromLatin1(BuildSettings::WikimediaBase);
}

PageRequest WikimediaService::request(const QString& site, const QString& query, const PageCursor& cursor,
                                      const PictureWishes& wishes) const
{
    const QString base = baseOf(site);
    const QString next = cursor.continuation.isEmpty() ? QStringLiteral("&gsroffset=0") : cursor.continuation;
    return {
        base + kApiPath + u'?' + kPageParameters + QStringLiteral("&gsrsearch=") + kSearchPrefix
            + sizeKeywords(wishes) + EncodeQueryUTF8(query) + next,
        // Wikimedia turns away clients that do not say who they are, browsers' agents included.
        {"User-Agent: " + ProgramAgent(), "Accept: application/json"},
        true,
        true,
    };
}

PageReading WikimediaService::read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes&) const
{
    const QJsonDocument document = jsonOf(reply);
    const QJsonObject root = document.object();
    const QJsonObject error = root.value(QLatin1String("error")).toObject();
    const QString reason = error.isEmpty() ? QString()
        : QStringList{error.value(QLatin1String("code")).toString(), error.value(QLatin1String("info")).toString()}
              .filter(QRegularExpression(QStringLiteral("\\S"))).join(QStringLiteral(" — "));
    if (const QString refusal = refusalOf(reply, reason); !refusal.isEmpty())
        return {{}, std::nullopt, refusal};
    if (!error.isEmpty())
        return refused(reply, reason.isEmpty() ? QStringLiteral("ошибка без описания") : reason);
    if (!document.isObject())
        return unreadable();

    // The search rank is each page's "index"; the array itself is in no particular order.
    QJsonArray pages = root.value(QLatin1String("query")).toObject().value(QLatin1String("pages")).toArray();
    std::vector<QJsonObject> ranked;
    for (const QJsonValue& page : pages)
        ranked.push_back(page.toObject());
    std::stable_sort(ranked.begin(), ranked.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(QLatin1String("index")).toDouble() < b.value(QLatin1String("index")).toDouble();
    });
    PageReading reading;
    for (const QJsonObject& page : ranked) {
        if (std::optional<FoundImage> image = imageOf(page))
            reading.images.push_back(std::move(*image));
    }
    const QJsonObject next = root.value(QLatin1String("continue")).toObject();
    if (const QString continuation = continuationOf(next); !continuation.isEmpty())
        reading.next = PageCursor{cursor.page + 1, continuation};
    return reading;
}

QString WikimediaService::noLinksMessage() const
{
    return QStringLiteral("Служба «Wikimedia Commons» не нашла по этому запросу ни одного изображения в форматах "
                          "JPG, GIF или PNG.");
}
