#pragma once

#include "IdHTTP.h"
#include "RunContext.h"
#include "SearchService.h"

#include <QString>

#include <cstdint>

// One search run over the window's run context: the Start command, the page loop and the
// harvest of each results page. Everything runs on the window's thread; the run stays
// responsive by letting the window process its events at fixed check points.
class SearchRun final {
public:
    // `site` is where the service answers, as its pageURL takes it (the classic service: a host).
    SearchRun(RunContext& context, const SearchService& service, QString site);
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // The Start command. Failures meant for the general error report are thrown to the
    // caller, with the window already back in its idle state.
    void Start();

    // Harvests one results page; returns the number of new links it held, counted before the
    // format and size filters.
    int FindImageURL(const QString& pageText);

    const SearchService& service() const { return service_; }

    // True from the moment the run locks the settings until it has ended.
    bool running() const { return running_; }

    // Images taken in the current run; kept after the run ends.
    std::int32_t LoadedCount = 0;
    // Empty, or the query followed by "/" when the images go into a sub-folder.
    QString QueryFolder;

    IdHTTP IdHTTP1;

private:
    enum class Verdict { Next, CountReached };
    // What a page held: its image links, listed ones included, and the new ones among them.
    struct PageHarvest {
        int links = 0;
        int newLinks = 0;
    };

    bool prepareQueryFolder();
    bool pageLoop();   // false when the first page held no image link for a service that reports that
    PageHarvest harvest(const QString& pageText);
    PageHarvest scanPlainText(const QString& pageText);
    PageHarvest takeExtracted(const QString& pageText);
    void complete(const QString& status);
    Verdict takeCandidate(const QString& link, int extensionIndex, int& newLinkCount);
    QString localFileName(const QString& link) const;
    void showCounter();

    RunContext& context_;
    const SearchService& service_;
    QString site_;
    bool running_ = false;
};
