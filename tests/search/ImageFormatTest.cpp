// What a downloaded body is, told from its first bytes, and the formats an image request asks for.
#include "ImageFormat.h"

#include "TestPrinting.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes as written, NULs included.
template <std::size_t N>
QByteArray B(const char (&bytes)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps just the written bytes. Building from the
    // bare pointer would stop at the first NUL instead: an AVIF row, which starts with
    // "\x00\x00\x00\x20", would come out empty.
    return QByteArray(bytes, N - 1);
}

// Typed as optionals so that the tables can mix them with NotKept and compare them directly with
// what FormatOfKind returns.
constexpr std::optional<ImageFormat> Jpg = ImageFormat::Jpg;
constexpr std::optional<ImageFormat> Gif = ImageFormat::Gif;
constexpr std::optional<ImageFormat> Png = ImageFormat::Png;
// Expected both for kinds that are recognised but have no ImageFormat, such as WebP, AVIF and
// HTML, and for bytes that are not recognised.
constexpr std::optional<ImageFormat> NotKept = std::nullopt;

// Kind and format are expected separately, because a body can have a named kind and still no
// format.
struct SniffCase {
    const char* name;
    QByteArray bytes;
    const char* kind;   // NameOfKind; empty for Unknown
    std::optional<ImageFormat> format;
};

// The table's suite runs as "Table/BodyKinds", so the plain TESTs below can use the name BodyKinds
// without clashing with this fixture.
class BodyKinds : public ::testing::TestWithParam<SniffCase> {};

TEST_P(BodyKinds, AreToldFromTheFirstBytes)
{
    const BodyKind kind = KindOfBody(GetParam().bytes);
    EXPECT_EQ(NameOfKind(kind), QString::fromLatin1(GetParam().kind));
    EXPECT_EQ(FormatOfKind(kind), GetParam().format);
}

