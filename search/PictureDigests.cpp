#include "PictureDigests.h"

#include "ImageFormat.h"
#include "Sha256.h"

#include <QDir>
#include <QFile>

namespace {

// A picture of a few megabytes takes a few dozen reads.
constexpr qsizetype kBlockBytes = 64 * 1024;

bool isPartFile(const QString& name)
{
    return name.startsWith(u".snapcomber-") && name.endsWith(u".part");
}

} // namespace

void PictureDigests::add(const QByteArray& digest)
{
    digests_.insert(digest);
}

bool PictureDigests::contains(const QByteArray& digest) const
{
    return digests_.contains(digest);
}

QByteArray PictureDigests::digestOf(QIODevice& device)
{
    if (!device.isReadable())
        return QByteArray();
    Sha256 hash;
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = device.read(block.data(), kBlockBytes);
        if (read < 0)
            return QByteArray();
        if (read == 0)
            break;
        hash.add(block.constData(), static_cast<std::size_t>(read));
    }
    return hash.result();
}

bool PictureDigests::addFolder(const QString& folder, const std::function<bool()>& eachFile)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        if (isPartFile(name) || !FormatFromEnding(name))
            continue;
        if (!eachFile())
            return false;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const QByteArray digest = digestOf(file); !digest.isEmpty())
            add(digest);
    }
    return true;
}
