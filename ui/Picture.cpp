/*
 * Turns a file name's extension into a named Qt image format, decodes the file with that reader
 * and shows the result in a label. Both failure checks throw before the label is touched, so its
 * old content survives them.
 */
#include "Picture.h"

#include "Failures.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>

#include <utility>

namespace {

// The reader's format for each extension the preview decodes.
QByteArray formatForExtension(const QString& lowerExtension)
{
    if (lowerExtension == u"jpg" || lowerExtension == u"jpeg")
        return "jpeg";
    if (lowerExtension == u"tif" || lowerExtension == u"tiff")
        return "tiff";
    if (lowerExtension == u"bmp" || lowerExtension == u"ico" || lowerExtension == u"png"
        || lowerExtension == u"wmf" || lowerExtension == u"emf")
        return lowerExtension.toLatin1();
    return {};
}

// Searches only the last path component, so a dot in a folder name is not taken for an extension;
// the case is kept for the error message.
QString extensionAsWritten(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

} // namespace

void LoadPicture(QLabel& box, const QString& path)
{
    const QString extension = extensionAsWritten(path);
    const QByteArray format = formatForExtension(extension.toLower());
    if (format.isEmpty())
        throw Failure(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
    QImageReader reader(path, format);
    reader.setDecideFormatFromContent(false);
    reader.setFormat(format);
    // A large photograph is decoded straight to the box's size where the decoder can.
    const QSize original = reader.size();
    // In a 161x153 box a 1610x1000 photograph is read as 161x100, while a 16x16 icon grows to
    // 153x153.
    if (original.isValid() && !original.isEmpty())
        reader.setScaledSize(original.scaled(box.size(), Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        throw InOutError(QStringLiteral("Cannot load picture \"%1\": %2")
                             .arg(QDir::toNativeSeparators(path), reader.errorString()));
    // Catches images whose size was not known before decoding; one already fitted, such as
    // 161x100, skips the second resampling.
    if (image.size() != image.size().scaled(box.size(), Qt::KeepAspectRatio))
        image = image.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    box.setPixmap(QPixmap::fromImage(std::move(image)));
}
