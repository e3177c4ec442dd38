#pragma once

#include <QSet>
#include <QString>

// The entries of one folder that were made, written, moved or removed since they were last taken,
// as the system reports them: a caller that keeps a view of the folder refreshes only those
// names. Move-only; the watch ends with the object.
class FolderChanges final {
public:
    FolderChanges() = default;
    // Watches the folder itself, not its sub-folders.
    explicit FolderChanges(const QString& folder);
    ~FolderChanges();
    FolderChanges(FolderChanges&& other) noexcept;
    FolderChanges& operator=(FolderChanges&& other) noexcept;
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    struct Taken {
        QSet<QString> names;      // file names within the folder
        QSet<QString> rewritten;  // those among them whose bytes were written: a file's times may not tell
        bool complete = true;     // false: some changes went untold, so the whole folder may differ
    };
    // What changed since the last call, or since the watch began. Without a watch (none could be
    // made, or the folder itself went) every call is incomplete.
    Taken take();
    // Whether the system reports the folder's changes: false when no watch could be made or the
    // folder itself was removed or moved.
    bool watching() const { return fd_ >= 0; }

private:
    void close();

    int fd_ = -1;
    bool lost_ = false;   // the system dropped some of its reports since the last take()
};
