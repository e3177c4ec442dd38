// A picture's look and near repeats, on real pictures (tests/search/pictures/, their licences in the
// README there) and the copies a test makes of them: the same picture at another size, quality or
// format is a near repeat; colour variants, two photographs of one scene, other pictures and flat or
// nearly blank ones are not; bytes that are no picture have no look.
#include "PictureLook.h"

#include "TempFolder.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTransform>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

// The build has to define the macro as a quoted string, because it is joined to the literal beside
// it at compile time.
const QString kPictures = QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tests/search/pictures/");

// A helper that returns a value can't use ASSERT, so a sample that is missing or empty is reported
// here by name and the empty bytes go on to the caller.
QByteArray picture(const char* name)
{
    const QByteArray bytes = TempFolder::read(kPictures + QString::fromLatin1(name));
    EXPECT_FALSE(bytes.isEmpty()) << name;
    return bytes;
}

// The format must be named, since a buffer has no file name to tell it by. A quality of -1 leaves
// the choice to the format's own default.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

// Taken by value because QBuffer needs a modifiable array that outlives it; the caller's bytes
// stay as they are, and each look starts from a new device at position 0.
std::optional<PictureLook> lookOf(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return PictureLook::of(buffer);
}

// One format for all pictures, 32 bits a pixel without alpha, so that faded() can set any colour
// and no row depends on how its sample was stored.
QImage decoded(const QByteArray& bytes)
{
    return QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
}

