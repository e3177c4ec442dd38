#pragma once

#include <QSize>

// Which licences a picture may carry, from the least to the most the user may do with it.
enum class LicenceChoice {
    Any,
    Share,                   // Creative Commons or public domain
    ShareCommercial,         // ... and commercial use allowed
    ShareModifyCommercial,   // ... and modification allowed too
};

// What the user asks of every picture beyond its format; each service turns it into its
// request where it can. Zero leaves that side free.
struct PictureWishes {
    LicenceChoice licence = LicenceChoice::Any;
    int minWidth = 0;
    int minHeight = 0;

    // Whether a picture of that many pixels is large enough: at least the minimum each way.
    bool admits(QSize pixels) const { return pixels.width() >= minWidth && pixels.height() >= minHeight; }

    bool operator==(const PictureWishes&) const = default;
};
