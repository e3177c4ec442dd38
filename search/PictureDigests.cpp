/*
 * Keeps an index of known pictures by path and by size, and compares a new picture with it at the
 * least cost in reading. The folder is listed either at once or on a thread, whose result
 * awaitListing() adopts on the caller's thread. Both comparisons, holdsCopyOf() and
 * nearRepeatOf(), first wait for that listing, then call catchUp() to take in later changes, and
 * only then search. Digests and looks are learnt when a comparison needs them and kept beside the
 * file's stamp. The threads work on shared state blocks and copies, not on the index, so the maps
 * need no lock.
 */
#include "PictureDigests.h"

#include "ImageFormat.h"
#include "PictureLook.h"
#include "Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// A picture of a few megabytes takes a few dozen reads; its head is the first of them.
constexpr qsizetype kBlockBytes = 64 * 1024;

bool isPartFile(const QString& name)
{
    return name.startsWith(u".snapcomber-") && name.endsWith(u".part");
}

bool isPictureName(const QString& name)
{
    return !isPartFile(name) && FormatFromEnding(name).has_value();
}

qint64 nanoseconds(const timespec& time)
{
    // Widened to 64 bits before the product; 1 s and 500'000'000 ns give 1'500'000'000.
    return static_cast<qint64>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The listing is done long before a downloaded picture needs it: on a busy machine the processor
// and the disk go first to the window's thread and its first page, the listing taking what is left.
void yieldToTheRun()
{
    // On Linux a nice value belongs to a thread, so passing the thread's id slows this one alone
    // and leaves the rest of the process as it was. The results are not checked: if a call fails,
    // the work merely runs at its former priority.
    const auto thread = static_cast<id_t>(::gettid());
    ::setpriority(PRIO_PROCESS, thread, 10);
    constexpr int whoThread = 1;          // IOPRIO_WHO_PROCESS: one thread here
    constexpr int bestEffort = 2 << 13;   // IOPRIO_CLASS_BE, shifted by IOPRIO_CLASS_SHIFT
    ::syscall(SYS_ioprio_set, whoThread, static_cast<int>(thread), bestEffort | 7);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

QByteArray PictureDigests::digestOf(QIODevice& device)
{
    return digestOf(device, -1);
}

// An empty result means that reading failed; a device that ends before `most` bytes still gives
// the digest of what it held.
QByteArray PictureDigests::digestOf(QIODevice& device, qint64 most)
{
    if (!device.isReadable())
        return QByteArray();
    Sha256 hash;
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    qint64 taken = 0;
    while (most < 0 || taken < most) {
        // With `most` at 100'000 the first read asks for 65'536 bytes and the next for the
        // remaining 34'464. A read may return less than asked, so the count goes by `read`.
        const qint64 wanted = most < 0 ? kBlockBytes : std::min<qint64>(kBlockBytes, most - taken);
        const qint64 read = device.read(block.data(), wanted);
        // What was hashed so far is dropped, so that a broken read does not pass for a shorter
        // file.
        if (read < 0)
            return QByteArray();
        if (read == 0)
            break;
        hash.add(block.constData(), static_cast<std::size_t>(read));
        taken += read;
    }
    return hash.result();
}

// Each call opens the file anew and so hashes from its first byte. Callers take the empty result
// as "not known".
QByteArray PictureDigests::digestOfFile(const QString& path, qint64 most)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? digestOf(file, most) : QByteArray();
}

bool PictureDigests::stampOf(const QString& path, Stamp& stamp)
{
    struct stat status {};
    // stat() follows links, so a link to a regular file gets the stamp of its target, while
    // folders and devices are refused.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    stamp = {status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim), status.st_ino, status.st_dev};
    return true;
}

QString PictureDigests::cleaned(const QString& path)
{
    // Makes the path absolute and tidies it as text, without resolving links. Paths must take this
    // form before they are compared with the keys of known_, which are built from folder_ and a
    // name.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool PictureDigests::addFolder(const QString& folder, const std::function<bool()>& eachFile)
{
    folder_ = cleaned(folder);
    // Watched before it is listed, so that no change after the listing goes untold.
    changes_ = FolderChanges(folder_);
    return list(eachFile);
}

// One pass over the folder's entries, each picture's size from its inode: no file is opened.
bool PictureDigests::listFolder(const QString& folder, const std::function<bool()>& eachFile,
                                QHash<QString, Stamp>& listed)
{
    const std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder).constData()));
    // A folder that cannot be opened gives an empty listing, not a stop: false is kept for
    // `eachFile` ending the pass.
    if (!dir)
        return true;
    while (const dirent* entry = readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isPictureName(name))
            continue;
        if (!eachFile())
            return false;
        struct stat status {};
        // Looked up relative to the open folder, links followed. An entry that went away since
        // readdir() named it is left out.
        if (fstatat(dirfd(dir.get()), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode))
            continue;
        listed.insert(folder + u'/' + name, {status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
                                              status.st_ino, status.st_dev});
    }
    return true;
}

