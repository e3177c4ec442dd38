#include "PictureLook.h"

#include "ImageFormat.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace {

// The picture is reduced to this many pixels each way (a JPEG decodes at 1/8 of its size where that
// leaves as many), and the 32 × 32 grey picture is the mean of each 2 × 2 block of that.
constexpr int kDecoded = 64;
constexpr int kGrey = 32;
constexpr int kFrequencies = 8;

QByteArray readerFormat(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpg:
        return QByteArrayLiteral("jpeg");
    case ImageFormat::Png:
        return QByteArrayLiteral("png");
    case ImageFormat::Gif:
        return QByteArrayLiteral("gif");
    }
    return QByteArray();
}

using Grey = std::array<std::array<double, kGrey>, kGrey>;   // [row][column]

// cos((2x + 1) u π / 64) for the lowest frequencies u.
const std::array<std::array<double, kGrey>, kFrequencies>& cosines()
{
    static const auto table = [] {
        std::array<std::array<double, kGrey>, kFrequencies> values{};
        for (int u = 0; u < kFrequencies; ++u)
            for (int x = 0; x < kGrey; ++x)
                values[u][x] = std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kGrey));
        return values;
    }();
    return table;
}

// The 8 × 8 lowest frequencies of the picture's two-dimensional DCT-II, [vertical][horizontal].
std::array<std::array<double, kFrequencies>, kFrequencies> lowFrequencies(const Grey& grey)
{
    const auto& cos = cosines();
    std::array<std::array<double, kFrequencies>, kGrey> rows{};   // each row's horizontal frequencies
    for (int y = 0; y < kGrey; ++y)
        for (int u = 0; u < kFrequencies; ++u) {
            double sum = 0;
            for (int x = 0; x < kGrey; ++x)
                sum += grey[y][x] * cos[u][x];
            rows[y][u] = sum;
        }
    std::array<std::array<double, kFrequencies>, kFrequencies> result{};
    for (int v = 0; v < kFrequencies; ++v)
        for (int u = 0; u < kFrequencies; ++u) {
            double sum = 0;
            for (int y = 0; y < kGrey; ++y)
                sum += rows[y][u] * cos[v][y];
            result[v][u] = sum;
        }
    return result;
}

std::uint64_t hashOf(const Grey& grey)
{
    const auto frequencies = lowFrequencies(grey);
    std::array<double, kFrequencies * kFrequencies - 1> varying{};
    for (int i = 1; i < kFrequencies * kFrequencies; ++i)
        varying[i - 1] = frequencies[i / kFrequencies][i % kFrequencies];
    auto sorted = varying;
    const auto middle = sorted.begin() + sorted.size() / 2;
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double median = *middle;
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < varying.size(); ++i)
        if (varying[i] > median)
            hash |= std::uint64_t{1} << i;
    return hash;
}

float detailOf(const Grey& grey)
{
    double sum = 0;
    for (int y = 0; y < kGrey; ++y)
        for (int x = 0; x + 1 < kGrey; ++x)
            sum += std::abs(grey[y][x + 1] - grey[y][x]) + std::abs(grey[x + 1][y] - grey[x][y]);
    return static_cast<float>(sum / (2 * kGrey * (kGrey - 1)));
}

// A JPEG is decoded at the smallest of the decoder's scales 1/8 to 8/8 that leaves both sides at
// least this long; the rest of the reduction is the smooth one that every format gets alike.
constexpr int kLeastJpegSide = 256;

// The size to ask of the reader: what the decoder gives at that scale, rounded down, so that the
// reader asks the decoder for exactly that scale. Where the scale does not divide the sides the
// reader then drops the last row or column by itself, a shift of an eighth of a pixel at most in
// the 32 × 32 picture; asked for more, it would shift a whole one.
QSize jpegReduced(QSize stored)
{
    for (int eighths = 1; eighths < 8; ++eighths) {
        const QSize reduced(stored.width() * eighths / 8, stored.height() * eighths / 8);
        if (reduced.width() >= kLeastJpegSide && reduced.height() >= kLeastJpegSide)
            return reduced;
    }
    return QSize();
}

