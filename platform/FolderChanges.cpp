/*
 * Collects the names of changed entries in one folder through a non-blocking inotify descriptor.
 * The constructor opens the watch, and take() drains the queued events into sets of names, so
 * several events for one file become one entry. The descriptor doubles as the state: -1 means no
 * watch, and take() then answers incomplete.
 */
#include "FolderChanges.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Any of these may change which pictures the folder holds or what bytes they have.
constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderChanges::FolderChanges(const QString& folder)
{
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return;
    // IN_ONLYDIR makes this fail for a path that is not a folder; closing then leaves watching()
    // false.
    if (inotify_add_watch(fd_, QFile::encodeName(folder).constData(), kWatched) < 0)
        close();
}

FolderChanges::~FolderChanges()
{
    close();
}

FolderChanges::FolderChanges(FolderChanges&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , lost_(std::exchange(other.lost_, false))
{
}

FolderChanges& FolderChanges::operator=(FolderChanges&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        // The overflow mark moves with the descriptor, so the new owner still reports the loss.
        lost_ = std::exchange(other.lost_, false);
    }
    return *this;
}

void FolderChanges::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

FolderChanges::Taken FolderChanges::take()
{
    Taken taken;
    if (fd_ < 0) {
        taken.complete = false;
        return taken;
    }
    alignas(inotify_event) char buffer[16 * 1024];
    bool gone = false;
    for (;;) {
        const ssize_t read = ::read(fd_, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        // An empty queue ends the loop here: a non-blocking read gives -1 with EAGAIN instead of
        // waiting.
        if (read <= 0)
            break;
        for (ssize_t at = 0; at < read;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.mask & IN_Q_OVERFLOW)
                lost_ = true;
            // The folder itself went away or moved: its view can no longer be kept by names.
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                gone = true;
            if (event.len > 0) {
                const QString name = QFile::decodeName(buffer + at + sizeof(inotify_event));
                taken.names.insert(name);
                if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE))
                    taken.rewritten.insert(name);
            }
            // Records vary in length: event.len counts the name with its padding, and is 0 for
            // events about the folder itself.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
    }
    // Closed only after the queue is drained, so names read before the folder went are still
    // returned.
    if (gone)
        close();
    if (lost_ || gone) {
        taken.complete = false;
        lost_ = false;
    }
    return taken;
}