bool PictureDigests::list(const std::function<bool()>& eachFile)
{
    QHash<QString, Stamp> listed;
    const bool whole = listFolder(folder_, eachFile, listed);
    adopt(listed);
    return whole;
}

// The folder's pictures become those listed; pictures known from the folder that are no longer
// there are forgotten.
void PictureDigests::adopt(const QHash<QString, Stamp>& listed)
{
    const QString inFolder = folder_ + u'/';
    QStringList gone;
    for (auto known = known_.cbegin(); known != known_.cend(); ++known) {
        // Only direct children are the listing's to judge: with the folder /a/pics, /a/pics/x.jpg
        // is dropped when not listed, but /a/pics/sub/y.jpg has a further slash and stays. The
        // paths are gathered first because forget() erases from the map being walked here.
        if (known.key().startsWith(inFolder) && !known.key().mid(inFolder.size()).contains(u'/')
            && !listed.contains(known.key()))
            gone << known.key();
    }
    for (const QString& path : gone)
        forget(path);
    // A file's times have a grain of milliseconds: bytes rewritten within it leave the same stamp,
    // so what was learnt before a listing is not trusted after it.
    for (auto entry = listed.cbegin(); entry != listed.cend(); ++entry)
        know(entry.key(), entry.value(), Fingerprint());
}

void PictureDigests::addFolderAside(const QString& folder, std::function<bool()> waiting,
                                    std::function<void()> beforeListing)
{
    folder_ = cleaned(folder);
    changes_ = FolderChanges(folder_);
    // Kept apart from waiting_, which is cleared when the listing is handed over, because
    // lookAside() goes on asking it for the rest of the run.
    lookWaiting_ = waiting;
    waiting_ = std::move(waiting);
    aside_ = std::make_shared<Aside>();
    // The thread owns a share of the state and a copy of the folder's path and touches no member,
    // so the index stays with the caller until awaitListing() adopts the result.
    lister_ = std::jthread([aside = aside_, folder = folder_, atStart = std::move(beforeListing)](std::stop_token stop) {
        yieldToTheRun();
        if (atStart)
            atStart();
        QHash<QString, Stamp> listed;
        listFolder(folder, [&stop] { return !stop.stop_requested(); }, listed);
        const std::lock_guard lock(aside->mutex);
        aside->listed = std::move(listed);
        aside->finished = true;
        aside->done.notify_all();
    });
}

bool PictureDigests::awaitListing()
{
    // This share keeps the mutex and the condition alive after aside_ is reset below. Once aside_
    // is gone, later calls return at once.
    const std::shared_ptr<Aside> aside = aside_;
    if (!aside)
        return true;
    for (;;) {
        std::unique_lock lock(aside->mutex);
        // A short wait between asks: the window answers within a few milliseconds meanwhile.
        if (aside->done.wait_for(lock, std::chrono::milliseconds(4), [&aside] { return aside->finished; })) {
            const QHash<QString, Stamp> listed = std::move(aside->listed);
            lock.unlock();
            aside_.reset();
            waiting_ = nullptr;
            adopt(listed);
            return true;
        }
        // Released before asking, so that the lister can hand over its result while `waiting_`
        // runs. When the answer is no, aside_ stays, and a later call waits again.
        lock.unlock();
        if (waiting_ && !waiting_())
            return false;
    }
}

void PictureDigests::know(const QString& path, const Stamp& stamp, Fingerprint bytes)
{
    // The old entry goes first, since its size may differ; otherwise the path would stay in the
    // old size's list or stand twice in the new one.
    forget(path);
    bytes.size = stamp.size;
    known_.insert(path, {stamp, bytes});
    bySize_[stamp.size].append(path);
}

void PictureDigests::forget(const QString& path)
{
    const auto known = known_.find(path);
    if (known == known_.end())
        return;
    // The size noted in the stamp leads to the one list holding the path, so known_ and bySize_
    // must change together. The digests in written_ and the entry in looks_ are left; the latter
    // is checked against the stamp before use.
    const auto sameSize = bySize_.find(known->stamp.size);
    if (sameSize != bySize_.end()) {
        sameSize->removeOne(path);
        if (sameSize->isEmpty())
            bySize_.erase(sameSize);
    }
    known_.erase(known);
}

