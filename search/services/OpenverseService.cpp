/*
 * Asks the Openverse API for numbered pages of JSON and turns each result into a FoundImage with
 * its credits and licence terms. The cursor counts pages from 0 while the API counts from 1, so
 * both request and read convert it. In read a refusal is looked for first, then the results array,
 * and only then is the next page worked out. The service object keeps nothing between calls: the
 * cursor carries the whole position.
 */
#include "OpenverseService.h"

#include "BuildSettings.h"
#include "ResultsPage.h"
#include "WebImages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kImagesPath = QStringLiteral("/v1/images/");
// What an anonymous client may ask: page_size at most 20, page × page_size at most 240.
constexpr int kPageSize = 20;
// With 20 results a page this allows pages 1 to 12.
constexpr int kMostResults = 240;
// What a result's licence must allow; the comma between two is sent percent-encoded.
const QString kLicenceType = QStringLiteral("&license_type=");
const QString kCommercial = QStringLiteral("commercial");
// Already percent-encoded, so it joins the address as it is; encoding it again would turn its "%"
// into "%25".
const QString kCommercialModification = QStringLiteral("commercial%2Cmodification");

// A value that is missing or not a string gives an empty string, so callers test for emptiness
// alone.
QString field(const QJsonObject& result, const char* name)
{
    return result.value(QLatin1String(name)).toString().trimmed();
}

// "CC BY-SA 4.0" of license "by-sa" and version "4.0"; the two public-domain tools by their names.
QString licenceName(const QString& licence, const QString& version)
{
    // A version without a licence names nothing, so it is dropped too.
    if (licence.isEmpty())
        return QString();
    QString name = licence.compare(u"cc0", Qt::CaseInsensitive) == 0 ? QStringLiteral("CC0")
        : licence.compare(u"pdm", Qt::CaseInsensitive) == 0          ? QStringLiteral("Public Domain Mark")
                                                                     : QStringLiteral("CC ") + licence.toUpper();
    if (!version.isEmpty())
        name += u' ' + version;
    return name;
}

// Gives none for a result the run cannot use, which read then leaves out.
std::optional<FoundImage> imageOf(const QJsonObject& result)
{
    const QString link = field(result, "url");
    if (!link.startsWith(u"https://") && !link.startsWith(u"http://"))
        return std::nullopt;
    FoundImage image{link, std::nullopt, std::nullopt, std::nullopt};
    // The collection's own type, where it gave one; otherwise the link's ending or the host decides.
    const QString type = field(result, "filetype").toLower();
    // A type the collection states is final: "jpeg" becomes ".jpeg" and gives Jpg, while "svg"
    // matches no ending and drops the result, whatever its link looks like.
    if (type.isEmpty())
        image.format = FormatOfLink(link);
    else if (!(image.format = FormatFromEnding(QString(QStringLiteral(".") + type))))
        return std::nullopt;
    const QJsonValue size = result.value(QLatin1String("filesize"));
    // A null, missing or negative size leaves bytes unset, which means unknown rather than zero.
    if (size.isDouble() && size.toDouble() >= 0)
        image.bytes = size.toInteger();
    image.pixels = PixelsOf(result.value(QLatin1String("width")), result.value(QLatin1String("height")));
    image.credits = ImageCredits{field(result, "title"),
                                 field(result, "creator"),
                                 licenceName(field(result, "license"), field(result, "license_version")),
                                 field(result, "license_url"),
                                 field(result, "foreign_landing_url")};
    // Uses the API's own licence code, not the display name built above. The credits must be
    // filled before this line, as the address is read from them.
    image.licence = TermsOfLicence(field(result, "license"), image.credits->licenceUrl);
    return image;
}

} // namespace

QString OpenverseService::defaultSite() const
{
    return QString::fromLatin1(BuildSettings::OpenverseBase);
}

PageRequest OpenverseService::request(const QString& site, const QString& query, const PageCursor& cursor,
                                      const PictureWishes& wishes) const
{
    const QString base = baseOf(site);
    // Any and Share add no parameter, and the minimum width and height are not sent.
    QString licence;
    if (wishes.licence == LicenceChoice::ShareCommercial)
        licence = kLicenceType + kCommercial;
    else if (wishes.licence == LicenceChoice::ShareModifyCommercial)
        licence = kLicenceType + kCommercialModification;
    // For "cat" on the first page with ShareCommercial the address ends in
    // "?q=%63%61%74&page=1&page_size=20&license_type=commercial". The page is widened to 64 bits
    // before 1 is added, so it cannot overflow.
    return {
        base + kImagesPath + QStringLiteral("?q=") + EncodeQueryUTF8(query) + QStringLiteral("&page=")
            + QString::number(qint64{cursor.page} + 1) + QStringLiteral("&page_size=") + QString::number(kPageSize)
            + licence,
        {"User-Agent: " + ProgramAgent(), "Accept: application/json"},
        true,
        true,
    };
}

PageReading OpenverseService::read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes&) const
{
    // Parsed before the refusal test, because the refusal's text comes from the same JSON.
    const QJsonDocument document = jsonOf(reply);
    const QJsonObject root = document.object();
    if (const QString refusal = refusalOf(reply, textsOf(root.value(QLatin1String("detail")))); !refusal.isEmpty())
        return {{}, std::nullopt, refusal};
    const QJsonValue results = root.value(QLatin1String("results"));
    // An empty array passes and gives a page without images; only a missing or different value is
    // unreadable.
    if (!results.isArray())
        return unreadable();
    PageReading reading;
    for (const QJsonValue& result : results.toArray()) {
        // An entry that is not an object converts to an empty one, and imageOf rejects it for
        // having no link.
        if (std::optional<FoundImage> image = imageOf(result.toObject()))
            reading.images.push_back(std::move(*image));
    }
    const qint64 nextPage = qint64{cursor.page} + 2;   // 1-based
    const double pageCount = root.value(QLatin1String("page_count")).toDouble();
    // At cursor page 10 the next is page 12, and 12 × 20 = 240 is still allowed; at 11 it would be
    // 260, so the run ends. A missing page_count reads as 0 and ends it as well.
    if (nextPage <= pageCount && nextPage * kPageSize <= kMostResults)
        reading.next = PageCursor{cursor.page + 1, QString()};
    return reading;
}

QString OpenverseService::noLinksMessage() const
{
    return QStringLiteral("Служба «Openverse» не нашла по этому запросу ни одного изображения в форматах "
                          "JPG, GIF или PNG.");
}
