/*
 * Turns body bytes into text: DecodeBody() asks CharsetOf() for the charset and falls back to
 * Latin-1, so it gives a text for any input.
 */
#include "ResponseText.h"

#include <QList>
#include <QStringDecoder>

QByteArray CharsetOf(const QByteArray& contentType)
{
    const QList<QByteArray> pieces = contentType.split(';');
    // Starts at 1, as the piece before the first semicolon is the media type. The first charset
    // parameter found decides, even when its value is empty.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray parameter = pieces[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2).trimmed();
        return value;
    }
    return QByteArray();
}

QString DecodeBody(const QByteArray& contentType, const QByteArray& body)
{
    const QByteArray charset = CharsetOf(contentType);
    const QByteArray lower = charset.toLower();
    // Qt's pseudo-names for the machine's own code page are not charsets a server can mean.
    if (!charset.isEmpty() && lower != "locale" && lower != "system") {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromLatin1(body);
}