// A reader of the device's JPEG, PNG or GIF that turns a JPEG as its orientation says, with its
// size as shown; none when the bytes are none of the three or their header tells no size.
std::optional<QSize> openReader(QIODevice& device, QImageReader& reader)
{
    if (!device.isReadable())
        return std::nullopt;
    const std::optional<ImageFormat> format = FormatOfKind(KindOfBody(device.peek(kSniffedBytes)));
    if (!format)
        return std::nullopt;
    reader.setDevice(&device);
    reader.setFormat(readerFormat(*format));
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    if (*format == ImageFormat::Jpg)
        reader.setScaledSize(jpegReduced(size));
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

} // namespace

std::optional<QSize> PictureLook::sizeOf(QIODevice& device)
{
    QImageReader reader;
    return openReader(device, reader);
}

std::optional<PictureLook> PictureLook::of(QIODevice& device)
{
    QImageReader reader;
    const std::optional<QSize> size = openReader(device, reader);
    if (!size)
        return std::nullopt;
    PictureLook look;
    look.size = *size;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Square whatever the picture's aspect: the aspect is compared by itself.
    if (image.size() != QSize(kDecoded, kDecoded))
        image = image.scaled(kDecoded, kDecoded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.convertTo(QImage::Format_ARGB32);

    std::array<double, 3> colour{};
    Grey grey{};
    for (int y = 0; y < kDecoded; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < kDecoded; ++x) {
            const QRgb pixel = line[x];
            const double alpha = qAlpha(pixel) / 255.0;
            const double white = 255.0 * (1 - alpha);
            const double red = qRed(pixel) * alpha + white;
            const double green = qGreen(pixel) * alpha + white;
            const double blue = qBlue(pixel) * alpha + white;
            colour[0] += red;
            colour[1] += green;
            colour[2] += blue;
            grey[y / 2][x / 2] += (0.299 * red + 0.587 * green + 0.114 * blue) / 4;
        }
    }
    for (int channel = 0; channel < 3; ++channel)
        look.colour[channel] = static_cast<float>(colour[channel] / (kDecoded * kDecoded));
    for (int y = 0; y < kGrey; ++y)
        for (int x = 0; x < kGrey; ++x)
            look.grey[y * kGrey + x] = static_cast<std::uint8_t>(std::clamp(std::lround(grey[y][x]), 0L, 255L));
    look.hash = hashOf(grey);
    look.detail = detailOf(grey);
    return look;
}

std::optional<PictureLook> PictureLook::ofFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return of(file);
}

double PictureLook::aspect() const
{
    return size.isEmpty() ? 0.0 : static_cast<double>(size.width()) / size.height();
}

bool PictureLook::judged() const
{
    return detail >= NearRepeat::kLeastDetail;
}

bool PictureLook::nearlyRepeats(const PictureLook& other) const
{
    if (!judged() || !other.judged())
        return false;
    const LookDistance distance = DistanceOf(*this, other);
    return distance.bits <= NearRepeat::kMostBits && distance.aspect <= NearRepeat::kMostAspect
        && distance.colour <= NearRepeat::kMostColour && distance.grey <= NearRepeat::kMostGrey;
}

LookDistance DistanceOf(const PictureLook& a, const PictureLook& b)
{
    LookDistance distance;
    distance.bits = std::popcount(a.hash ^ b.hash);
    distance.aspect = AspectDistance(a.size, b.size);
    double squares = 0;
    for (std::size_t i = 0; i < a.grey.size(); ++i) {
        const double difference = static_cast<double>(a.grey[i]) - b.grey[i];
        squares += difference * difference;
    }
    distance.grey = static_cast<float>(std::sqrt(squares / static_cast<double>(a.grey.size())));
    for (int channel = 0; channel < 3; ++channel)
        distance.colour = std::max(distance.colour, std::abs(a.colour[channel] - b.colour[channel]));
    return distance;
}

double AspectDistance(QSize a, QSize b)
{
    if (a.isEmpty() || b.isEmpty())
        return 1e9;
    const double first = static_cast<double>(a.width()) / a.height();
    const double second = static_cast<double>(b.width()) / b.height();
    return std::max(first, second) / std::min(first, second) - 1;
}
