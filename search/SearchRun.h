#pragma once

#include "IdHTTP.h"
#include "ImageTransfers.h"
#include "RunContext.h"
#include "SearchService.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// One search run over the window's run context: the Start command, the page loop and the
// harvest of each results page, for the service chosen in the window when the run starts.
// Everything runs on the window's thread; the run stays responsive by letting the window process
// its events at fixed check points.
class SearchRun final {
public:
    explicit SearchRun(RunContext& context);
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // The Start command. Failures meant for the general error report are thrown to the
    // caller, with the window already back in its idle state.
    void Start();

    // Harvests the text of one results page of the service chosen in the window; returns the
    // number of new links it held, counted before the format and size filters.
    int FindImageURL(const QString& pageText);

    // True from the moment the run locks the settings until it has ended.
    bool running() const { return running_; }

    // How many images are fetched at once; 8 in all and 2 to one host unless told otherwise.
    void setTransferLimits(TransferLimits limits) { limits_ = limits; }

    // Images taken in the current run; kept after the run ends.
    std::int32_t LoadedCount = 0;
    // Empty, or the query followed by "/" when the images go into a sub-folder.
    QString QueryFolder;

private:
    enum class Verdict { Next, CountReached };
    struct SizeRules;
    // How the page loop ended.
    enum class Ending { Ordinary, NoLinks, Refused };
    // What a page held: its images, listed ones included, and the new ones among them.
    struct PageHarvest {
        int links = 0;
        int newLinks = 0;
    };

    bool prepareQueryFolder();
    Ending pageLoop(QString& refusal);
    PageHarvest harvest(const std::vector<FoundImage>& images);
    ImageJob jobFor(const FoundImage& image, const SizeRules& rules) const;
    bool needsJob(const FoundImage& image, const SizeRules& rules) const;
    Verdict takeCandidate(const std::vector<FoundImage>& images, int index, ImageTransfers& transfers,
                          const SizeRules& rules, int& newLinkCount);
    void download(const FoundImage& image, ImageFormat format, int index, ImageTransfers& transfers,
                  const SizeRules& rules);
    int imagesStillWanted() const;
    void complete(const QString& status);
    bool wanted(ImageFormat format) const;
    void showCounter();

    RunContext& context_;
    IdHTTP IdHTTP1;
    SearchChoice choice_;   // the service of the current run
    TransferLimits limits_;
    // The image transfers' connections, kept from page to page for the length of a run.
    std::unique_ptr<CurlMulti> imageConnections_;
    bool running_ = false;
};
