#pragma once

#include <QString>

#include <cstddef>
#include <vector>

// What went wrong with a local file: which step, on which path, and the system's reason.
struct FileFailure {
    enum class Step { None, Create, Write, Rename };
    Step step = Step::None;
    QString path;
    int code = 0;   // errno
    QString reason; // the system's words for it
};

// A download's file while it arrives: hidden in the folder it belongs to, written through a buffer
// of its own, and removed unless it is moved to its name whole. Nothing here throws.
class PartFile final {
public:
    // `folder` ends with "/".
    explicit PartFile(const QString& folder);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Creates the file; false when it cannot be, with the reason in failure().
    bool open();
    bool isOpen() const { return fd_ >= 0; }
    bool append(const char* data, std::size_t size) noexcept;
    // Writes what is buffered and closes the file; false when the disk refused it.
    bool finish();
    // Removes the file, whatever was written.
    void discard() noexcept;

    enum class Move { Moved, NameTaken, Failed };
    // Moves the finished file to `path`, never over a file of that name: NameTaken then, and the
    // part file stays for another name. Failed: it cannot be moved, with the reason in failure().
    Move moveTo(const QString& path);

    const QString& path() const { return path_; }
    const FileFailure& failure() const { return failure_; }

private:
    bool flush() noexcept;
    bool writeAll(const char* data, std::size_t size) noexcept;
    bool failed(FileFailure::Step step, const QString& path, int code) noexcept;

    QString path_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool owned_ = false;   // the file is ours to remove
    FileFailure failure_;
};
