#pragma once

#include <QSize>

// Which licences a picture may carry, from the least to the most the user may do with it.
enum class LicenceChoice {
    Any,
    Share,                   // Creative Commons or public domain
    ShareCommercial,         // ... and commercial use allowed
    ShareModifyCommercial,   // ... and modification allowed too
};

// What a picture's licence lets anyone do with it, as the service's results name the licence.
struct LicenceTerms {
    bool open = false;          // a Creative Commons licence or public domain
    bool commercial = false;    // commercial use allowed
    bool changes = false;       // modification allowed

    bool operator==(const LicenceTerms&) const = default;
};

// Whether a picture under those terms is one the choice asks for; the one meaning of each choice,
// whichever service found the picture.
constexpr bool LicenceAdmits(LicenceChoice choice, LicenceTerms terms)
{
    switch (choice) {
    case LicenceChoice::Any:
        return true;
    case LicenceChoice::Share:
        return terms.open;
    case LicenceChoice::ShareCommercial:
        return terms.open && terms.commercial;
    case LicenceChoice::ShareModifyCommercial:
        return terms.open && terms.commercial && terms.changes;
    }
    return false;
}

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
