#include "WebImages.h"

#include "BuildSettings.h"

#include <QJsonValue>
#include <QStringList>

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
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

// The upper-case words of a licence's name or address: "CC BY-NC-SA 4.0" gives CC, BY, NC, SA, 4, 0.
QStringList licenceWords(QStringView text)
{
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool inWord = i < text.size() && text[i].unicode() < 0x80 && text[i].isLetterOrNumber();
        if (inWord && start < 0)
            start = i;
        else if (!inWord && start >= 0) {
            words << text.sliced(start, i - start).toString().toUpper();
            start = -1;
        }
    }
    return words;
}

constexpr LicenceTerms kPublicDomain{true, true, true};

// The terms of a Creative Commons licence by the words of its name: NC forbids commercial use, ND
// changes; a sampling licence allows changes but not the whole work's commercial use.
LicenceTerms creativeCommonsTerms(const QStringList& words)
{
    const auto has = [&words](std::initializer_list<const char*> any) {
        return std::any_of(any.begin(), any.end(), [&words](const char* word) { return words.contains(QLatin1String(word)); });
    };
    return {true, !has({"NC", "NONCOMMERCIAL", "SAMPLING"}), !has({"ND", "NODERIVS", "NODERIVATIVES"})};
}

// The terms a name tells, when it is one we know.
std::optional<LicenceTerms> termsOfName(const QStringList& words)
{
    if (words.isEmpty())
        return std::nullopt;
    const QString first = words[0];
    const QString second = words.value(1);
    // "CC0", "CC-Zero", "PD-self", "pdm", "Public domain", "Public Domain Mark 1.0", "CC PD Mark".
    if (first == u"CC0" || first == u"PD" || first == u"PDM" || (first == u"PUBLIC" && second == u"DOMAIN")
        || (first == u"CC" && (second == u"0" || second == u"ZERO" || second == u"PD" || second == u"PDM")))
        return kPublicDomain;
    // "CC BY-SA 4.0", "Creative Commons Attribution-NonCommercial", and Openverse's codes "by-nc", "sampling+".
    const bool named = first == u"CC" || (first == u"CREATIVE" && second == u"COMMONS");
    const qsizetype code = named ? (first == u"CC" ? 1 : 2) : 0;
    const QString head = words.value(code);
    // A bare "Attribution" is Commons' own licence, no Creative Commons one.
    if (head == u"BY" || (named && head == u"ATTRIBUTION") || head == u"SAMPLING"
        || (head == u"NC" && words.value(code + 1) == u"SAMPLING"))
        return creativeCommonsTerms(words);
    return std::nullopt;
}

// The terms an address at creativecommons.org tells: ".../licenses/by-nd/2.0/", ".../publicdomain/zero/1.0/".
std::optional<LicenceTerms> termsOfAddress(QStringView url)
{
    const QStringView site = u"creativecommons.org/";
    const qsizetype at = url.indexOf(site, 0, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    const QStringList path = url.sliced(at + site.size()).toString().split(u'/', Qt::SkipEmptyParts);
    const QString kind = path.value(0).toLower();
    if (kind == u"publicdomain")
        return kPublicDomain;
    if (kind == u"licenses")
        return termsOfName(licenceWords(path.value(1)));
    return std::nullopt;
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

LicenceTerms TermsOfLicence(QStringView name, QStringView url)
{
    if (const std::optional<LicenceTerms> terms = termsOfName(licenceWords(name)))
        return *terms;
    return termsOfAddress(url).value_or(LicenceTerms());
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
