#include "Admission.h"

#include "PictureSize.h"
#include "TextRules.h"

#include <QFile>

Admission::Admission(RunSettings settings)
    : settings_(std::move(settings))
{
}

bool Admission::refusesOnSight(const FoundImage& image) const
{
    // A picture the service says is too small is never asked for.
    return (image.format && !settings_.wants(*image.format)) || (image.pixels && !settings_.wishes.admits(*image.pixels));
}

bool Admission::mayWant(const FoundImage& image) const
{
    if (refusesOnSight(image))
        return false;
    return !(image.bytes && image.format) || settings_.sizePasses(TextRules::KilobytesFromBytes(*image.bytes));
}

bool Admission::admits(std::optional<ImageFormat> format, std::int64_t kilobytes) const
{
    // A link without an image ending is taken only when its host says it is a wanted image.
    return format && settings_.wants(*format) && settings_.sizePasses(kilobytes);
}

Admission::Verdict Admission::judgeBytes(const QString& path, PictureDigests& digests,
                                         PictureDigests::Fingerprint& seen) const
{
    seen = PictureDigests::Fingerprint();
    if (settings_.choice.service && !settings_.choice.service->probesBeforeDownload()) {
        QFile file(path);
        const std::optional<ImageFormat> format =
            file.open(QIODevice::ReadOnly) ? FormatOfKind(KindOfBody(file.read(kSniffedBytes))) : std::nullopt;
        if (!format || !settings_.wants(*format))
            return Verdict::OtherFormat;
    }
    if (settings_.noRepeats && digests.holdsCopyOf(path, &seen))
        return Verdict::Repeat;
    if (!settings_.checksPixels())
        return Verdict::Taken;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::TooSmall;
    const std::optional<QSize> pixels = PictureSize(file);
    return pixels && settings_.wishes.admits(*pixels) ? Verdict::Taken : Verdict::TooSmall;
}
