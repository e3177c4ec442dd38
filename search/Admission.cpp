/*
 * Judges a picture by settings_ in stages, from what the service said, through the host's format
 * and size, to the finished file. The early stages read nothing but their arguments and let
 * unknown facts pass, except that admits() needs a format. judgeBytes() opens the file and goes
 * from format to repeat to pixels, stopping at the first refusal.
 */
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
    return judgeOnSight(image) != OnSight::Open;
}

Admission::OnSight Admission::judgeOnSight(const FoundImage& image) const
{
    // The first refusal is the one named: a picture of an unwanted format that is also too small
    // gives UnwantedFormat.
    if (image.format && !settings_.wants(*image.format))
        return OnSight::UnwantedFormat;
    if (image.licence && !LicenceAdmits(settings_.wishes.licence, *image.licence))
        return OnSight::Licence;
    // A picture the service says is too small is never asked for.
    if (image.pixels && !settings_.wishes.admits(*image.pixels))
        return OnSight::TooSmall;
    return OnSight::Open;
}

bool Admission::mayWant(const FoundImage& image) const
{
    if (refusesOnSight(image))
        return false;
    // The size can refuse only when the format is known as well; the short circuit also keeps an
    // empty `bytes` from being read.
    return !(image.bytes && image.format) || settings_.sizePasses(TextRules::KilobytesFromBytes(*image.bytes));
}

bool Admission::admits(std::optional<ImageFormat> format, std::int64_t kilobytes) const
{
    // A link without an image ending is taken only when its host says it is a wanted image.
    return format && settings_.wants(*format) && settings_.sizePasses(kilobytes);
}

Admission::Verdict Admission::judgeBytes(const QString& path, PictureDigests& digests,
                                         PictureDigests::Fingerprint& seen, Findings* findings) const
{
    seen = PictureDigests::Fingerprint();
    Findings own;
    Findings& found = findings ? *findings : own;
    found = Findings();
    if (settings_.choice.service && !settings_.choice.service->probesBeforeDownload()) {
        QFile file(path);
        const BodyKind kind = file.open(QIODevice::ReadOnly) ? KindOfBody(file.read(kSniffedBytes)) : BodyKind::Unknown;
        const std::optional<ImageFormat> format = FormatOfKind(kind);
        if (!format || !settings_.wants(*format)) {
            found.format = NameOfKind(kind);
            return Verdict::OtherFormat;
        }
    }
    // Without this check `seen` keeps its size of -1, which addWritten() takes as nothing learnt.
    if (settings_.noRepeats && digests.holdsCopyOf(path, &seen, &found.copyOf))
        return Verdict::Repeat;
    if (!settings_.checksPixels())
        return Verdict::Taken;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::TooSmall;
    found.pixels = PictureSize(file);
    // A header that tells no size counts as too small, like a file that cannot be opened above.
    return found.pixels && settings_.wishes.admits(*found.pixels) ? Verdict::Taken : Verdict::TooSmall;
}
