#include "WebImages.h"

#include "BuildSettings.h"

#include <QJsonValue>

#include <curl/curl.h>

#include <cmath>
#include <limits>

namespace {

// A file name stays well below the file system's 255 bytes, numbers and ending included.
constexpr qsizetype kMaxNameBytes = 200;

// The link's path: from the first "/" after "scheme://host" up to its query or fragment.
QStringView pathOf(const QString& link)
{
    QStringView rest(link);
    for (const char16_t mark : {u'?', u'#'}) {
        if (const qsizetype found = rest.indexOf(QChar(mark)); found >= 0)
            rest = rest.first(found);
    }
    const qsizetype scheme = rest.indexOf(u"://");
    const qsizetype authority = scheme < 0 ? 0 : scheme + 3;
    const qsizetype slash = rest.indexOf(u'/', authority);
    return slash < 0 ? QStringView() : rest.sliced(slash);
}

} // namespace

std::optional<ImageFormat> FormatOfLink(const QString& link)
{
    return FormatFromEnding(pathOf(link));
}

QString WebFileName(const QString& link, ImageFormat format)
{
    const QStringView path = pathOf(link);
    const QStringView segment = path.sliced(path.lastIndexOf(u'/') + 1);
    QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(segment.toUtf8()));
    // A decoded "/" would lead into another folder; controls and NUL make names no one can type.
    for (QChar& c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'_';
    }
    if (name == u"." || name == u"..")
        name.clear();
    const bool hasEnding = FormatFromEnding(name).has_value();
    const QString ending = hasEnding ? name.sliced(name.lastIndexOf(u'.')) : EndingOf(format);
    QString stem = hasEnding ? name.chopped(ending.size()) : name;
    if (stem.isEmpty())
        stem = QStringLiteral("image");
    while (stem.toUtf8().size() + ending.toUtf8().size() > kMaxNameBytes)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + ending;
}

std::optional<QSize> PixelsOf(const QJsonValue& width, const QJsonValue& height)
{
    const auto whole = [](const QJsonValue& value) -> std::optional<int> {
        const double number = value.toDouble();
        if (!value.isDouble() || !(number >= 1 && number <= std::numeric_limits<int>::max())
            || number != std::floor(number))
            return std::nullopt;
        return static_cast<int>(number);
    };
    const std::optional<int> w = whole(width);
    const std::optional<int> h = whole(height);
    if (!w || !h)
        return std::nullopt;
    return QSize(*w, *h);
}

QByteArray ProgramAgent()
{
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    return QByteArray("Snapcomber/") + BuildSettings::Version + " (" + BuildSettings::WebPage + ") libcurl/"
        + (curl && curl->version ? curl->version : "unknown");
}

bool HostWantsProgramAgent(QStringView host)
{
    if (host.endsWith(u'.'))
        host.chop(1);
    const QStringView domain = u"wikimedia.org";
    if (host.compare(domain, Qt::CaseInsensitive) == 0)
        return true;
    // A label boundary before the domain, so that evilwikimedia.org is not taken for it.
    return host.size() > domain.size() + 1 && host.endsWith(domain, Qt::CaseInsensitive)
        && host[host.size() - domain.size() - 1] == u'.';
}
