#include "PartFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

// Hidden, and unique to this process and part: ".snapcomber-<pid>-<n>.part".
QString partName()
{
    static std::atomic<unsigned> next{0};
    return QStringLiteral(".snapcomber-%1-%2.part").arg(QCoreApplication::applicationPid()).arg(++next);
}

} // namespace

PartFile::PartFile(const QString& folder)
    : file_(folder + partName())
{
}

PartFile::~PartFile()
{
    discard();
}

bool PartFile::open()
{
    // NewOnly: never another's file, whatever its name.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return failed(QStringLiteral("Cannot create file"));
    owned_ = true;
    buffer_.resize(kBufferBytes);
    return true;
}

bool PartFile::append(const char* data, std::size_t size)
{
    if (!file_.isOpen())
        return false;
    if (used_ + size > buffer_.size() && !flush())
        return false;
    if (size >= buffer_.size()) {
        if (file_.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
            return failed(QStringLiteral("Cannot write file"));
        return true;
    }
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return true;
}

bool PartFile::flush()
{
    if (used_ > 0 && file_.write(buffer_.data(), static_cast<qint64>(used_)) != static_cast<qint64>(used_))
        return failed(QStringLiteral("Cannot write file"));
    used_ = 0;
    return true;
}

bool PartFile::finish()
{
    if (!file_.isOpen())
        return false;
    if (!flush())
        return false;
    file_.close();
    if (file_.error() != QFileDevice::NoError)
        return failed(QStringLiteral("Cannot write file"));
    return true;
}

void PartFile::discard()
{
    if (file_.isOpen())
        file_.close();
    if (owned_)
        QFile::remove(file_.fileName());
    owned_ = false;
    used_ = 0;
}

bool PartFile::moveTo(const QString& path)
{
    // The system would cut the name at a NUL and write a file of another name.
    if (!owned_ || file_.isOpen() || path.contains(QChar(0))) {
        error_ = QStringLiteral("Cannot create file \"%1\"").arg(QString(path).replace(QChar(0), u'?'));
        return false;
    }
    // rename() replaces a file of that name at once, as a download into it would.
    if (std::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        error_ = QStringLiteral("Cannot create file \"%1\". %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    owned_ = false;
    return true;
}

bool PartFile::failed(const QString& what)
{
    error_ = QStringLiteral("%1 \"%2\". %3").arg(what, QFileInfo(file_.fileName()).absoluteFilePath(), file_.errorString());
    discard();
    return false;
}
