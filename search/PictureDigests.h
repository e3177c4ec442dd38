#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class QIODevice;

// The pictures a run must not write again: those the target folder held before it, hashed
// (SHA-256) at Start, and those it wrote since. A new picture is compared by its size first, and
// hashed only when a known picture has that size; a picture the run wrote is hashed only once
// another of its size comes along.
class PictureDigests final {
public:
    void add(const QByteArray& digest);
    bool contains(const QByteArray& digest) const;
    qsizetype count() const { return digests_.size(); }

    // The SHA-256 of the device's bytes from its current position to its end, read in blocks;
    // empty when the device cannot be read.
    static QByteArray digestOf(QIODevice& device);

    // Adds the digest of every JPG, JPEG, GIF and PNG file of the folder itself (by the name's
    // ending, in any case; the run's hidden part files left out), asking `eachFile` before each
    // file whether to go on. False when it said to stop; a file that cannot be read is passed by.
    bool addFolder(const QString& folder, const std::function<bool()>& eachFile);

    // Whether the file's bytes are those of a picture known here.
    bool holdsCopyOf(const QString& path);
    // A picture the run has written; it is read again only if another of its size comes along.
    void addWritten(const QString& path);

private:
    struct Known {
        QString path;
        QByteArray digest;   // empty until it is needed
    };
    static QByteArray digestOfFile(const QString& path);

    QSet<QByteArray> digests_;
    QHash<qint64, QList<Known>> bySize_;
};
