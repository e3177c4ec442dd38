#pragma once

#include "FolderChanges.h"
#include "PictureLook.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QIODevice;

// The pictures a run must not write again: those in the target folder and those it wrote since.
// The folder is only listed at Start, each picture noted by its size; a new picture is compared by
// its size, then by the digest (SHA-256) of its first 64 KB, and only then by the digest of all
// its bytes, and a known picture is read only as far as such a comparison needs. Two pictures that
// differ almost always differ early, so a run reads little more than what it writes, whatever the
// folder holds.
class PictureDigests final {
public:
    // The SHA-256 of the device's bytes from its current position to its end, read in blocks;
    // empty when the device cannot be read.
    static QByteArray digestOf(QIODevice& device);
    // The same of at most `most` bytes; all of them when it is negative.
    static QByteArray digestOf(QIODevice& device, qint64 most);

    // Notes every JPG, JPEG, GIF and PNG file of the folder itself (by the name's ending, in any
    // case; the run's hidden part files left out) by its size, from one listing that opens no
    // file, asking `eachFile` before each file whether to go on. False when it said to stop. The
    // folder is watched from then on, so that a picture made, changed or removed there later is
    // compared by what it holds at the time.
    bool addFolder(const QString& folder, const std::function<bool()>& eachFile);
    // The same listing on a thread of its own, so that a run goes on to its first page meanwhile.
    // The first comparison that needs the folder waits for the listing, asking `waiting` every few
    // milliseconds whether to go on; when it says to stop, that picture counts as known.
    // `beforeListing`, when given, runs on the listing's thread before it lists (a test holds it there).
    void addFolderAside(const QString& folder, std::function<bool()> waiting,
                        std::function<void()> beforeListing = {});
    // How many pictures are known: the folder's and those written; a listing aside counts once handed over.
    qsizetype count() const { return known_.size(); }

    // What is known of a picture's bytes: its size, and the digests of its head and of all of it
    // once they were needed.
    struct Fingerprint {
        qint64 size = -1;
        QByteArray head;
        QByteArray digest;
    };

    // Whether the file's bytes are those of a picture known here; `seen` keeps what was learnt of
    // them, for addWritten(), and `copyOf` the path of the picture they copy. A known picture that
    // cannot be read is passed by.
    bool holdsCopyOf(const QString& path, Fingerprint* seen = nullptr, QString* copyOf = nullptr);
    // A picture the run has written, with what holdsCopyOf() learnt of it; it is read again only
    // when another of its size and head comes along.
    void addWritten(const QString& path, Fingerprint seen);
    void addWritten(const QString& path);
    // The same with the picture's look, so that a near repeat of it is known without reading it.
    void addWritten(const QString& path, Fingerprint seen, const std::optional<PictureLook>& look);

    // A known picture that a new one nearly repeats (PictureLook::nearlyRepeats).
    struct LookAlike {
        QString path;          // empty when the comparison was stopped before it could tell
        bool inFolder = true;  // one of the folder's, never to be replaced; else written by this run
        qint64 pixels = 0;     // its width times its height
    };
    // The known picture that a new one of this look nearly repeats, if any: one of the folder's or
    // one the run wrote, the folder's first, then the nearest. A folder picture is opened only when
    // a new picture with detail enough comes along; then its header first, and only when that tells
    // the new one's aspect is it decoded for its look, on a thread of low priority while the
    // listing's `waiting` is asked as for the listing; what was learnt is kept while the file is
    // unchanged. `self` is the new picture's own path, when it is among the known ones. Stopped
    // while waiting: a look-alike without a path, of the folder, so that the picture is not written.
    std::optional<LookAlike> nearRepeatOf(const PictureLook& look, const QString& self = QString());

private:
    // Tells whether a file is still the one whose bytes were learnt.
    struct Stamp {
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Known {
        Stamp stamp;
        Fingerprint bytes;
    };
    // What was learnt of a known picture's look, while its file keeps the stamp.
    struct Seen {
        Stamp stamp;
        bool written = false;              // by this run, with its look
        bool headerRead = false;
        std::optional<QSize> shown;        // from its header, as shown
        bool looked = false;
        std::optional<PictureLook> look;
    };
    // Work on the looks of the folder's pictures, done aside.
    struct LookWork {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    // Runs `work` on a thread of low priority and waits for it, asking the listing's `waiting` every
    // few milliseconds (at once, without one); false when it said to stop.
    bool lookAside(std::function<void(std::stop_token)> work);
    // A listing on its thread, handed over when finished.
    struct Aside {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        QHash<QString, Stamp> listed;
    };
    static QByteArray digestOfFile(const QString& path, qint64 most = -1);
    static bool listFolder(const QString& folder, const std::function<bool()>& eachFile, QHash<QString, Stamp>& listed);
    static bool stampOf(const QString& path, Stamp& stamp);
    static QString cleaned(const QString& path);

    void know(const QString& path, const Stamp& stamp, Fingerprint bytes);
    void forget(const QString& path);
    // Brings the folder's pictures up to date with the changes made there since the last look.
    void catchUp();
    void refresh(const QString& name, bool rewritten);
    bool list(const std::function<bool()>& eachFile);
    void adopt(const QHash<QString, Stamp>& listed);
    // False when asked to stop before the listing aside was handed over.
    bool awaitListing();

    QString folder_;                  // the watched folder, clean and absolute; empty when none
    FolderChanges changes_;
    QHash<QString, Known> known_;     // by clean path
    QHash<qint64, QStringList> bySize_;
    QSet<QByteArray> written_;        // digests of the pictures written, kept when a file goes
    std::shared_ptr<Aside> aside_;    // the listing on its thread, until handed over
    std::function<bool()> waiting_;
    QHash<QString, Seen> looks_;      // by clean path
    std::function<bool()> lookWaiting_;
    std::jthread looker_;             // stopped and joined before the rest goes
    std::jthread lister_;             // last: stopped and joined before the rest goes
};
