#pragma once

#include "RunContext.h"

#include <QString>

#include <cstdint>

// One search run's logic over the window's run context: Start, the page loop and the harvest.
class SearchRun final {
public:
    SearchRun(RunContext& context, QString searchHost);
    ~SearchRun();
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    // The Start command. Failures that reach the general error report are thrown to the caller;
    // the window is back in its idle state when this returns or throws.
    void Start();

    // Harvests one results page; returns the number of new links it held.
    int FindImageURL(const QString& pageText);

    // True from Start's checks passing until the run has ended.
    bool running() const { return running_; }

    std::int32_t LoadedCount = 0;
    QString QueryFolder;

private:
    RunContext& context_;
    QString searchHost_;
    bool running_ = false;
};