void PictureDigests::catchUp()
{
    if (folder_.isEmpty())
        return;
    const FolderChanges::Taken changes = changes_.take();
    // The watch, if lost, is renewed before the listing, so that a change made during the listing
    // is still told by the next take().
    if (!changes.complete) {
        // Without the system's word on each change, only a fresh listing tells what is there.
        if (!changes_.watching())
            changes_ = FolderChanges(folder_);
        list([] { return true; });
        return;
    }
    for (const QString& name : changes.names)
        refresh(name, changes.rewritten.contains(name));
}

void PictureDigests::refresh(const QString& name, bool rewritten)
{
    if (!isPictureName(name))
        return;
    const QString path = folder_ + u'/' + name;
    Stamp stamp;
    if (!stampOf(path, stamp)) {
        forget(path);
        return;
    }
    const auto known = known_.constFind(path);
    // A rewrite may leave the stamp equal, so the watch's word alone is enough to drop the
    // digests. Otherwise an unchanged stamp keeps them, and nothing is read again.
    if (rewritten || known == known_.cend() || !(known->stamp == stamp))
        know(path, stamp, Fingerprint());
}

bool PictureDigests::holdsCopyOf(const QString& path, Fingerprint* seen, QString* copyOf)
{
    Fingerprint candidate;
    candidate.size = QFileInfo(path).size();
    if (!awaitListing()) {
        // Stopped before the folder was known: the picture is not written.
        if (seen)
            *seen = candidate;
        return true;
    }
    catchUp();
    const QString self = cleaned(path);
    bool copy = false;
    // A copy of the list: reading a known picture may find it changed and move it to another size.
    const QStringList sameSize = bySize_.value(candidate.size);
    for (const QString& knownPath : sameSize) {
        if (knownPath == self)
            continue;
        // The new file's head is read once, at the first known picture of its size; with none of
        // that size the file is not opened at all. If it cannot be read, the search ends without a
        // copy.
        if (candidate.head.isEmpty()) {
            candidate.head = digestOfFile(path, kBlockBytes);
            if (candidate.head.isEmpty())
                break;
        }
        const auto known = known_.find(knownPath);
        if (known == known_.end())
            continue;
        // Stored in the index, so the next picture of this size finds it ready. A known file that
        // cannot be read leaves an empty digest, which differs from the candidate's and so passes
        // it by.
        if (known->bytes.head.isEmpty())
            known->bytes.head = digestOfFile(knownPath, kBlockBytes);
        if (known->bytes.head != candidate.head)
            continue;
        // Reached only when size and head agree. Of two known pictures as large as the new one,
        // one with another head costs at most 64 KB, and only the other is read whole.
        if (candidate.digest.isEmpty()) {
            candidate.digest = digestOfFile(path);
            if (candidate.digest.isEmpty())
                break;
        }
        if (known->bytes.digest.isEmpty())
            known->bytes.digest = digestOfFile(knownPath);
        if (known->bytes.digest == candidate.digest) {
            copy = true;
            if (copyOf)
                *copyOf = knownPath;
            break;
        }
    }
    if (seen)
        *seen = candidate;
    return copy || (!candidate.digest.isEmpty() && written_.contains(candidate.digest));
}

void PictureDigests::addWritten(const QString& path)
{
    addWritten(path, Fingerprint());
}

void PictureDigests::addWritten(const QString& path, Fingerprint seen)
{
    Stamp stamp;
    if (!stampOf(path, stamp))
        return;
    // What was learnt of the bytes belongs to them only while the file keeps their size.
    if (seen.size != stamp.size)
        seen = Fingerprint();
    if (!seen.digest.isEmpty())
        written_.insert(seen.digest);
    know(cleaned(path), stamp, seen);
}

void PictureDigests::addWritten(const QString& path, Fingerprint seen, const std::optional<PictureLook>& look)
{
    addWritten(path, std::move(seen));
    const QString clean = cleaned(path);
    const auto known = known_.constFind(clean);
    if (known == known_.cend())
        return;
    // The entry carries the stamp just noted, so nearRepeatOf() accepts it without opening the
    // file. Marked as looked even when `look` is empty, so that a picture without a look is not
    // decoded again.
    Seen& learnt = looks_[clean];
    learnt = Seen();
    learnt.stamp = known->stamp;
    learnt.written = true;
    learnt.headerRead = true;
    learnt.looked = true;
    learnt.look = look;
    if (look)
        learnt.shown = look->size;
}

