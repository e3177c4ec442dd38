#include "PictureDigests.h"

#include "ImageFormat.h"
#include "Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        const QString path = dir.filePath(name);
        if (const QByteArray digest = digestOfFile(path); !digest.isEmpty()) {
            add(digest);
            bySize_[QFileInfo(path).size()].append({path, digest});
        }
    }
    return true;
}

QByteArray PictureDigests::digestOfFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? digestOf(file) : QByteArray();
}

bool PictureDigests::holdsCopyOf(const QString& path)
{
    const auto sameSize = bySize_.find(QFileInfo(path).size());
    if (sameSize == bySize_.end())
        return false;
    const QByteArray digest = digestOfFile(path);
    if (digest.isEmpty())
        return false;
    for (Known& known : *sameSize) {
        if (known.digest.isEmpty()) {
            known.digest = digestOfFile(known.path);
            if (!known.digest.isEmpty())
                add(known.digest);
        }
    }
    return contains(digest);
}

void PictureDigests::addWritten(const QString& path)
{
    bySize_[QFileInfo(path).size()].append({path, QByteArray()});
}
