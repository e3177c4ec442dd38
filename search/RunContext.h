#pragma once

#include "TransferContext.h"

#include <QString>

class SearchService;

// A search service and where it answers (see SearchService::request).
struct SearchChoice {
    const SearchService* service = nullptr;
    QString site;
};

// What a search run reads and writes of the window, by role, on top of what its transfers need.
// The window implements it over its controls; a run reads each setting at the moment it needs
// it, as the window shows it then.
class RunContext : public TransferContext {
public:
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
    virtual bool linksOnly() const = 0;             // sCheckBox2
    virtual SearchChoice searchChoice() const = 0;  // sComboBox1

    // Run state: Stop enabled while a run may go on, the settings locked while it runs.
    virtual void setStopEnabled(bool enabled) = 0;
    virtual void clickStop() = 0;                   // runs the Stop handler, enabled or not
    virtual void setSettingsEnabled(bool enabled) = 0;

    // Visible results.
    virtual void setStatusText(const QString& text) = 0;
    virtual void setCounterText(const QString& text) = 0;

    // The list of taken links; each line may carry the path of its downloaded file.
    virtual bool listContains(const QString& link) const = 0;   // exact, case-sensitive
    virtual void appendListLine(const QString& link) = 0;      // also scrolls to the bottom
    virtual void attachPathToLastLine(const QString& path) = 0;

    // Loads a picture file into the preview; throws a Failure when it cannot.
    virtual void previewFile(const QString& path) = 0;

    // A plain message box with one OK button.
    virtual void showMessage(const QString& text) = 0;
};
