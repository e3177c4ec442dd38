#include "PictureDigests.h"

#include "ImageFormat.h"
#include "Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// A picture of a few megabytes takes a few dozen reads; its head is the first of them.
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
    return digestOf(device, -1);
}

QByteArray PictureDigests::digestOf(QIODevice& device, qint64 most)
{
    if (!device.isReadable())
        return QByteArray();
    Sha256 hash;
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    qint64 taken = 0;
    while (most < 0 || taken < most) {
        const qint64 wanted = most < 0 ? kBlockBytes : std::min<qint64>(kBlockBytes, most - taken);
        const qint64 read = device.read(block.data(), wanted);
        if (read < 0)
            return QByteArray();
        if (read == 0)
            break;
        hash.add(block.constData(), static_cast<std::size_t>(read));
        taken += read;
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
            const qint64 size = QFileInfo(path).size();
            bySize_[size].append({path, {size, QByteArray(), digest}});
        }
    }
    return true;
}

QByteArray PictureDigests::digestOfFile(const QString& path, qint64 most)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? digestOf(file, most) : QByteArray();
}

bool PictureDigests::holdsCopyOf(const QString& path, Fingerprint* seen, QString* copyOf)
{
    Fingerprint candidate;
    candidate.size = QFileInfo(path).size();
    bool copy = false;
    const auto sameSize = bySize_.find(candidate.size);
    if (sameSize != bySize_.end()) {
        candidate.head = digestOfFile(path, kBlockBytes);
        for (Known& known : *sameSize) {
            if (known.bytes.head.isEmpty())
                known.bytes.head = digestOfFile(known.path, kBlockBytes);
            if (candidate.head.isEmpty() || known.bytes.head != candidate.head)
                continue;
            if (candidate.digest.isEmpty())
                candidate.digest = digestOfFile(path);
            if (known.bytes.digest.isEmpty())
                known.bytes.digest = digestOfFile(known.path);
            if (!candidate.digest.isEmpty() && known.bytes.digest == candidate.digest) {
                copy = true;
                if (copyOf)
                    *copyOf = known.path;
                break;
            }
        }
    }
    if (seen)
        *seen = candidate;
    return copy || (!candidate.digest.isEmpty() && contains(candidate.digest));
}

void PictureDigests::addWritten(const QString& path)
{
    addWritten(path, Fingerprint());
}

void PictureDigests::addWritten(const QString& path, Fingerprint seen)
{
    if (seen.size < 0)
        seen.size = QFileInfo(path).size();
    if (!seen.digest.isEmpty())
        add(seen.digest);
    bySize_[seen.size].append({path, seen});
}
