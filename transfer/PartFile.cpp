#include "PartFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

// Hidden, and unique to this process and part: ".snapcomber-<pid>-<n>.part".
QString partName()
{
    static std::atomic<unsigned> next{0};
    return QStringLiteral(".snapcomber-%1-%2.part").arg(QCoreApplication::applicationPid()).arg(++next);
}

// Moves `from` to `to` unless `to` exists, in one step where the file system can.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on a name that exists.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace

PartFile::PartFile(const QString& folder)
    : path_(folder + partName())
{
}

PartFile::~PartFile()
{
    discard();
}

bool PartFile::open()
{
    const QByteArray name = QFile::encodeName(path_);
    // O_EXCL: never another's file, whatever its name.
    fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return failed(FileFailure::Step::Create, path_, errno);
    owned_ = true;
    buffer_.resize(kBufferBytes);
    return true;
}

bool PartFile::append(const char* data, std::size_t size) noexcept
{
    if (fd_ < 0)
        return false;
    if (used_ + size > buffer_.size() && !flush())
        return false;
    // A piece as large as the buffer goes to the disk as it is.
    if (size >= buffer_.size())
        return writeAll(data, size);
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return true;
}

bool PartFile::flush() noexcept
{
    const std::size_t buffered = std::exchange(used_, 0);
    return writeAll(buffer_.data(), buffered);
}

bool PartFile::writeAll(const char* data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return failed(FileFailure::Step::Write, path_, errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool PartFile::finish()
{
    if (fd_ < 0 || !flush())
        return false;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0)
        return failed(FileFailure::Step::Write, path_, errno);
    return true;
}

void PartFile::discard() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (owned_)
        ::unlink(QFile::encodeName(path_).constData());
    owned_ = false;
    used_ = 0;
}

PartFile::Move PartFile::moveTo(const QString& path)
{
    // The system would cut the name at a NUL and write a file of another name.
    if (!owned_ || fd_ >= 0 || path.contains(QChar(0))) {
        failed(FileFailure::Step::Rename, QString(path).replace(QChar(0), u'?'), EINVAL);
        return Move::Failed;
    }
    const int code = renameNoReplace(QFile::encodeName(path_), QFile::encodeName(path));
    if (code == EEXIST)
        return Move::NameTaken;
    if (code != 0) {
        failed(FileFailure::Step::Rename, path, code);
        return Move::Failed;
    }
    owned_ = false;
    return Move::Moved;
}

bool PartFile::failed(FileFailure::Step step, const QString& path, int code) noexcept
{
    failure_.step = step;
    failure_.code = code;
    try {
        failure_.path = QFileInfo(path).absoluteFilePath();
        failure_.reason = QString::fromLocal8Bit(std::strerror(code));
    } catch (...) {
    }
    // A part file that cannot be written whole is of no use: it goes at once.
    if (step != FileFailure::Step::Rename)
        discard();
    return false;
}
