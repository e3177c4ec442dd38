#pragma once

#include "ImageFormat.h"
#include "PictureWishes.h"
#include "RunContext.h"
#include "SettingsField.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The settings as the window shows them when Start is pressed, before they are checked.
struct TypedSettings {
    QString query;              // Edit1, unchanged
    QString wanted;             // Edit2
    QString lowerKb;            // Edit33
    QString upperKb;            // Edit3; "0" means no upper limit
    bool jpg = true;            // CheckBox1
    bool gif = true;            // CheckBox2
    bool png = true;            // CheckBox3
    QString targetFolder;       // sLabel4, ends with "/"
    bool subFolder = false;     // sCheckBox1
    int secondsPerFile = 30;    // sSpinEdit1
    bool linksOnly = false;     // sCheckBox2
    SearchChoice choice;        // sComboBox1
    LicenceChoice licence = LicenceChoice::Any;   // sComboBox2
    QString minWidth = QStringLiteral("0");       // Edit4, pixels
    QString minHeight = QStringLiteral("0");      // Edit5, pixels
    bool noRepeats = true;                        // sCheckBox3
};

// A run's settings, read and checked once at Start: a run never parses a text twice.
struct RunSettings {
    QString query;
    std::int32_t wanted = 0;
    std::int32_t lowerKb = 0;
    std::int32_t upperKb = 0;
    bool anySize = true;        // the upper limit's text is exactly "0"
    bool jpg = true;
    bool gif = true;
    bool png = true;
    QString targetFolder;
    bool subFolder = false;
    int secondsPerFile = 30;
    bool linksOnly = false;
    SearchChoice choice;
    PictureWishes wishes;       // the licence and the smallest size in pixels
    bool noRepeats = true;      // a picture whose bytes are already in the folder is not written again

    // Checks the typed settings as the Start command does, in its order: an empty text or no
    // format, a wanted count below 1, or a lower limit above an upper one other than "0" give none, and
    // the user is shown the settings message. A number that is no 32-bit whole number throws
    // ConversionError, for the general error report. When it gives none, `fault` (if given) names
    // the first field at fault in the order of the form.
    static std::optional<RunSettings> Read(const TypedSettings& typed, SettingsField* fault = nullptr);
    // Reads the typed settings for a harvest outside a run: the numbers only, unchecked but for
    // the smallest size, which is never negative. Throws ConversionError as Read does.
    static RunSettings ReadForHarvest(const TypedSettings& typed);

    bool wants(ImageFormat format) const;
    // The formats ticked, in the order JPG, GIF, PNG.
    QList<ImageFormat> formats() const;
    // An image of this many KB passes the size limits.
    bool sizePasses(std::int64_t kilobytes) const;
    // Pictures are checked from their own header for the smallest size in pixels.
    bool checksPixels() const { return wishes.minWidth > 0 || wishes.minHeight > 0; }
};
