/*
 * Turns the typed texts into checked settings and answers a run's questions about formats and
 * sizes from them. Read refuses empty texts before any number is parsed, then leaves the
 * conversion to ReadForHarvest, and compares the two limits last, once both are numbers.
 */
#include "RunSettings.h"

#include "Failures.h"
#include "TextRules.h"

using TextRules::StrToInt;

namespace {

// A size in pixels by the rule for typed numbers; a negative one is refused with the same message.
int pixelsOf(const QString& text)
{
    const std::int32_t pixels = StrToInt(text);
    // Zero passes and means no smallest size, since checksPixels looks for a value above 0.
    if (pixels < 0)
        throw ConversionError(QStringLiteral("''%1'' is not a valid integer value").arg(text));
    return pixels;
}

} // namespace

RunSettings RunSettings::ReadForHarvest(const TypedSettings& typed)
{
    RunSettings settings;
    settings.query = typed.query;
    settings.wanted = StrToInt(typed.wanted);
    settings.upperKb = StrToInt(typed.upperKb);
    settings.lowerKb = StrToInt(typed.lowerKb);
    // The text is compared, not the number: any other spelling of zero would leave anySize false
    // and 0 KB a real upper limit.
    settings.anySize = typed.upperKb == u"0";
    settings.jpg = typed.jpg;
    settings.gif = typed.gif;
    settings.png = typed.png;
    settings.targetFolder = typed.targetFolder;
    settings.subFolder = typed.subFolder;
    settings.secondsPerFile = typed.secondsPerFile;
    settings.linksOnly = typed.linksOnly;
    settings.choice = typed.choice;
    settings.wishes = PictureWishes{typed.licence, pixelsOf(typed.minWidth), pixelsOf(typed.minHeight)};
    settings.noRepeats = typed.noRepeats;
    return settings;
}

std::optional<RunSettings> RunSettings::Read(const TypedSettings& typed, SettingsField* fault)
{
    const auto refuse = [fault](SettingsField field) -> std::optional<RunSettings> {
        if (fault)
            *fault = field;
        return std::nullopt;
    };
    // Cleared first, so that the caller finds None after a success and also when a conversion
    // below throws.
    if (fault)
        *fault = SettingsField::None;
    if (typed.query.isEmpty())
        return refuse(SettingsField::Query);
    if (typed.wanted.isEmpty())
        return refuse(SettingsField::Wanted);
    if (typed.lowerKb.isEmpty())
        return refuse(SettingsField::LowerKb);
    if (typed.upperKb.isEmpty())
        return refuse(SettingsField::UpperKb);
    if (!(typed.jpg || typed.gif || typed.png))
        return refuse(SettingsField::Formats);
    // Parsed ahead of the rest: a count of 0 is refused here even when a limit's text would throw
    // in ReadForHarvest.
    if (StrToInt(typed.wanted) < 1)
        return refuse(SettingsField::Wanted);
    const RunSettings settings = ReadForHarvest(typed);
    // Limits no image can meet would have the run ask page after page for ever.
    if (!settings.anySize && settings.lowerKb > settings.upperKb)
        return refuse(SettingsField::LowerKb);
    return settings;
}

bool RunSettings::wants(ImageFormat format) const
{
    switch (format) {
    case ImageFormat::Jpg:
        return jpg;
    case ImageFormat::Gif:
        return gif;
    // There is no default case, so a format without a case of its own would be answered by the png
    // tick.
    case ImageFormat::Png:
        break;
    }
    return png;
}

QList<ImageFormat> RunSettings::formats() const
{
    QList<ImageFormat> ticked;
    for (const ImageFormat format : {ImageFormat::Jpg, ImageFormat::Gif, ImageFormat::Png})
        if (wants(format))
            ticked.append(format);
    return ticked;
}

bool RunSettings::sizePasses(std::int64_t kilobytes) const
{
    // Both limits are inclusive: with 10 and 100, sizes 10 and 100 pass while 9 and 101 do not.
    // anySize lifts the upper limit only.
    return !(upperKb < kilobytes && !anySize) && !(kilobytes < lowerKb);
}
