#pragma once

#include <QSize>

#include <array>
#include <cstdint>
#include <optional>

class QIODevice;
class QString;

// What a picture looks like, so that the same picture at another size, JPEG quality or format is
// known for a repeat though its bytes differ: a hash of its coarse shapes in grey, its mean colour
// (the hash alone cannot tell colour variants of one design apart), its width and height, and how
// much detail it has (a flat or nearly blank picture gives a hash that means nothing). It is made
// from the picture decoded at reduced scale, so a large JPEG costs a few milliseconds.
// Mirrors, crops and letterboxed copies look different to it.
struct PictureLook {
    // The DCT hash of the 32 × 32 grey picture: one bit for each of the 8 × 8 lowest frequencies
    // but the constant one, set when that frequency is above their median.
    std::uint64_t hash = 0;
    // The mean red, green and blue, 0 to 255; transparent parts count as white.
    std::array<float, 3> colour{};
    // The width and height as shown (a JPEG's orientation applied), from its header.
    QSize size;
    // The mean difference between neighbouring pixels of the 32 × 32 grey picture, in grey levels.
    float detail = 0;
    // The 32 × 32 grey picture itself, row by row: copies differ from each other by a grey level
    // or two at most, two photographs of one scene where anything in them moved.
    std::array<std::uint8_t, 32 * 32> grey{};

    // The look of the JPEG, PNG or GIF from the device's current position; none when its bytes
    // are no picture of those formats that can be decoded.
    static std::optional<PictureLook> of(QIODevice& device);
    static std::optional<PictureLook> ofFile(const QString& path);
    // Its width and height as shown, from its header alone; none as for of().
    static std::optional<QSize> sizeOf(QIODevice& device);

    double aspect() const;
    qint64 pixels() const { return static_cast<qint64>(size.width()) * size.height(); }
    // Whether it has detail enough for its hash to tell it; one that has not repeats nothing by its look.
    bool judged() const;
    // Whether the two are one picture, whatever their size, quality or format.
    bool nearlyRepeats(const PictureLook& other) const;
};

// How far apart two looks are, in each of the ways a near repeat is judged.
struct LookDistance {
    int bits = 0;          // hash bits that differ, 0 to 64
    double aspect = 0;     // the larger aspect ratio over the smaller, less one
    float colour = 0;      // the largest difference of a channel's mean, 0 to 255
    float grey = 0;        // the root mean square difference of the grey pictures, 0 to 255
};
LookDistance DistanceOf(const PictureLook& a, const PictureLook& b);
// The larger aspect ratio of the two sizes over the smaller, less one; very large for an empty size.
double AspectDistance(QSize a, QSize b);

// The limits of a near repeat, chosen from the measurement of docs/benchmarks.md
// (bench/NearRepeatsBench.cpp): no distinct picture of the wallpapers measured fell within them.
namespace NearRepeat {
inline constexpr int kMostBits = 8;
inline constexpr double kMostAspect = 0.02;
inline constexpr float kMostColour = 8.0f;
inline constexpr float kLeastDetail = 0.5f;
inline constexpr float kMostGrey = 4.5f;
} // namespace NearRepeat
