#pragma once

#include "LinkOutcome.h"
#include "SettingsField.h"

#include <QString>

#include <cstdint>

class SearchService;

// A search service and where it answers (see SearchService::request).
struct SearchChoice {
    const SearchService* service = nullptr;
    QString site;
};

// What a search run shows in the window, by role. The window implements it over its controls;
// the run reads its settings once, at Start, from a RunSettings value, and its cancel flag is its own.
class RunContext {
public:
    virtual ~RunContext() = default;

    // Lets the window handle its pending events. Cheap to call often: the window skips the work
    // when it did it a moment ago.
    virtual void processEvents() = 0;

    // Run state: Stop enabled while a run may go on, the settings locked while it runs.
    virtual void setStopEnabled(bool enabled) = 0;
    virtual void setSettingsEnabled(bool enabled) = 0;

    // Visible results.
    virtual void setStatusText(const QString& text) = 0;
    virtual void setCounterText(const QString& text) = 0;
    // Progress bar, 32-bit. Cheap to call often: the window shows the value at frame rate.
    // A negative maximum is refused with a Failure.
    virtual void setProgressMaximum(std::int32_t maximum) = 0;
    virtual void setProgressPosition(std::int32_t position) = 0;

    // The list of taken links; each line may carry the path of its downloaded file.
    virtual bool listContains(const QString& link) const = 0;   // exact, case-sensitive
    virtual void appendListLine(const QString& link) = 0;      // also scrolls to the bottom
    virtual void attachPathToLastLine(const QString& path) = 0;
    // What became of the last line's link; its text stays the link alone.
    virtual void markLastLine(const LinkOutcome& outcome) = 0;
    // The run's account so far; the window words it (RunTexts::Summary).
    virtual void setSummary(const RunTally& tally) = 0;

    // Loads a picture file into the preview; throws a Failure when it cannot.
    virtual void previewFile(const QString& path) = 0;

    // A plain message box with one OK button.
    virtual void showMessage(const QString& text) = 0;

    // After the settings message: the window points the user at the field Start refused.
    virtual void markSettingsField(SettingsField field) = 0;
};
