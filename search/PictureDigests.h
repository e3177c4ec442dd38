#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class QIODevice;

// The pictures a run must not write again: those the target folder held before it, hashed
// (SHA-256) at Start, and those it wrote since. A new picture is compared by its size, then by the
// digest of its first 64 KB, and only then by the digest of all its bytes: two pictures that differ
// almost always differ early, so a run reads little more than what it writes.
class PictureDigests final {
public:
    void add(const QByteArray& digest);
    bool contains(const QByteArray& digest) const;
    qsizetype count() const { return digests_.size(); }

    // The SHA-256 of the device's bytes from its current position to its end, read in blocks;
    // empty when the device cannot be read.
    static QByteArray digestOf(QIODevice& device);
    // The same of at most `most` bytes; all of them when it is negative.
    static QByteArray digestOf(QIODevice& device, qint64 most);

    // Adds the digest of every JPG, JPEG, GIF and PNG file of the folder itself (by the name's
    // ending, in any case; the run's hidden part files left out), asking `eachFile` before each
    // file whether to go on. False when it said to stop; a file that cannot be read is passed by.
    bool addFolder(const QString& folder, const std::function<bool()>& eachFile);

    // What is known of a picture's bytes: its size, and the digests of its head and of all of it
    // once they were needed.
    struct Fingerprint {
        qint64 size = -1;
        QByteArray head;
        QByteArray digest;
    };

    // Whether the file's bytes are those of a picture known here; `seen` keeps what was learnt of
    // them, for addWritten(), and `copyOf` the path of the picture they copy, when it has one.
    bool holdsCopyOf(const QString& path, Fingerprint* seen = nullptr, QString* copyOf = nullptr);
    // A picture the run has written, with what holdsCopyOf() learnt of it; it is read again only
    // when another of its size and head comes along.
    void addWritten(const QString& path, Fingerprint seen);
    void addWritten(const QString& path);

private:
    struct Known {
        QString path;
        Fingerprint bytes;
    };
    static QByteArray digestOfFile(const QString& path, qint64 most = -1);

    QSet<QByteArray> digests_;
    QHash<qint64, QList<Known>> bySize_;
};
