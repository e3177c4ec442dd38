#pragma once

#include <QFile>
#include <QString>

#include <cstddef>
#include <vector>

// A download's file while it arrives: hidden in the folder it belongs to, written through a buffer
// of its own, and removed unless it is moved to its name whole.
class PartFile final {
public:
    // `folder` ends with "/".
    explicit PartFile(const QString& folder);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the file; false when it cannot be, with the reason in error().
    bool open();
    bool isOpen() const { return file_.isOpen(); }
    bool append(const char* data, std::size_t size);
    // Writes what is buffered and closes the file; false when the disk refused it.
    bool finish();
    // Removes the file, whatever was written.
    void discard();
    // Moves the finished file to `path`, replacing a file of that name; false when it cannot.
    bool moveTo(const QString& path);

    QString path() const { return file_.fileName(); }
    const QString& error() const { return error_; }

private:
    bool flush();
    bool failed(const QString& what);

    QFile file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool owned_ = false;   // the file is ours to remove
    QString error_;
};