// Literals are split where a hex escape is followed by a letter that is itself a hex digit: "\x20"
// "ftyp" in one piece would read the f as part of the number. The ftyp box's first four bytes are
// its size. 0x1C is 28: 16 bytes of header and three brands, so avif counts. 0x14 is 20: only mif1
// fits, and avif lies outside. With kSniffedBytes - 7 blanks, "<html>\n" ends exactly at the
// limit; with kSniffedBytes - 5 only "<html" fits, which is not enough without the character after
// the name.
INSTANTIATE_TEST_SUITE_P(Table, BodyKinds, ::testing::Values(
    SniffCase{"jpeg_jfif", B("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01"), "JPEG", Jpg},
    SniffCase{"jpeg_exif", B("\xFF\xD8\xFF\xE1\x2F\xFE" "Exif\x00\x00"), "JPEG", Jpg},
    SniffCase{"gif87a", B("GIF87a\x01\x00\x01\x00"), "GIF", Gif},
    SniffCase{"gif89a", B("GIF89a\x01\x00\x01\x00\x80\x00\x00"), "GIF", Gif},
    SniffCase{"png", B("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"), "PNG", Png},
    SniffCase{"webp_lossy", B("RIFF\x24\x00\x00\x00WEBPVP8 \x18\x00\x00\x00"), "WebP", NotKept},
    SniffCase{"webp_lossless", B("RIFF\x1A\x00\x00\x00WEBPVP8L\x0D\x00\x00\x00"), "WebP", NotKept},
    SniffCase{"avif", B("\x00\x00\x00\x20" "ftypavif\x00\x00\x00\x00" "avifmif1miafMA1B"), "AVIF", NotKept},
    SniffCase{"avif_sequence", B("\x00\x00\x00\x1C" "ftypavis\x00\x00\x00\x00" "avismsf1iso8"), "AVIF", NotKept},
    SniffCase{"avif_as_a_compatible_brand", B("\x00\x00\x00\x1C" "ftypmif1\x00\x00\x00\x00" "mif1avifmiaf"), "AVIF",
              NotKept},
    SniffCase{"avif_brand_past_the_box_is_not_its", B("\x00\x00\x00\x14" "ftypmif1\x00\x00\x00\x00" "mif1avif"), "",
              NotKept},
    SniffCase{"heic", B("\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00" "mif1heic"), "", NotKept},
    SniffCase{"mp4", B("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isomiso2"), "", NotKept},
    SniffCase{"doctype", B("<!DOCTYPE html>\n<html><head>"), "HTML", NotKept},
    SniffCase{"doctype_lower", B("<!doctype html><title>429</title>"), "HTML", NotKept},
    SniffCase{"bom_and_blanks_first", B("\xEF\xBB\xBF\r\n \t<html lang=\"ru\">"), "HTML", NotKept},
    SniffCase{"html_upper", B("<HTML>\r\n<HEAD>"), "HTML", NotKept},
    SniffCase{"head_first", B("<head><meta charset=utf-8>"), "HTML", NotKept},
    SniffCase{"body_first", B("<body>Access denied</body>"), "HTML", NotKept},
    SniffCase{"title_first", B("<title>403 Forbidden</title>"), "HTML", NotKept},
    SniffCase{"comment_first", B("<!-- cdn edge 7 -->\n<p>"), "HTML", NotKept},
    SniffCase{"paragraph", B("<p>Hotlinking is not allowed</p>"), "HTML", NotKept},
    SniffCase{"blanks_within_the_sniffed_bytes", QByteArray(kSniffedBytes - 7, ' ') + "<html>\n", "HTML", NotKept},
    SniffCase{"blanks_past_the_sniffed_bytes", QByteArray(kSniffedBytes - 5, ' ') + "<html>\n", "", NotKept},
    SniffCase{"tag_name_goes_on", B("<htmlx>"), "", NotKept},
    SniffCase{"cut_after_the_tag_name", B("<html"), "", NotKept},
    SniffCase{"xml", B("<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "", NotKept},
    SniffCase{"svg", B("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "", NotKept},
    SniffCase{"json_error", B("{\"error\":\"rate limited\"}"), "", NotKept},
    SniffCase{"plain_text", B("Too Many Requests"), "", NotKept},
    SniffCase{"jpeg_cut_short", B("\xFF\xD8"), "", NotKept},
    SniffCase{"gif_cut_short", B("GIF8"), "", NotKept},
    SniffCase{"png_cut_short", B("\x89PNG\r\n\x1A"), "", NotKept},
    SniffCase{"riff_of_a_sound", B("RIFF\x24\x00\x00\x00WAVEfmt "), "", NotKept},
    SniffCase{"riff_cut_short", B("RIFF\x24\x00\x00\x00WEB"), "", NotKept},
    SniffCase{"ftyp_cut_short", B("\x00\x00\x00\x20" "ftypav"), "", NotKept},
    SniffCase{"empty", QByteArray(), "", NotKept}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BodyKinds, OfThePicturesOfTheTryOutFolderAreTheirEndings)
{
    const QDir folder(QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tryout/img"));
    const QStringList names = folder.entryList(QDir::Files);
    // A missing or empty folder would otherwise let the loop pass without checking anything.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The head of the file is enough, and read returns less when the file is shorter.
        EXPECT_EQ(FormatOfKind(KindOfBody(file.read(512))), FormatFromEnding(name)) << name.toStdString();
    }
}

// Checks the detection against a real encoder's output, not only the handwritten headers of the
// table.
TEST(BodyKinds, OfAWebPWrittenByTheImagePluginIsWebP)
{
    // WebP support in Qt comes from a separate plugin, so its absence skips the test instead of
    // failing it.
    if (!QImageWriter::supportedImageFormats().contains("webp"))
        GTEST_SKIP() << "no WebP image plugin";
    QImage picture(16, 9, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    // The buffer writes into bytes through the pointer, so bytes has to be declared first and
    // outlive it.
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "webp"));
    EXPECT_EQ(KindOfBody(bytes), BodyKind::WebP);
    // Twelve bytes are the shortest sufficient head: "RIFF", four bytes of size, "WEBP". The row
    // riff_cut_short has eleven and stays unknown.
    EXPECT_EQ(KindOfBody(bytes.left(12)), BodyKind::WebP);
}

// The accept value is compared whole, so order, weights and separators all count.
struct AcceptCase {
    const char* name;
    QList<ImageFormat> wanted;
    QByteArray accept;
};

class ImageAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(ImageAccepts, NameTheWantedFormatsThenAnythingAtHalf)
{
    const QByteArray accept = ImageAccept(GetParam().wanted);
    EXPECT_EQ(accept, GetParam().accept);
    EXPECT_FALSE(accept.contains("webp"));
    EXPECT_FALSE(accept.contains("avif"));
}

// The order is fixed as JPEG, PNG, GIF whatever the list's order, and the weight goes by place,
// not by format: the first has none, the next 0.9, the third 0.8. So GIF gets 0.8 after two
// others, 0.9 after one, and no weight alone. Duplicates collapse, and an empty list leaves only
// the wildcard.
INSTANTIATE_TEST_SUITE_P(Table, ImageAccepts, ::testing::Values(
    AcceptCase{"all_three", {ImageFormat::Jpg, ImageFormat::Gif, ImageFormat::Png},
               "image/jpeg,image/png;q=0.9,image/gif;q=0.8,*/*;q=0.5"},
    AcceptCase{"order_of_the_list_does_not_matter", {ImageFormat::Gif, ImageFormat::Png, ImageFormat::Jpg},
               "image/jpeg,image/png;q=0.9,image/gif;q=0.8,*/*;q=0.5"},
    AcceptCase{"jpg_and_png", {ImageFormat::Jpg, ImageFormat::Png}, "image/jpeg,image/png;q=0.9,*/*;q=0.5"},
    AcceptCase{"jpg_and_gif", {ImageFormat::Jpg, ImageFormat::Gif}, "image/jpeg,image/gif;q=0.9,*/*;q=0.5"},
    AcceptCase{"png_and_gif", {ImageFormat::Gif, ImageFormat::Png}, "image/png,image/gif;q=0.9,*/*;q=0.5"},
    AcceptCase{"jpg_only", {ImageFormat::Jpg}, "image/jpeg,*/*;q=0.5"},
    AcceptCase{"png_only", {ImageFormat::Png}, "image/png,*/*;q=0.5"},
    AcceptCase{"gif_only", {ImageFormat::Gif}, "image/gif,*/*;q=0.5"},
    AcceptCase{"twice_named_once", {ImageFormat::Png, ImageFormat::Png}, "image/png,*/*;q=0.5"},
    AcceptCase{"none", {}, "*/*;q=0.5"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
