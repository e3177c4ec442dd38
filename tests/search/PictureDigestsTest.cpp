// The digests that find repeated pictures: SHA-256 of a device's bytes, and of the pictures a
// folder already holds, with real files in a temporary folder.
#include "PictureDigests.h"

#include "TempFolder.h"
#include "TestPrinting.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <semaphore>

namespace {

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Bytes that differ block to block, so that a block read twice or skipped changes the digest.
QByteArray counting(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 65536) % 251);
    return bytes;
}

TEST(PictureDigest, IsTheSha256OfTheBytesFromTheDevicesPosition)
{
    QByteArray abc("abc");
    QBuffer small(&abc);
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    EXPECT_EQ(PictureDigests::digestOf(small).toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A few blocks and a part of one.
    QByteArray large = counting(3 * 65536 + 12345);
    QBuffer buffer(&large);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(PictureDigests::digestOf(buffer), sha256(large));
    ASSERT_TRUE(buffer.seek(100));
    EXPECT_EQ(PictureDigests::digestOf(buffer), sha256(large.mid(100)));

    QByteArray empty;
    QBuffer nothing(&empty);
    ASSERT_TRUE(nothing.open(QIODevice::ReadOnly));
    EXPECT_EQ(PictureDigests::digestOf(nothing), sha256(QByteArray()));
}

TEST(PictureDigest, OfADeviceThatCannotBeReadIsEmpty)
{
    QByteArray bytes("abc");
    QBuffer closed(&bytes);
    EXPECT_TRUE(PictureDigests::digestOf(closed).isEmpty());
    QFile missing(QStringLiteral("/nonexistent/picture.jpg"));
    EXPECT_TRUE(PictureDigests::digestOf(missing).isEmpty());
}

// A folder as a run finds it: pictures under every ending and case, other files, a part file of
// a run, a hidden picture, a sub-folder.
class FolderDigests : public ::testing::Test {
public:
    void SetUp() override
    {
        for (const auto& [name, bytes] : files)
            write(folder.file(name), bytes);
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        write(folder.file(QStringLiteral("sub/deeper.jpg")), "deeper");
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Whether a new picture of these bytes, outside the folder, is a copy of a known one.
    bool has(const QByteArray& bytes)
    {
        const QString path = candidates.file(QStringLiteral("candidate%1.jpg").arg(++candidateCount));
        write(path, bytes);
        return digests.holdsCopyOf(path);
    }

    TempFolder folder;
    TempFolder candidates;
    int candidateCount = 0;
    PictureDigests digests;
    const std::vector<std::pair<QString, QByteArray>> files{
        {QStringLiteral("1-a.jpg"), "a"},
        {QStringLiteral("2-b.JPEG"), "b"},
        {QStringLiteral("3-c.Gif"), counting(200000)},
        {QStringLiteral("4-d.PNG"), "d"},
        {QStringLiteral("5-same.png"), "d"},
        {QStringLiteral(".cover.jpg"), "hidden"},
        {QStringLiteral("notes.txt"), "text"},
        {QStringLiteral("photo.jpg.bak"), "backup"},
        {QStringLiteral("sources.tsv"), "file\tlink\n"},
        {QStringLiteral(".snapcomber-4242-1.part"), "part"},
        {QStringLiteral("empty.jpg"), ""},
    };
};

TEST_F(FolderDigests, HoldTheFoldersOwnPicturesOnly)
{
    int asked = 0;
    EXPECT_TRUE(digests.addFolder(folder.path(), [&asked] { ++asked; return true; }));
    EXPECT_EQ(asked, 7);
    for (const QByteArray& picture : {QByteArray("a"), QByteArray("b"), counting(200000), QByteArray("d"),
                                     QByteArray("hidden"), QByteArray()})
        EXPECT_TRUE(has(picture)) << picture.left(10).constData();
    for (const QByteArray& other : {QByteArray("text"), QByteArray("backup"), QByteArray("file\tlink\n"),
                                   QByteArray("part"), QByteArray("deeper")})
        EXPECT_FALSE(has(other)) << other.constData();
    EXPECT_EQ(digests.count(), 7);
}

TEST_F(FolderDigests, StopWhenAskedBetweenFiles)
{
    int asked = 0;
    EXPECT_FALSE(digests.addFolder(folder.path(), [&asked] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(digests.count(), 2);

    PictureDigests none;
    EXPECT_FALSE(none.addFolder(folder.path(), [] { return false; }));
    EXPECT_EQ(none.count(), 0);
}

TEST_F(FolderDigests, AddToWhatTheRunWrote)
{
    TempFolder elsewhere;
    write(elsewhere.file(QStringLiteral("new.jpg")), "written by the run");
    digests.addWritten(elsewhere.file(QStringLiteral("new.jpg")));
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));
    EXPECT_TRUE(has("written by the run"));
    EXPECT_TRUE(has("a"));
    EXPECT_FALSE(has("never seen"));
}

TEST(FolderDigestsOfNoFolder, AreNone)
{
    PictureDigests digests;
    EXPECT_TRUE(digests.addFolder(QStringLiteral("/nonexistent/folder"), [] { return true; }));
    EXPECT_EQ(digests.count(), 0);
    TempFolder elsewhere;
    FolderDigests::write(elsewhere.file(QStringLiteral("new.jpg")), "a");
    EXPECT_FALSE(digests.holdsCopyOf(elsewhere.file(QStringLiteral("new.jpg"))));
}

} // namespace

namespace {

// A new picture is compared by its size first: the pictures the run wrote are read again only when
// another of their size comes along, and one of the same size but other bytes is no copy.
TEST_F(FolderDigests, CopiesAreFoundBySizeThenBytes)
{
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));
    TempFolder elsewhere;
    const auto file = [&elsewhere](const QString& name, const QByteArray& bytes) {
        write(elsewhere.file(name), bytes);
        return elsewhere.file(name);
    };
    EXPECT_TRUE(digests.holdsCopyOf(file(QStringLiteral("copy-of-c.gif"), counting(200000))));
    EXPECT_FALSE(digests.holdsCopyOf(file(QStringLiteral("same-size.gif"), counting(199999) + "!")));
    EXPECT_FALSE(digests.holdsCopyOf(file(QStringLiteral("new.jpg"), "written by the run")));

    digests.addWritten(elsewhere.file(QStringLiteral("new.jpg")));
    EXPECT_TRUE(digests.holdsCopyOf(file(QStringLiteral("again.jpg"), "written by the run")));
    EXPECT_FALSE(digests.holdsCopyOf(file(QStringLiteral("other.jpg"), "written by the sun")));
    EXPECT_FALSE(digests.holdsCopyOf(elsewhere.file(QStringLiteral("missing.jpg"))));
}

} // namespace

