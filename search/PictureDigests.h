#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>

class QIODevice;

// The SHA-256 digests of the pictures a run must not write again: those it wrote and those the
// target folder held before it.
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

private:
    QSet<QByteArray> digests_;
};
