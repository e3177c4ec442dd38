// The digests that find repeated pictures: SHA-256 of a device's bytes, and of the pictures a
// folder already holds, with real files in a temporary folder.
#include "PictureDigests.h"

#include "TempFolder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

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
protected:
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

    bool has(const QByteArray& bytes) const { return digests.contains(sha256(bytes)); }

    TempFolder folder;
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
    EXPECT_EQ(digests.count(), 6);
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
    digests.add(sha256("written by the run"));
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
