#pragma once

#include "Admission.h"
#include "IdHTTP.h"
#include "ImageTransfers.h"
#include "PictureDigests.h"
#include "RunContext.h"
#include "RunSettings.h"
#include "SearchService.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One search run over the window's run context: the Start command, the results pages and the
// harvest of their images, for the service chosen in the window when the run starts. Everything
// runs on the window's thread; the run stays responsive by letting the window process its events
// while its transfers wait, and it ends at its next check point once Stop is pressed.
//
// The run is one stream: the images of every page go to one scheduler as their page arrives, and
// are committed in page order across pages, as a run that fetched one at a time would commit them.
// The next page is asked for while images are in flight, as soon as the links in hand can no
// longer fill what is still wanted, and never when the count cannot need it.
// What a run is set up with besides the settings it reads at Start: how many images it fetches at
// once, its engine's clock and trust, and what runs on the folder listing's thread before it lists
// (a test holds the listing there).
struct RunSetup {
    TransferLimits limits;
    EngineSetup engine;
    std::function<void()> beforeFolderListing;
};

class SearchRun final {
public:
    SearchRun(RunContext& context, RunSetup setup);
    ~SearchRun();
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // The Start command with the settings as typed. Failures meant for the general error report
    // are thrown to the caller, with the window already back in its idle state.
    void Start(const TypedSettings& typed);
    // The Stop command: the run ends at its next check point, every transfer at once.
    void Stop() { stopRequested_ = true; }

    // Harvests the text of one results page of the chosen service outside a run; returns the
    // number of new links it held, counted before the format and size filters.
    int FindImageURL(const TypedSettings& typed, const QString& pageText);

    // True from the moment the run locks the settings until it has ended.
    bool running() const { return running_; }
    // Images taken in the current run; kept after the run ends.
    std::int32_t LoadedCount() const { return loaded_; }
    // Empty, or the query followed by "/" when the images go into a sub-folder.
    const QString& QueryFolder() const { return queryFolder_; }

private:
    enum class Verdict { Next, CountReached };
    // How the run ended.
    enum class Ending { Ordinary, NoLinks, Refused, NothingMatched };
    struct Page;
    struct Stream;

    bool targetFolderUsable();
    bool learnFolderPictures();
    bool prepareQueryFolder();
    void removeQueryFolderIfEmpty();
    QString picturesFolder() const { return settings_.targetFolder + queryFolder_; }
    Ending pageLoop(CurlMulti& engine, QString& refusal);
    void finishRun();
    void complete(const QString& status);
    void showCounter();
    int imagesStillWanted() const { return settings_.wanted - loaded_; }

    // The pages: asked for, read, and handed to the scheduler as they arrive.
    void askPage();
    bool awaitHeadPage();
    void onEachPass();
    void takeArrivedPage();
    void enqueue(Page page);
    void askAheadIfNeeded();

    // The harvest of the page at the head of the stream, image after image in page order.
    int harvestHeadPage();
    Verdict takeCandidate(Page& page, std::size_t index);
    bool needsJob(const FoundImage& image) const;
    ImageJob jobFor(const FoundImage& image) const;
    bool announce(const FoundImage& image, const Picture* said, ImageFormat& format);
    void commit(const FoundImage& image, ImageFormat format, Picture picture);
    bool commitFile(const FoundImage& image, ImageFormat format, Picture& picture, QString& path, QString& name,
                    LinkOutcome& outcome);
    // The run's account: a listed link's outcome, and the links left before they were listed.
    void record(const LinkOutcome& outcome);
    void leaveOnSight(const FoundImage& image, bool listedBefore);
    void leaveUnlisted(const Picture* said);
    void showSummary();

    RunContext& context_;
    const RunSetup setup_;
    IdHTTP IdHTTP1;
    RunSettings settings_;           // of the current run, read at its Start
    std::optional<Admission> admission_;   // of the current run
    bool stopRequested_ = false;     // the run's cancel flag
    bool running_ = false;
    std::int32_t loaded_ = 0;        // LoadedCount
    RunTally tally_;                 // of the current run
    QString queryFolder_;            // QueryFolder
    QString createdFolder_;          // the query folder this run made, to be removed if left empty
    std::int64_t numberBase_ = 0;    // the highest "N-" number in the pictures' folder before the run
    PictureDigests digests_;         // of the pictures in the folder and those written since
    std::unique_ptr<Stream> stream_; // the pages and images of the harvest under way
};