namespace {

// Rows print by their name.
using ::PrintTo;

// The names of a folder's files opened since the last look, as the system reports them.
class OpenedFiles final {
public:
    explicit OpenedFiles(const QString& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN), 0);
    }
    ~OpenedFiles() { ::close(fd_); }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    QStringList take()
    {
        QSet<QString> names;
        alignas(inotify_event) char buffer[8192];
        ssize_t read = 0;
        while ((read = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < read;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.len > 0)
                    names.insert(QFile::decodeName(buffer + at + sizeof event));
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
        QStringList sorted(names.begin(), names.end());
        sorted.sort();
        return sorted;
    }

private:
    int fd_;
};

// The bytes this process has read so far, from any file.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

// Reading the system's own reports and counters costs a few hundred bytes now and then.
constexpr qint64 kSlack = 4096;

TEST_F(FolderDigests, ListingOpensNoPictureAndAPictureOfAnotherSizeIsNeverRead)
{
    OpenedFiles opened(folder.path());
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));
    EXPECT_EQ(opened.take(), QStringList());

    const qint64 before = bytesRead();
    ASSERT_GE(before, 0);
    EXPECT_FALSE(has(counting(300000)));
    EXPECT_FALSE(has("22 bytes of no picture"));
    EXPECT_LT(bytesRead() - before, kSlack) << "neither the new pictures nor the folder's were read";
    EXPECT_EQ(opened.take(), QStringList());
}

struct ReadCase {
    const char* name;
    qsizetype differsAt;   // the one byte in which the new picture differs from the folder's
    qint64 bytesRead;      // the new picture's and the folder picture's together
};

class SameSize : public FolderDigests, public ::testing::WithParamInterface<ReadCase> {};

