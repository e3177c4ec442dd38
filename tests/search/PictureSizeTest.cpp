// A picture's width and height read from its header: real pictures, headers cut short, bytes that
// are no picture of ours, sizes declared far beyond the bytes that follow; and a size against the
// minimum the user wishes.
#include "PictureSize.h"
#include "PictureWishes.h"

#include "TempFolder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

const QString kSamples = QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tryout/img/");

QByteArray saved(const char* format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray sample(const char* name)
{
    return TempFolder::read(kSamples + QString::fromLatin1(name));
}

// The smallest whole GIF: one white pixel. Qt writes no GIF, so the other GIFs are the try-out's.
QByteArray onePixelGif()
{
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
}

std::uint32_t crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian32(crc32(type + data));
}

// A PNG whose header declares the size and whose compressed pixels end after their first two bytes.
QByteArray pngWithoutPixels(std::uint32_t width, std::uint32_t height)
{
    const QByteArray header = bigEndian32(width) + bigEndian32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray("\x78\x9c", 2));
}

// A JPEG of Qt's with its frame header declaring the size, cut where its compressed pixels begin.
QByteArray jpegWithoutPixels(quint16 width, quint16 height)
{
    QByteArray bytes = saved("JPEG", 16, 16);
    const qsizetype frame = bytes.indexOf("\xFF\xC0");
    qToBigEndian(height, bytes.data() + frame + 5);
    qToBigEndian(width, bytes.data() + frame + 7);
    const qsizetype scan = bytes.indexOf("\xFF\xDA");
    return bytes.left(scan + 2 + qFromBigEndian<quint16>(bytes.constData() + scan + 2));
}

// The one-pixel GIF with its screen and its image declaring the size; its one pixel's data is all there is.
QByteArray gifWithoutPixels(quint16 width, quint16 height)
{
    QByteArray bytes = onePixelGif();
    qToLittleEndian(width, bytes.data() + 6);
    qToLittleEndian(height, bytes.data() + 8);
    const qsizetype image = bytes.indexOf(',');
    qToLittleEndian(width, bytes.data() + image + 5);
    qToLittleEndian(height, bytes.data() + image + 7);
    return bytes;
}

// Two one-pixel frames on a screen of 3 × 2: the picture is the screen.
QByteArray twoFrameGif()
{
    const QByteArray control("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8);
    const QByteArray image("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    const QByteArray frame = control + image + QByteArray("\x02\x02\x44\x01\x00", 5);
    return QByteArray("GIF89a\x03\x00\x02\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00", 19) + frame + frame + ';';
}

struct SizeCase {
    const char* name;
    QByteArray (*bytes)();
    std::optional<QSize> size;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class PictureSizeOf : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PictureSizeOf, ComesFromTheHeaderAlone)
{
    QByteArray bytes = GetParam().bytes();
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(PictureSize(buffer), GetParam().size);
    EXPECT_EQ(buffer.pos(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PictureSizeOf, ::testing::Values(
    SizeCase{"png", [] { return saved("PNG", 320, 200); }, QSize(320, 200)},
    SizeCase{"jpeg", [] { return saved("JPEG", 641, 479); }, QSize(641, 479)},
    SizeCase{"jpeg_one_pixel_wide", [] { return saved("JPEG", 1, 1000); }, QSize(1, 1000)},
    SizeCase{"gif_one_pixel", [] { return onePixelGif(); }, QSize(1, 1)},
    SizeCase{"gif_of_the_try_out", [] { return sample("night.gif"); }, QSize(320, 240)},
    SizeCase{"gif_of_frames_smaller_than_its_screen", [] { return twoFrameGif(); }, QSize(3, 2)},
    SizeCase{"sixteen_bit_png_of_the_try_out", [] { return sample("fog.png"); }, QSize(300, 200)},
    // Cut before the header has told the size.
    SizeCase{"png_cut_inside_its_header", [] { return saved("PNG", 320, 200).left(20); }, std::nullopt},
    SizeCase{"jpeg_cut_before_its_frame_header",
             [] { const QByteArray b = saved("JPEG", 64, 64); return b.left(b.indexOf("\xFF\xC0")); }, std::nullopt},
    SizeCase{"gif_cut_inside_its_screen", [] { return onePixelGif().left(8); }, std::nullopt},
    SizeCase{"signature_only", [] { return QByteArray("\x89PNG\r\n\x1a\n", 8); }, std::nullopt},
    // No picture of ours.
    SizeCase{"empty", [] { return QByteArray(); }, std::nullopt},
    SizeCase{"html_page", [] { return QByteArray("<!doctype html><html><body>Not found</body></html>"); }, std::nullopt},
    SizeCase{"bmp_tells_a_size_but_is_none_of_ours", [] { return saved("BMP", 32, 32); }, std::nullopt},
    SizeCase{"png_declaring_no_pixels", [] { return pngWithoutPixels(0, 0); }, std::nullopt},
    // Sizes no decoder would allocate, and no pixels behind them: only a header read tells them.
    SizeCase{"png_of_sixty_thousand_by_forty_thousand", [] { return pngWithoutPixels(60000, 40000); }, QSize(60000, 40000)},
    SizeCase{"jpeg_of_the_largest_frame", [] { return jpegWithoutPixels(65500, 65500); }, QSize(65500, 65500)},
    SizeCase{"gif_of_the_largest_screen", [] { return gifWithoutPixels(65535, 65535); }, QSize(65535, 65535)}),
    [](const auto& row) { return std::string(row.param.name); });

struct MinimumCase {
    const char* name;
    PictureWishes wishes;
    QSize pixels;
    bool admitted;
};

void PrintTo(const MinimumCase& c, std::ostream* out) { *out << c.name; }

class MinimumSize : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(MinimumSize, AdmitsPicturesAtLeastAsLargeEachWay)
{
    EXPECT_EQ(GetParam().wishes.admits(GetParam().pixels), GetParam().admitted);
}

INSTANTIATE_TEST_SUITE_P(Table, MinimumSize, ::testing::Values(
    MinimumCase{"no_minimum", {}, QSize(1, 1), true},
    MinimumCase{"exactly_the_minimum", {LicenceChoice::Any, 800, 600}, QSize(800, 600), true},
    MinimumCase{"one_pixel_too_narrow", {LicenceChoice::Any, 800, 600}, QSize(799, 4000), false},
    MinimumCase{"one_pixel_too_low", {LicenceChoice::Any, 800, 600}, QSize(4000, 599), false},
    MinimumCase{"width_only", {LicenceChoice::Any, 800, 0}, QSize(800, 1), true},
    MinimumCase{"height_only", {LicenceChoice::Any, 0, 600}, QSize(1, 599), false}),
    [](const auto& row) { return std::string(row.param.name); });

// A file's own bytes decide, not its name; reading leaves the file where it was.
TEST(PictureSizeOfAFile, IsReadFromItsBytesWhateverItsName)
{
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("photo.gif"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("prefix");
    file.write(saved("PNG", 99, 77));
    file.close();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(6));
    EXPECT_EQ(PictureSize(file), QSize(99, 77));
    EXPECT_EQ(file.pos(), 6);
    ASSERT_TRUE(file.seek(0));
    EXPECT_EQ(PictureSize(file), std::nullopt);
}

TEST(PictureSizeOfAFile, NotOpenForReadingTellsNothing)
{
    QByteArray bytes = saved("PNG", 8, 8);
    QBuffer buffer(&bytes);
    EXPECT_EQ(PictureSize(buffer), std::nullopt);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    EXPECT_EQ(PictureSize(buffer), std::nullopt);
}

} // namespace