bool PictureDigests::lookAside(std::function<void(std::stop_token)> work)
{
    // With no `waiting` to ask, the work runs on the caller's thread with a token that never asks
    // it to stop.
    if (!lookWaiting_) {
        work(std::stop_token());
        return true;
    }
    const auto state = std::make_shared<LookWork>();
    looker_ = std::jthread([state, work = std::move(work)](std::stop_token stop) {
        yieldToTheRun();
        work(stop);
        const std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    for (;;) {
        std::unique_lock lock(state->mutex);
        // A short wait between asks: the window answers within a few milliseconds meanwhile.
        if (state->done.wait_for(lock, std::chrono::milliseconds(4), [&state] { return state->finished; })) {
            lock.unlock();
            looker_.join();
            return true;
        }
        lock.unlock();
        // Returns without joining, so `work` may outlive this call and must own or share all it
        // touches; the callers pass copies and shared vectors for that reason. The thread is
        // joined when looker_ is next assigned or destroyed.
        if (!lookWaiting_()) {
            looker_.request_stop();
            return false;
        }
    }
}

std::optional<PictureDigests::LookAlike> PictureDigests::nearRepeatOf(const PictureLook& look, const QString& self)
{
    if (!look.judged())
        return std::nullopt;
    const LookAlike stopped{QString(), true, 0};
    if (!awaitListing())
        return stopped;
    catchUp();
    const QString own = self.isEmpty() ? QString() : cleaned(self);

    // What was learnt of a file that has changed since is learnt again.
    QStringList unread;
    for (auto known = known_.cbegin(); known != known_.cend(); ++known) {
        if (known.key() == own)
            continue;
        Seen& learnt = looks_[known.key()];
        // A new entry has a default stamp and so is always reset here. For a picture the run
        // wrote, a changed file also clears `written`, and from then on it counts as one of the
        // folder's.
        if (!(learnt.stamp == known->stamp)) {
            learnt = Seen();
            learnt.stamp = known->stamp;
        }
        if (!learnt.headerRead)
            unread << known.key();
    }
    if (!unread.isEmpty()) {
        const auto shown = std::make_shared<std::vector<std::optional<QSize>>>(unread.size());
        if (!lookAside([unread, shown](std::stop_token stop) {
                for (qsizetype i = 0; i < unread.size() && !stop.stop_requested(); ++i) {
                    QFile file(unread[i]);
                    if (file.open(QIODevice::ReadOnly))
                        (*shown)[i] = PictureLook::sizeOf(file);
                }
            }))
            return stopped;
        // Noted only after the whole pass has finished; a stopped pass leaves the headers marked
        // unread for next time. A file that could not be opened is marked too, with no size, and
        // is not tried again until its stamp changes.
        for (qsizetype i = 0; i < unread.size(); ++i) {
            Seen& learnt = looks_[unread[i]];
            learnt.headerRead = true;
            learnt.shown = (*shown)[i];
        }
    }

    QStringList candidates;
    for (auto known = known_.cbegin(); known != known_.cend(); ++known) {
        const Seen& learnt = looks_.value(known.key());
        // Decoding is the costly step, so it is left to pictures not yet looked at whose header
        // gives an aspect close enough to the new one's. One without a size in its header never
        // gets this far.
        if (known.key() != own && !learnt.looked && learnt.shown
            && AspectDistance(*learnt.shown, look.size) <= NearRepeat::kMostAspect)
            candidates << known.key();
    }
    if (!candidates.isEmpty()) {
        const auto looked = std::make_shared<std::vector<std::optional<PictureLook>>>(candidates.size());
        if (!lookAside([candidates, looked](std::stop_token stop) {
                for (qsizetype i = 0; i < candidates.size() && !stop.stop_requested(); ++i)
                    (*looked)[i] = PictureLook::ofFile(candidates[i]);
            }))
            return stopped;
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            Seen& learnt = looks_[candidates[i]];
            learnt.looked = true;
            learnt.look = (*looked)[i];
        }
    }

    std::optional<LookAlike> found;
    int foundBits = 0;
    for (auto known = known_.cbegin(); known != known_.cend(); ++known) {
        const Seen& learnt = looks_.value(known.key());
        if (known.key() == own || !learnt.look || !look.nearlyRepeats(*learnt.look))
            continue;
        const int bits = DistanceOf(look, *learnt.look).bits;
        const bool inFolder = !learnt.written;
        // A folder picture beats a written one at any distance; within the same kind the fewer
        // bits win. If a written one at 2 bits comes first, a folder one at 6 replaces it, then a
        // folder one at 4 replaces that, and a written one at 1 no longer does. On a tie the first
        // met stays.
        if (!found || (inFolder && !found->inFolder) || (inFolder == found->inFolder && bits < foundBits)) {
            found = LookAlike{known.key(), inFolder, learnt.look->pixels()};
            foundBits = bits;
        }
    }
    return found;
}
