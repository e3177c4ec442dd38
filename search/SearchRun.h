#pragma once

#include "IdHTTP.h"
#include "ImageTransfers.h"
#include "PictureDigests.h"
#include "RunContext.h"
#include "RunSettings.h"
#include "SearchService.h"

#include <QString>

#include <cstdint>
#include <vector>

// One search run over the window's run context: the Start command, the page loop and the
// harvest of each results page, for the service chosen in the window when the run starts.
// Everything runs on the window's thread; the run stays responsive by letting the window process
// its events while its transfers wait, and it ends at its next check point once Stop is pressed.
class SearchRun final {
public:
    // How many images are fetched at once.
    SearchRun(RunContext& context, TransferLimits limits);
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
    // How the page loop ended.
    enum class Ending { Ordinary, NoLinks, Refused, NothingMatched };
    // What a page held: its images, listed ones included, and the new ones among them.
    struct PageHarvest {
        int links = 0;
        int newLinks = 0;
    };

    bool targetFolderUsable();
    bool learnFolderPictures();
    bool wantedPicture(int index, ImageTransfers& transfers);
    bool prepareQueryFolder();
    void removeQueryFolderIfEmpty();
    QString picturesFolder() const { return settings_.targetFolder + queryFolder_; }
    Ending pageLoop(CurlMulti& engine, QString& refusal);
    void finishRun();
    PageHarvest harvest(CurlMulti& engine, const std::vector<FoundImage>& images);
    ImageJob jobFor(const FoundImage& image) const;
    bool needsJob(const FoundImage& image) const;
    Verdict takeCandidate(const std::vector<FoundImage>& images, int index, ImageTransfers& transfers,
                          int& newLinkCount);
    void download(const FoundImage& image, ImageFormat format, int index, ImageTransfers& transfers);
    bool commitFile(const FoundImage& image, ImageFormat format, int index, ImageTransfers& transfers,
                    QString& path, QString& name);
    int imagesStillWanted() const { return settings_.wanted - loaded_; }
    void complete(const QString& status);
    void showCounter();

    RunContext& context_;
    const TransferLimits limits_;
    IdHTTP IdHTTP1;
    RunSettings settings_;           // of the current run, read at its Start
    bool stopRequested_ = false;     // the run's cancel flag
    bool running_ = false;
    std::int32_t loaded_ = 0;        // LoadedCount
    QString queryFolder_;            // QueryFolder
    QString createdFolder_;          // the query folder this run made, to be removed if left empty
    std::int64_t numberBase_ = 0;    // the highest "N-" number in the pictures' folder before the run
    PictureDigests digests_;         // of the pictures in the folder and those written since
    PictureDigests::Fingerprint seen_;   // what was learnt of the picture being committed
};