// A folder picture of the new one's size is read only as far as the comparison needs, and what was
// learnt of it is not read again.
TEST_P(SameSize, IsReadOnlyAsFarAsItsBytesDiffer)
{
    constexpr qsizetype size = 1024 * 1024;
    write(folder.file(QStringLiteral("big.jpg")), counting(size));
    OpenedFiles opened(folder.path());
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));

    QByteArray other = counting(size);
    other[GetParam().differsAt] = static_cast<char>(other[GetParam().differsAt] ^ 0x55);
    qint64 before = bytesRead();
    EXPECT_FALSE(has(other));
    const qint64 read = bytesRead() - before;
    EXPECT_GE(read, GetParam().bytesRead);
    EXPECT_LT(read, GetParam().bytesRead + kSlack);
    EXPECT_EQ(opened.take(), QStringList{QStringLiteral("big.jpg")});

    // The same again: only the new picture is read.
    before = bytesRead();
    EXPECT_FALSE(has(other));
    EXPECT_LT(bytesRead() - before, GetParam().bytesRead / 2 + kSlack);
    EXPECT_EQ(opened.take(), QStringList());

    EXPECT_TRUE(has(counting(size)));
}

INSTANTIATE_TEST_SUITE_P(Table, SameSize, ::testing::Values(
    ReadCase{"first_byte", 0, 2 * 65536},
    ReadCase{"last_byte_of_the_head", 65535, 2 * 65536},
    ReadCase{"first_byte_after_the_head", 65536, 2 * (65536 + 1024 * 1024)},
    ReadCase{"last_byte", 1024 * 1024 - 1, 2 * (65536 + 1024 * 1024)}),
    [](const auto& row) { return std::string(row.param.name); });

// A folder of many pictures, five of each size, two of them with the repeat's first 64 KB: only
// the five of its size are opened.
TEST(ManyFolderPictures, HoldTheRepeatAndOnlyThoseOfItsSizeAreOpened)
{
    TempFolder folder;
    constexpr int pictures = 400;
    constexpr int sizes = 80;
    const auto bytesOf = [](int i) {
        QByteArray bytes = counting(70000 + (i % sizes) * 10);
        // Pictures 3 and 83 share picture 163's head and differ from it near the end.
        const int mark = i == 3 || i == 83 ? 163 : i;
        bytes[0] = static_cast<char>(mark % 256);
        bytes[1] = static_cast<char>(mark / 256);
        if (i == 3 || i == 83)
            bytes[bytes.size() - 1] = static_cast<char>(i);
        return bytes;
    };
    QStringList sameSize;
    for (int i = 0; i < pictures; ++i) {
        const QString name = QStringLiteral("photo%1.jpg").arg(i, 3, 10, QChar(u'0'));
        FolderDigests::write(folder.file(name), bytesOf(i));
        if (i % sizes == 163 % sizes)
            sameSize << name;
    }
    PictureDigests digests;
    OpenedFiles opened(folder.path());
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));
    EXPECT_EQ(digests.count(), pictures);

    TempFolder elsewhere;
    FolderDigests::write(elsewhere.file(QStringLiteral("new.jpg")), bytesOf(163));
    EXPECT_TRUE(digests.holdsCopyOf(elsewhere.file(QStringLiteral("new.jpg"))));
    const QStringList openedNames = opened.take();
    EXPECT_FALSE(openedNames.isEmpty());
    for (const QString& name : openedNames)
        EXPECT_TRUE(sameSize.contains(name)) << name.toStdString();

    QByteArray unlike = bytesOf(163);
    unlike[2] = 'x';
    FolderDigests::write(elsewhere.file(QStringLiteral("unlike.jpg")), unlike);
    EXPECT_FALSE(digests.holdsCopyOf(elsewhere.file(QStringLiteral("unlike.jpg"))));
}

// --- A folder that changes after Start -----------------------------------------------------------

QByteArray theCopy() { return counting(100000); }

struct ChangeCase {
    const char* name;
    QByteArray atStart;   // x.jpg's bytes when the run starts; none when empty
    std::function<void(const QString& folder, const QString& outside)> change;
    bool before;          // a copy before the change
    bool after;
};

class ChangedFolder : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedFolder, CountsByItsBytesAtTheComparison)
{
    const ChangeCase& row = GetParam();
    TempFolder folder;
    TempFolder outside;
    FolderDigests::write(folder.file(QStringLiteral("mine.png")), "one of the user's pictures");
    if (!row.atStart.isEmpty())
        FolderDigests::write(folder.file(QStringLiteral("x.jpg")), row.atStart);
    PictureDigests digests;
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));

    TempFolder elsewhere;
    FolderDigests::write(elsewhere.file(QStringLiteral("new.jpg")), theCopy());
    EXPECT_EQ(digests.holdsCopyOf(elsewhere.file(QStringLiteral("new.jpg"))), row.before);
    row.change(folder.path(), outside.path());
    EXPECT_EQ(digests.holdsCopyOf(elsewhere.file(QStringLiteral("new.jpg"))), row.after);
}