// Whole-number division rounds down, so the shape may shift a little: 451 × 300 becomes 225 × 150
// at a half and 112 × 75 at a quarter. A near repeat has to bear that.
QImage scaled(const QImage& image, int divisor)
{
    return image.scaled(image.width() / divisor, image.height() / divisor, Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

// The same picture with only its faintest trace left on white: 2 % of its contrast.
QImage faded(const QImage& image)
{
    // The copy shares its pixels with the original until the first setPixel detaches it, so the
    // caller's image is not faded.
    QImage pale = image;
    for (int y = 0; y < pale.height(); ++y)
        for (int x = 0; x < pale.width(); ++x) {
            const QRgb pixel = pale.pixel(x, y);
            // Division drops the fraction towards zero: 0 gives 250 - 2 = 248, 255 gives 250 + 2 =
            // 252, and 79 to 177 all give 250. Five levels are left, and none can leave the range
            // of a byte.
            const auto fade = [](int value) { return 250 + (value - 128) / 50; };
            pale.setPixel(x, y, qRgb(fade(qRed(pixel)), fade(qGreen(pixel)), fade(qBlue(pixel))));
        }
    return pale;
}

QImage flat(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    return image;
}

// A JPEG's bytes with an Exif orientation saying it is shown turned a quarter clockwise (6).
QByteArray turnedByExif(const QByteArray& jpeg)
{
    // Every piece is built with its length, because the zero bytes inside would otherwise end the
    // string early.
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0*\0\0\0\x08", 8);                   // big-endian TIFF, first directory at 8
    exif += QByteArray("\0\x01", 2);                             // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12);  // Orientation, SHORT, 1, 6
    exif += QByteArray("\0\0\0\0", 4);                           // no next directory
    QByteArray segment("\xFF\xE1", 2);
    // The segment's length counts its own two bytes but not the marker: 6 + 8 + 2 + 12 + 4 = 32
    // bytes of Exif give 34, written high byte first as 00 22.
    const int length = static_cast<int>(exif.size()) + 2;
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += exif;
    // The segment goes in right after the two bytes that start a JPEG, ahead of all its other
    // segments.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

struct PairCase {
    const char* name;
    // Functions rather than bytes, so that a picture is read and encoded when its row runs, and a
    // missing sample fails that row.
    std::function<QByteArray()> first;
    std::function<QByteArray()> second;
    bool repeat;
};

class NearRepeatPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(NearRepeatPair, IsJudgedByItsLook)
{
    const PairCase& row = GetParam();
    const std::optional<PictureLook> first = lookOf(row.first());
    const std::optional<PictureLook> second = lookOf(row.second());
    // Both looks are dereferenced below, so the test has to end here if either is missing.
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // The distance serves only the failure message; the verdict comes from nearlyRepeats.
    const LookDistance distance = DistanceOf(*first, *second);
    EXPECT_EQ(first->nearlyRepeats(*second), row.repeat)
        << distance.bits << " bits, colour " << distance.colour << ", grey " << distance.grey << ", aspect "
        << distance.aspect << ", detail " << first->detail << " and " << second->detail;
    // The verdict must not depend on which picture came first.
    EXPECT_EQ(second->nearlyRepeats(*first), row.repeat);
}

QByteArray chelsea() { return picture("chelsea.jpg"); }
QByteArray coffee() { return picture("coffee.jpg"); }

// In two of the unlike rows the shape gives nothing away: the crop of 540 × 360 keeps coffee's
// 3:2, and the squeezed coffee has chelsea's 451 × 300. The last two rows do pair a picture with
// its own copy, yet expect no repeat, since there is too little in them to judge by.
INSTANTIATE_TEST_SUITE_P(Table, NearRepeatPair, ::testing::Values(
    PairCase{"itself", chelsea, chelsea, true},
    PairCase{"half_the_size", coffee, [] { return encoded(scaled(decoded(coffee()), 2), "jpeg", 85); }, true},
    PairCase{"a_quarter_of_the_size", coffee, [] { return encoded(scaled(decoded(coffee()), 4), "jpeg", 85); }, true},
    PairCase{"half_and_a_quarter", [] { return encoded(scaled(decoded(chelsea()), 2), "jpeg", 85); },
             [] { return encoded(scaled(decoded(chelsea()), 4), "jpeg", 85); }, true},
    PairCase{"jpeg_quality_50", chelsea, [] { return encoded(decoded(chelsea()), "jpeg", 50); }, true},
    PairCase{"jpeg_quality_75", coffee, [] { return encoded(decoded(coffee()), "jpeg", 75); }, true},
    PairCase{"jpeg_quality_95", chelsea, [] { return encoded(decoded(chelsea()), "jpeg", 95); }, true},
    PairCase{"png", coffee, [] { return encoded(decoded(coffee()), "png"); }, true},
    PairCase{"png_at_half_the_size", chelsea, [] { return encoded(scaled(decoded(chelsea()), 2), "png"); }, true},
    PairCase{"turned_by_its_exif_and_turned_copy", [] {
        // Here the pixels lie unturned and only the tag tells of the turn, while the second
        // picture has its pixels turned and no such tag. They match only if the look heeds the
        // tag.
        return turnedByExif(encoded(decoded(coffee()), "jpeg", 90)); },
             [] { return encoded(decoded(coffee()).transformed(QTransform().rotate(90)), "jpeg", 90); }, true},
    PairCase{"colour_variants_of_one_design", [] { return picture("ubuntu-mate-cold.jpg"); },
             [] { return picture("ubuntu-mate-warm.jpg"); }, false},
    PairCase{"two_photographs_of_one_scene", [] { return picture("castle-0.jpg"); },
             [] { return picture("castle-10.jpg"); }, false},
    PairCase{"two_photographs_of_one_scene_at_another_size", [] { return picture("castle-0.jpg"); },
             [] { return encoded(scaled(decoded(picture("castle-10.jpg")), 2), "jpeg", 85); }, false},
    PairCase{"other_pictures", chelsea, coffee, false},
    PairCase{"other_pictures_squeezed_to_one_aspect", chelsea,
             [] { return encoded(decoded(coffee()).scaled(451, 300), "jpeg", 90); }, false},
    PairCase{"a_mirror", chelsea, [] { return encoded(decoded(chelsea()).mirrored(true, false), "jpeg", 92); }, false},
    PairCase{"a_crop", coffee, [] { return encoded(decoded(coffee()).copy(30, 20, 540, 360), "jpeg", 90); }, false},
    PairCase{"flat_and_its_copy", [] { return encoded(flat(QSize(451, 300)), "png"); },
             [] { return encoded(flat(QSize(451, 300)), "jpeg", 75); }, false},
    PairCase{"nearly_blank_and_its_copy", [] { return encoded(faded(decoded(chelsea())), "png"); },
             [] { return encoded(scaled(faded(decoded(chelsea())), 2), "jpeg", 85); }, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PictureLook, TellsTheSizeAsShownAndTheColour)
{
    const std::optional<PictureLook> look = lookOf(chelsea());
    ASSERT_TRUE(look);
    EXPECT_EQ(look->size, QSize(451, 300));
    EXPECT_EQ(look->pixels(), 451 * 300);
    EXPECT_TRUE(look->judged());
    // A cat in a warm light: more red than blue.
    EXPECT_GT(look->colour[0], look->colour[2] + 20);

    const std::optional<PictureLook> turned = lookOf(turnedByExif(coffee()));
    ASSERT_TRUE(turned);
    // Coffee is stored as 600 × 400; the quarter turn swaps the sides.
    EXPECT_EQ(turned->size, QSize(400, 600));
    QByteArray turnedBytes = turnedByExif(coffee());
    QBuffer buffer(&turnedBytes);
    buffer.open(QIODevice::ReadOnly);
    // The size read alone has to heed the orientation too, and agree with the full look.
    EXPECT_EQ(PictureLook::sizeOf(buffer), QSize(400, 600));

    const std::optional<PictureLook> blank = lookOf(encoded(flat(QSize(64, 48)), "png"));
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->judged());
    // A look that can't be judged repeats nothing, not even itself.
    EXPECT_FALSE(blank->nearlyRepeats(*blank));
    // The channels are in the order red, green, blue, and the values are those flat() fills in.
    EXPECT_NEAR(blank->colour[0], 90, 1);
    EXPECT_NEAR(blank->colour[1], 120, 1);
    EXPECT_NEAR(blank->colour[2], 150, 1);
}

TEST(PictureLook, OfTransparentPartsCountsThemAsWhite)
{
    // Qt's transparent is black with no opacity, so a look that ignored alpha would give 0 here
    // instead of 255. PNG is used because it keeps the alpha.
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const std::optional<PictureLook> look = lookOf(encoded(image, "png"));
    ASSERT_TRUE(look);
    for (const float channel : look->colour)
        EXPECT_NEAR(channel, 255, 0.5);
}

TEST(PictureLook, OfAFileIsThatOfItsBytes)
{
    TempFolder folder;
    QFile file(folder.file(QStringLiteral("coffee.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(coffee());
    // Closing writes out what is still buffered, before the file is read again by its path.
    file.close();
    const std::optional<PictureLook> fromFile = PictureLook::ofFile(file.fileName());
    const std::optional<PictureLook> fromBytes = lookOf(coffee());
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromBytes);
    // Compared exactly, without a tolerance: the same bytes must give the same look by either way
    // in.
    EXPECT_EQ(fromFile->hash, fromBytes->hash);
    EXPECT_EQ(fromFile->grey, fromBytes->grey);
    EXPECT_FALSE(PictureLook::ofFile(folder.file(QStringLiteral("missing.jpg"))));
}

struct NoPictureCase {
    const char* name;
    std::function<QByteArray()> bytes;
};

class NoPicture : public ::testing::TestWithParam<NoPictureCase> {};

TEST_P(NoPicture, HasNoLook)
{
    QByteArray bytes = GetParam().bytes();
    // lookOf works on a copy, so the size is then asked of the same untouched bytes.
    EXPECT_FALSE(lookOf(bytes));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_FALSE(PictureLook::sizeOf(buffer));
}

// The cut PNG keeps 20 bytes: 8 of signature, 8 of chunk length and type, and 4 of width, so the
// height is missing. The BMP is a whole picture, refused for its format alone.
INSTANTIATE_TEST_SUITE_P(Table, NoPicture, ::testing::Values(
    NoPictureCase{"nothing", [] { return QByteArray(); }},
    NoPictureCase{"an_html_page", [] { return QByteArray("<!DOCTYPE html><html><body>Not found</body></html>"); }},
    NoPictureCase{"a_jpeg_signature_and_no_more", [] { return QByteArray("\xFF\xD8\xFF\xE0", 4); }},
    NoPictureCase{"a_png_signature_and_noise", []() -> QByteArray { return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(500, 'x'); }},
    NoPictureCase{"a_png_cut_inside_its_header", [] { return encoded(decoded(chelsea()), "png").left(20); }},
    NoPictureCase{"a_picture_of_another_format", [] { return encoded(decoded(chelsea()), "bmp"); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PictureLook, OfADeviceThatCannotBeReadIsNone)
{
    // The bytes are a real picture, so only the device never having been opened can be the reason
    // for no look.
    QByteArray bytes = chelsea();
    QBuffer closed(&bytes);
    EXPECT_FALSE(PictureLook::of(closed));
}

} // namespace
