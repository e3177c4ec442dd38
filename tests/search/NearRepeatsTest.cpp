// The known picture a new one nearly repeats: the folder's own pictures and those the run wrote,
// with real pictures (tests/search/pictures/) and their copies as real files in a temporary folder.
#include "PictureDigests.h"
#include "PictureLook.h"

#include "TempFolder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

const QString kPictures = QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tests/search/pictures/");

QByteArray picture(const QString& name)
{
    return TempFolder::read(kPictures + name);
}

QImage decoded(const QString& name)
{
    return QImage::fromData(picture(name)).convertToFormat(QImage::Format_RGB32);
}

QImage scaled(const QImage& image, int divisor)
{
    return image.scaled(image.width() / divisor, image.height() / divisor, Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void save(const QString& path, const QImage& image, int quality = -1)
{
    QImageWriter writer(path);
    writer.setQuality(quality);
    ASSERT_TRUE(writer.write(image)) << path.toStdString();
}

PictureLook lookOf(const QString& path)
{
    const std::optional<PictureLook> look = PictureLook::ofFile(path);
    EXPECT_TRUE(look) << path.toStdString();
    return look.value_or(PictureLook());
}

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

// A folder of the user's: a cat and a cup of coffee (both 3:2), a wallpaper in one of its colours
// (3:2 too), a photograph of a castle (4:3).
class FolderLooks : public ::testing::Test {
public:
    void SetUp() override
    {
        for (const QString& name : {QStringLiteral("chelsea.jpg"), QStringLiteral("coffee.jpg"),
                                    QStringLiteral("ubuntu-mate-cold.jpg"), QStringLiteral("castle-0.jpg")})
            write(folder.file(name), picture(name));
    }

    // The look of a new picture, written outside the folder.
    PictureLook newPicture(const QString& name, const std::function<void(const QString&)>& make)
    {
        const QString path = elsewhere.file(name);
        make(path);
        return lookOf(path);
    }

    TempFolder folder;
    TempFolder elsewhere;
    PictureDigests digests;
};

struct NewCase {
    const char* name;
    std::function<void(const QString& path)> make;
    const char* repeats;   // the folder picture it nearly repeats; none when empty
    qint64 pixels;
};

class NewPicture : public FolderLooks, public ::testing::WithParamInterface<NewCase> {};

TEST_P(NewPicture, NearlyRepeatsWhatItLooksLike)
{
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));
    const std::optional<PictureDigests::LookAlike> found = digests.nearRepeatOf(newPicture(QStringLiteral("new"), GetParam().make));
    if (QByteArray(GetParam().repeats).isEmpty()) {
        EXPECT_FALSE(found) << found->path.toStdString();
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, folder.file(QString::fromLatin1(GetParam().repeats)));
    EXPECT_TRUE(found->inFolder);
    EXPECT_EQ(found->pixels, GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(Table, NewPicture, ::testing::Values(
    NewCase{"the_cat_at_half_its_size", [](const QString& path) {
        save(path + QStringLiteral(".jpg"), scaled(decoded(QStringLiteral("chelsea.jpg")), 2), 85);
        QFile::rename(path + QStringLiteral(".jpg"), path); }, "chelsea.jpg", 451 * 300},
    NewCase{"the_coffee_as_png", [](const QString& path) {
        save(path + QStringLiteral(".png"), decoded(QStringLiteral("coffee.jpg")));
        QFile::rename(path + QStringLiteral(".png"), path); }, "coffee.jpg", 600 * 400},
    NewCase{"the_coffee_itself", [](const QString& path) { write(path, picture(QStringLiteral("coffee.jpg"))); },
            "coffee.jpg", 600 * 400},
    NewCase{"the_wallpaper_in_another_colour", [](const QString& path) {
        write(path, picture(QStringLiteral("ubuntu-mate-warm.jpg"))); }, "", 0},
    NewCase{"another_photograph_of_the_castle", [](const QString& path) {
        write(path, picture(QStringLiteral("castle-10.jpg"))); }, "", 0},
    NewCase{"a_flat_picture", [](const QString& path) {
        QImage flat(450, 300, QImage::Format_RGB32);
        flat.fill(QColor(147, 111, 86));
        save(path + QStringLiteral(".png"), flat);
        QFile::rename(path + QStringLiteral(".png"), path); }, "", 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FolderLooks, TheFoldersPictureComesBeforeOneTheRunWrote)
{
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));
    const QString written = folder.file(QStringLiteral("1-chelsea.png"));
    save(written, scaled(decoded(QStringLiteral("chelsea.jpg")), 2));
    digests.addWritten(written, PictureDigests::Fingerprint(), lookOf(written));

    const PictureLook quarter = newPicture(QStringLiteral("quarter.jpg"), [](const QString& path) {
        save(path, scaled(decoded(QStringLiteral("chelsea.jpg")), 4), 85);
    });
    std::optional<PictureDigests::LookAlike> found = digests.nearRepeatOf(quarter);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, folder.file(QStringLiteral("chelsea.jpg")));
    EXPECT_TRUE(found->inFolder);

    // Without the folder's cat, the one the run wrote: it may be replaced by a larger one.
    ASSERT_TRUE(QFile::remove(folder.file(QStringLiteral("chelsea.jpg"))));
    found = digests.nearRepeatOf(quarter);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, written);
    EXPECT_FALSE(found->inFolder);
    EXPECT_EQ(found->pixels, 225 * 150);

    // A picture is no near repeat of itself.
    EXPECT_FALSE(digests.nearRepeatOf(lookOf(written), written));
}

