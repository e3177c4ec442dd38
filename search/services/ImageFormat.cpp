/*
 * Works out picture formats from three kinds of evidence: a path's ending, a Content-Type, and the
 * first bytes of a body. KindOfBody tells more kinds apart than a run can keep, and FormatOfKind
 * then narrows the result to the three formats or none. ImageAccept goes the other way and turns
 * wanted formats into a request header. The functions hold no state, and unrecognised input gives
 * an empty optional or Unknown rather than an error.
 */
#include "ImageFormat.h"

#include <algorithm>

// The ending must be the very last text: "photo.JPEG" gives Jpg, but "photo.jpg?w=200" gives none,
// so a query has to be cut off beforehand.
std::optional<ImageFormat> FormatFromEnding(QStringView path)
{
    static const struct {
        const char16_t* ending;
        ImageFormat format;
    } endings[] = {{u".jpg", ImageFormat::Jpg}, {u".jpeg", ImageFormat::Jpg},
                   {u".gif", ImageFormat::Gif}, {u".png", ImageFormat::Png}};
    for (const auto& e : endings) {
        if (path.endsWith(QStringView(e.ending), Qt::CaseInsensitive))
            return e.format;
    }
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromContentType(const QByteArray& contentType)
{
    // Parameters are cut before trimming, so "Image/JPEG ; q=1" is compared as "image/jpeg".
    const qsizetype parameters = contentType.indexOf(';');
    const QByteArray type = (parameters < 0 ? contentType : contentType.left(parameters)).trimmed().toLower();
    if (type == "image/jpeg")
        return ImageFormat::Jpg;
    if (type == "image/gif")
        return ImageFormat::Gif;
    if (type == "image/png")
        return ImageFormat::Png;
    return std::nullopt;
}

QString EndingOf(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpg:
        return QStringLiteral(".jpg");
    case ImageFormat::Gif:
        return QStringLiteral(".gif");
    // Png leaves the switch for the last return, which also gives the function a value on every
    // path.
    case ImageFormat::Png:
        break;
    }
    return QStringLiteral(".png");
}

namespace {

// Only the body's bytes are lowered, so the prefix must already be in lower case; only ASCII
// letters are folded.
bool startsWithIgnoringCase(QByteArrayView bytes, QByteArrayView prefix)
{
    if (bytes.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char c = bytes[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool isHtmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// A page's first tag, as browsers sniff one: one of these names followed by a blank or ">".
bool startsAsHtml(QByteArrayView bytes)
{
    // The mark comes off before the blanks, since it can only stand at the very start.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    while (!bytes.isEmpty() && isHtmlBlank(bytes.front()))
        bytes = bytes.sliced(1);
    static const char* const tags[] = {"<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div",
                                       "<font", "<table", "<a", "<style", "<title", "<b", "<body", "<br", "<p",
                                       "<!--"};
    for (const char* tag : tags) {
        const QByteArrayView name(tag);
        // The size must exceed the name's, because the byte after the name is read next. That byte
        // keeps "<b" from matching "<bx>" and lets "<body>" match only its own entry.
        if (startsWithIgnoringCase(bytes, name) && bytes.size() > name.size()
            && (isHtmlBlank(bytes[name.size()]) || bytes[name.size()] == '>'))
            return true;
    }
    return false;
}

bool isAvifBrand(QByteArrayView brand)
{
    return brand == "avif" || brand == "avis";
}

// An ISO media file whose first box names an AVIF brand, as its major brand or a compatible one.
bool startsAsAvif(QByteArrayView bytes)
{
    // Twelve bytes cover the box size, the "ftyp" type and the major brand, so the slices below
    // stay in range.
    if (bytes.size() < 12 || bytes.sliced(4, 4) != "ftyp")
        return false;
    if (isAvifBrand(bytes.sliced(8, 4)))
        return true;
    // Through unsigned char, since a negative char would be sign-extended and spoil the other
    // bytes of the sum.
    const auto byte = [bytes](qsizetype i) { return static_cast<quint32>(static_cast<unsigned char>(bytes[i])); };
    const quint32 boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // The box may be longer than the bytes at hand, or end before them; a brand is read only where
    // both reach. A box of 28 bytes has compatible brands at 16, 20 and 24.
    const qsizetype end = std::min<qsizetype>(bytes.size(), boxSize);
    // After the major brand and the minor version, four bytes each.
    for (qsizetype at = 16; at + 4 <= end; at += 4) {
        if (isAvifBrand(bytes.sliced(at, 4)))
            return true;
    }
    return false;
}

} // namespace

BodyKind KindOfBody(QByteArrayView firstBytes)
{
    // Cutting the view here makes the answer the same however many bytes the caller passes.
    if (firstBytes.size() > kSniffedBytes)
        firstBytes = firstBytes.first(kSniffedBytes);
    if (firstBytes.startsWith("\xFF\xD8\xFF"))
        return BodyKind::Jpeg;
    if (firstBytes.startsWith("GIF87a") || firstBytes.startsWith("GIF89a"))
        return BodyKind::Gif;
    if (firstBytes.startsWith(QByteArrayView("\x89PNG\r\n\x1A\n", 8)))
        return BodyKind::Png;
    // "RIFF" also opens other media such as WAV, so the form name at offset 8 decides; the four
    // bytes between are a length.
    if (firstBytes.size() >= 12 && firstBytes.startsWith("RIFF") && firstBytes.sliced(8, 4) == "WEBP")
        return BodyKind::WebP;
    if (startsAsAvif(firstBytes))
        return BodyKind::Avif;
    // After the binary signatures, as this is the one test that skips leading bytes.
    if (startsAsHtml(firstBytes))
        return BodyKind::Html;
    return BodyKind::Unknown;
}

std::optional<ImageFormat> FormatOfKind(BodyKind kind)
{
    // Every kind is listed and there is no default, so a compiler can warn when a new one is
    // added.
    switch (kind) {
    case BodyKind::Jpeg:
        return ImageFormat::Jpg;
    case BodyKind::Gif:
        return ImageFormat::Gif;
    case BodyKind::Png:
        return ImageFormat::Png;
    case BodyKind::WebP:
    case BodyKind::Avif:
    case BodyKind::Html:
    case BodyKind::Unknown:
        break;
    }
    return std::nullopt;
}

QString NameOfKind(BodyKind kind)
{
    switch (kind) {
    case BodyKind::Jpeg:
        return QStringLiteral("JPEG");
    case BodyKind::Gif:
        return QStringLiteral("GIF");
    case BodyKind::Png:
        return QStringLiteral("PNG");
    case BodyKind::WebP:
        return QStringLiteral("WebP");
    case BodyKind::Avif:
        return QStringLiteral("AVIF");
    case BodyKind::Html:
        return QStringLiteral("HTML");
    case BodyKind::Unknown:
        break;
    }
    return QString();
}

QByteArray ImageAccept(const QList<ImageFormat>& wanted)
{
    // The order browsers list them in; JPEG is what nearly every photograph is.
    static const struct {
        ImageFormat format;
        const char* type;
    } types[] = {{ImageFormat::Jpg, "image/jpeg"}, {ImageFormat::Png, "image/png"}, {ImageFormat::Gif, "image/gif"}};
    QByteArray accept;
    int named = 0;
    for (const auto& t : types) {
        if (!wanted.contains(t.format))
            continue;
        accept += t.type;
        if (named > 0)
            accept += ";q=0." + QByteArray::number(10 - named);
        accept += ',';
        ++named;
    }
    return accept + "*/*;q=0.5";
}
