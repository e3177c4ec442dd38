/*
 * Builds results page addresses, with the query percent-encoded byte by byte so that no character
 * of it can act as address syntax.
 */
#include "ResultsPage.h"

#include "BuildSettings.h"

QString EncodeQueryUTF8(const QString& text)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // A negative char would give a negative table index. "é" is the bytes C3 A9 and becomes
        // "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        encoded += QLatin1Char('%');
        encoded += QLatin1Char(kHexDigits[byte >> 4]);
        encoded += QLatin1Char(kHexDigits[byte & 0x0F]);
    }
    return encoded;
}

// The host goes in as given, without a scheme; page 3 gives "start=60".
QString ResultsPageURL(const QString& host, const QString& query, int page)
{
    // 64-bit, so that no page number can overflow the start offset.
    const qint64 start = qint64{20} * page;
    return QStringLiteral("http://") + host + QStringLiteral("/search?q=") + EncodeQueryUTF8(query)
        + QStringLiteral("&um=1&hl=ru&newwindow=1&client=firefox&rls=") + QLatin1String(BuildSettings::ReleaseTag)
        + QStringLiteral(":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=")
        + QString::number(start) + QStringLiteral("&ndsp=20");
}