TEST_F(FolderLooks, OfPicturesWrittenOutsideTheFolderAreKnownToo)
{
    PictureDigests none;
    const QString written = elsewhere.file(QStringLiteral("1-coffee.jpg"));
    write(written, picture(QStringLiteral("coffee.jpg")));
    none.addWritten(written, PictureDigests::Fingerprint(), lookOf(written));
    const PictureLook half = newPicture(QStringLiteral("half.jpg"), [](const QString& path) {
        save(path, scaled(decoded(QStringLiteral("coffee.jpg")), 2), 85);
    });
    const std::optional<PictureDigests::LookAlike> found = none.nearRepeatOf(half);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, written);
    EXPECT_FALSE(found->inFolder);
    EXPECT_EQ(found->pixels, 600 * 400);
}

// Only a folder picture of the new one's aspect is decoded, and what was learnt of it is kept: a
// large photograph of another aspect is read only as far as its header, and a second comparison
// reads nothing of the folder at all.
TEST_F(FolderLooks, ArePicturesOfItsAspectReadOnceAndOthersOnlyInTheirHeader)
{
    const QString large = folder.file(QStringLiteral("castle-large.png"));
    const QImage castle = decoded(QStringLiteral("castle-0.jpg"));
    save(large, castle.scaled(castle.width() * 3, castle.height() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // The cat, the coffee and the wallpaper whole, and a buffer's worth of each of the five headers.
    const qint64 threeToTwo = QFile(folder.file(QStringLiteral("chelsea.jpg"))).size()
        + QFile(folder.file(QStringLiteral("coffee.jpg"))).size()
        + QFile(folder.file(QStringLiteral("ubuntu-mate-cold.jpg"))).size() + 5 * 20000;
    ASSERT_GT(QFile(large).size(), 2 * threeToTwo);
    ASSERT_TRUE(digests.addFolder(folder.path(), [] { return true; }));

    const PictureLook half = newPicture(QStringLiteral("half.jpg"), [](const QString& path) {
        save(path, scaled(decoded(QStringLiteral("coffee.jpg")), 2), 85);
    });
    qint64 before = bytesRead();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(digests.nearRepeatOf(half));
    EXPECT_LT(bytesRead() - before, threeToTwo);

    before = bytesRead();
    ASSERT_TRUE(digests.nearRepeatOf(half));
    EXPECT_LT(bytesRead() - before, 4096);

    // The cat's file now holds the coffee: learnt again, and it is the coffee's look that counts.
    write(folder.file(QStringLiteral("chelsea.jpg")), picture(QStringLiteral("coffee.jpg")));
    const PictureLook cat = newPicture(QStringLiteral("cat.jpg"), [](const QString& path) {
        save(path, scaled(decoded(QStringLiteral("chelsea.jpg")), 2), 85);
    });
    EXPECT_FALSE(digests.nearRepeatOf(cat));
}

TEST_F(FolderLooks, AreLearntOnTheListingsSideWhenTheFolderIsListedAside)
{
    int asked = 0;
    digests.addFolderAside(folder.path(), [&asked] { ++asked; return true; });
    const PictureLook half = newPicture(QStringLiteral("half.jpg"), [](const QString& path) {
        save(path, scaled(decoded(QStringLiteral("chelsea.jpg")), 2), 85);
    });
    const std::optional<PictureDigests::LookAlike> found = digests.nearRepeatOf(half);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, folder.file(QStringLiteral("chelsea.jpg")));
    EXPECT_TRUE(found->inFolder);
}

} // namespace
