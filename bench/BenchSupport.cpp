#include "BenchSupport.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstring>

namespace Bench {

QByteArray paddedJpeg(qsizetype bytes, quint32 mark)
{
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 240);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    // The mark shows in the picture itself, so that two pictures differ from their first blocks on,
    // as two photographs do, not only in their padding.
    painter.fillRect(QRect(0, 0, 16, 16), QColor::fromRgb(mark * 2654435761u));
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    const qsizetype picture = jpeg.size();
    if (bytes > picture)
        jpeg.append(bytes - picture, '\0');
    if (bytes >= picture + qsizetype{sizeof mark})
        std::memcpy(jpeg.data() + bytes - sizeof mark, &mark, sizeof mark);
    return jpeg;
}

} // namespace Bench
