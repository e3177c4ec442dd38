#pragma once

#include "IdHTTP.h"
#include "ImageFormat.h"
#include "PictureWishes.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Who made a picture and under which licence, as a service that knows it tells.
struct ImageCredits {
    QString title;
    QString author;
    QString licence;       // its short name, e.g. "CC BY-SA 4.0"
    QString licenceUrl;
    QString sourcePage;    // the page the picture comes from

    bool operator==(const ImageCredits&) const = default;
};

// One image a results page offers.
struct FoundImage {
    QString link;
    std::optional<ImageFormat> format;   // none: the host's Content-Type decides
    std::optional<std::int64_t> bytes;   // the size the service gave; none: the host tells
    std::optional<ImageCredits> credits;
    std::optional<QSize> pixels = {};    // width and height the service gave; none: only the header tells
    // What its licence allows, as the service names it; none: the service names no licence, and
    // what it lists is what its request asked for.
    std::optional<LicenceTerms> licence = {};

    bool operator==(const FoundImage&) const = default;
};

// Where a run is in a service's results.
struct PageCursor {
    int page = 0;            // 0-based number of the page
    QString continuation;    // what the previous reply said to ask next, for a service that says it
};

// What one results page held.
struct PageReading {
    std::vector<FoundImage> images;   // in the order the harvest takes them
    std::optional<PageCursor> next;   // none: the service has no further results
    QString refusal;                  // not empty: the service refused, the run ends with this text
};

// One source of results pages, described in one place: where its pages are, how they are asked
// for and read, and how the images it finds are fetched and named. From the images on, every
// service's harvest is the same.
class SearchService {
public:
    virtual ~SearchService() = default;

    // The build setting's value that selects it at start: "bing", "wikimedia", "openverse", "classic".
    virtual QString key() const = 0;
    // How the window lists it.
    virtual QString title() const = 0;
    // How the status line names it: "Загружаем данные <name> | Страница № ".
    virtual QString statusName() const = 0;
    // Where it answers unless a build names another site.
    virtual QString defaultSite() const = 0;

    // The request for the page at `cursor`; `site` is the scheme and host (the classic service: a host).
    // The wishes narrow the request where the service can be asked to; default wishes change nothing.
    virtual PageRequest request(const QString& site, const QString& query, const PageCursor& cursor,
                                const PictureWishes& wishes) const = 0;
    // Reads a reply into the images it offers, the next page, or a refusal; a reply may also be a
    // request that failed on the network. A service whose results name a licence gives each image
    // its terms and leaves none out for them: the run refuses, and counts, what the choice does not
    // allow. Throws a Failure for what the general error report should tell.
    virtual PageReading read(const HttpReply& reply, const PageCursor& cursor, const PictureWishes& wishes) const = 0;
    // Shown when the first page offers no image at all; empty: such a page is an ordinary end.
    virtual QString noLinksMessage() const = 0;

    // True: each image is sized by a probe of its own before it is downloaded, with the agents
    // "GetUrlSize" and the program's name. False: every request for an image says imageAgent().
    virtual bool probesBeforeDownload() const = 0;
    virtual QByteArray imageAgent() const = 0;
    // The name an image's file gets after its number and "-".
    virtual QString localName(const FoundImage& image, ImageFormat format) const = 0;
};
