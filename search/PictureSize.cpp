/*
 * Matches the first bytes to a format and lets Qt's reader for that format alone parse the header;
 * the device stays the caller's.
 */
#include "PictureSize.h"

#include <QByteArray>
#include <QIODevice>
#include <QImageReader>

namespace {

// The reader's format for the bytes' signature, so that no other format's reader ever sees them.
QByteArray formatOfSignature(const QByteArray& start)
{
    if (start.startsWith("\x89PNG\r\n\x1a\n"))
        return QByteArrayLiteral("png");
    if (start.startsWith("\xFF\xD8\xFF"))
        return QByteArrayLiteral("jpeg");
    if (start.startsWith("GIF87a") || start.startsWith("GIF89a"))
        return QByteArrayLiteral("gif");
    return QByteArray();
}

} // namespace

std::optional<QSize> PictureSize(QIODevice& device)
{
    if (!device.isReadable())
        return std::nullopt;
    // Eight bytes hold the longest signature, PNG's; peek leaves them unread, so the reader still
    // starts at the signature.
    const QByteArray format = formatOfSignature(device.peek(8));
    if (format.isEmpty())
        return std::nullopt;
    const qint64 start = device.pos();
    QSize size;
    {
        QImageReader reader(&device, format);
        reader.setAutoDetectImageFormat(false);
        size = reader.size();
    }
    // Reading the header moves the device on; a sequential one cannot be sought back.
    if (!device.isSequential())
        device.seek(start);
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}
