#include "ImageFormat.h"

std::optional<ImageFormat> FormatFromEnding(QStringView path)
{
    static const struct {
        const char16_t* ending;
        ImageFormat format;
    } endings[] = {{u".jpg", ImageFormat::Jpg}, {u".jpeg", ImageFormat::Jpg},
                   {u".gif", ImageFormat::Gif}, {u".png", ImageFormat::Png}};
    for (const auto& e : endings) {
        if (path.endsWith(QStringView(e.ending), Qt::CaseInsensitive))
            return e.format;
    }
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromContentType(const QByteArray& contentType)
{
    const qsizetype parameters = contentType.indexOf(';');
    const QByteArray type = (parameters < 0 ? contentType : contentType.left(parameters)).trimmed().toLower();
    if (type == "image/jpeg")
        return ImageFormat::Jpg;
    if (type == "image/gif")
        return ImageFormat::Gif;
    if (type == "image/png")
        return ImageFormat::Png;
    return std::nullopt;
}

QString EndingOf(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpg:
        return QStringLiteral(".jpg");
    case ImageFormat::Gif:
        return QStringLiteral(".gif");
    case ImageFormat::Png:
        break;
    }
    return QStringLiteral(".png");
}
