#pragma once

#include "PictureDigests.h"
#include "RunSettings.h"
#include "SearchService.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

// Whether a picture is taken: the run's one rule, asked again as what is known of the picture
// grows: what the service said of it, what its host said, and what its bytes are.
class Admission final {
public:
    explicit Admission(RunSettings settings);

    // From the service's word alone: true when its format is not wanted, its licence is not one the
    // choice allows, or it is too small.
    bool refusesOnSight(const FoundImage& image) const;
    // From the service's word alone: false when nothing its host could say would make it wanted.
    bool mayWant(const FoundImage& image) const;
    // From its format (none: not known) and its size in whole KB, the service's or the host's.
    bool admits(std::optional<ImageFormat> format, std::int64_t kilobytes) const;

    // Why the service's word alone refuses a picture.
    enum class OnSight { Open, UnwantedFormat, Licence, TooSmall };
    OnSight judgeOnSight(const FoundImage& image) const;

    enum class Verdict { Taken, OtherFormat, Repeat, TooSmall };
    // What judgeBytes() found out: the format of bytes not wanted, the picture a repeat copies, the
    // pixels of one too small.
    struct Findings {
        QString format;                  // what the bytes are, e.g. "WebP"; empty when not known
        QString copyOf;                  // empty when the copied picture has no path
        std::optional<QSize> pixels;     // none when its header tells no size
    };
    // From its bytes, once they are all in the file at `path`: bytes of none of the wanted formats
    // whatever its link or its host said (every service but the classic one, whose files are
    // written as they come), a copy of a picture `digests` knows (when no repeats are wanted), or
    // smaller than wanted by its own header. `seen` keeps
    // what was learnt of its bytes, for PictureDigests::addWritten().
    Verdict judgeBytes(const QString& path, PictureDigests& digests, PictureDigests::Fingerprint& seen,
                       Findings* findings = nullptr) const;

private:
    RunSettings settings_;
};
