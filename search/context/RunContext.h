#pragma once

#include <QString>

#include <cstdint>

// What a search run reads and writes of the window, by role. The window implements it over
// its controls; a run reads each setting at the moment it needs it, as the window shows it then.
class RunContext {
public:
    virtual ~RunContext() = default;

    // Settings.
    virtual QString queryText() const = 0;          // Edit1, unchanged
    virtual QString wantedCountText() const = 0;    // Edit2
    virtual QString lowerLimitText() const = 0;     // Edit33, KB
    virtual QString upperLimitText() const = 0;     // Edit3, KB; "0" means no upper limit
    virtual bool jpgWanted() const = 0;             // CheckBox1
    virtual bool gifWanted() const = 0;             // CheckBox2
    virtual bool pngWanted() const = 0;             // CheckBox3
    virtual QString targetFolder() const = 0;       // sLabel4, ends with "/"
    virtual bool subFolderWanted() const = 0;       // sCheckBox1
    virtual int secondsPerFile() const = 0;         // sSpinEdit1
    virtual bool linksOnly() const = 0;             // sCheckBox2

    // The Stop button's enabled state is the run's cancel flag.
    virtual bool stopEnabled() const = 0;
    virtual void setStopEnabled(bool enabled) = 0;
    virtual void clickStop() = 0;                   // runs the Stop handler, enabled or not
    virtual void setSettingsEnabled(bool enabled) = 0;

    // Visible results.
    virtual void setStatusText(const QString& text) = 0;
    virtual void setCounterText(const QString& text) = 0;

    // Progress bar, 32-bit. Cheap to call per block: the window shows the value at frame rate.
    // A negative maximum is refused with a Failure.
    virtual void setProgressMaximum(std::int32_t maximum) = 0;
    virtual void setProgressPosition(std::int32_t position) = 0;
    virtual std::int32_t progressPosition() const = 0;

    // The list of taken links; each line may carry the path of its downloaded file.
    virtual bool listContains(const QString& link) const = 0;   // exact, case-sensitive
    virtual void appendListLine(const QString& link) = 0;      // also scrolls to the bottom
    virtual void attachPathToLastLine(const QString& path) = 0;

    // Loads a picture file into the preview; throws a Failure when it cannot.
    virtual void previewFile(const QString& path) = 0;

    // A plain message box with one OK button.
    virtual void showMessage(const QString& text) = 0;

    // Lets the window handle its pending events. Cheap to call often: the window may skip
    // the work when it did it a moment ago.
    virtual void processEvents() = 0;

    // How many times processEvents() has handled the window's events. The user changes a
    // setting only while they are handled, so a setting read at one count holds until it moves.
    virtual std::uint64_t eventPasses() const = 0;
};