QByteArray otherBytesOfItsSize()
{
    QByteArray bytes = theCopy();
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Table, ChangedFolder, ::testing::Values(
    ChangeCase{"rewritten_with_the_copy", "small", [](const QString& f, const QString&) {
        FolderDigests::write(f + QStringLiteral("/x.jpg"), theCopy()); }, false, true},
    ChangeCase{"replaced_by_a_copy_renamed_over_it", "small", [](const QString& f, const QString&) {
        FolderDigests::write(f + QStringLiteral("/x.tmp"), theCopy());
        ASSERT_EQ(::rename(QFile::encodeName(f + QStringLiteral("/x.tmp")).constData(),
                           QFile::encodeName(f + QStringLiteral("/x.jpg")).constData()), 0); }, false, true},
    ChangeCase{"copy_made_after_start", {}, [](const QString& f, const QString&) {
        FolderDigests::write(f + QStringLiteral("/y.png"), theCopy()); }, false, true},
    ChangeCase{"copy_removed", theCopy(), [](const QString& f, const QString&) {
        ASSERT_TRUE(QFile::remove(f + QStringLiteral("/x.jpg"))); }, true, false},
    ChangeCase{"copy_moved_out", theCopy(), [](const QString& f, const QString& o) {
        ASSERT_TRUE(QFile::rename(f + QStringLiteral("/x.jpg"), o + QStringLiteral("/x.jpg"))); }, true, false},
    ChangeCase{"copy_renamed_to_no_picture", theCopy(), [](const QString& f, const QString&) {
        ASSERT_TRUE(QFile::rename(f + QStringLiteral("/x.jpg"), f + QStringLiteral("/x.txt"))); }, true, false},
    ChangeCase{"copy_rewritten_with_other_bytes_of_its_size", theCopy(), [](const QString& f, const QString&) {
        FolderDigests::write(f + QStringLiteral("/x.jpg"), otherBytesOfItsSize()); }, true, false},
    ChangeCase{"copy_rewritten_with_a_smaller_picture", theCopy(), [](const QString& f, const QString&) {
        FolderDigests::write(f + QStringLiteral("/x.jpg"), "small"); }, true, false},
    ChangeCase{"folder_removed_and_made_again_with_the_copy", "small", [](const QString& f, const QString&) {
        ASSERT_TRUE(QDir(f).removeRecursively());
        ASSERT_TRUE(QDir().mkdir(f));
        FolderDigests::write(f + QStringLiteral("/z.gif"), theCopy()); }, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

// --- The folder listed aside ---------------------------------------------------------------------

struct AsideCase {
    const char* name;
    bool goOn;       // what the first ask while the comparison waits answers
    bool copy;       // the new picture is a copy of one in the folder
    bool verdict;
};

class ListedAside : public ::testing::TestWithParam<AsideCase> {};

// The listing opens no picture; a comparison that comes before it has ended waits for it, asking
// whether to go on, and a stop counts the picture as known, so that it is not written.
TEST_P(ListedAside, IsWaitedForByTheFirstComparison)
{
    const AsideCase& row = GetParam();
    TempFolder folder;
    for (int i = 0; i < 5; ++i)
        FolderDigests::write(folder.file(QStringLiteral("mine%1.jpg").arg(i)), counting(1000 + i));
    std::binary_semaphore release(0);
    OpenedFiles opened(folder.path());
    int asked = 0;
    bool released = false;
    {
        PictureDigests digests;
        digests.addFolderAside(folder.path(), [&] {
            ++asked;
            if (!released) {
                released = true;
                release.release();
            }
            return row.goOn;
        }, [&release] { release.acquire(); });
        TempFolder elsewhere;
        QByteArray bytes = counting(1003);
        if (!row.copy)
            bytes[0] = 'x';
        FolderDigests::write(elsewhere.file(QStringLiteral("new.jpg")), bytes);
        EXPECT_EQ(digests.holdsCopyOf(elsewhere.file(QStringLiteral("new.jpg"))), row.verdict);
        EXPECT_GE(asked, 1);
        if (row.goOn) {
            EXPECT_EQ(digests.count(), 5);
        }
    }
    if (!released)
        release.release();
    const QStringList openedNames = opened.take();
    EXPECT_TRUE(openedNames.isEmpty() || openedNames == QStringList{QStringLiteral("mine3.jpg")})
        << openedNames.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, ListedAside, ::testing::Values(
    AsideCase{"waited_for_a_copy", true, true, true},
    AsideCase{"waited_for_another_picture", true, false, false},
    AsideCase{"stopped_while_waiting", false, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
