#pragma once

#include "RunContext.h"
#include "Ticks.h"

#include <QColor>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// The text of a downloaded file's path, attached to its list line.
using PathRecord = QStringList;

// The widgets a run shows itself in, and what the window does for it beyond them; the window
// builds this over its own controls.
struct RunWidgets {
    QPushButton* stop = nullptr;
    QLabel* status = nullptr;
    QLabel* counter = nullptr;
    QLabel* summary = nullptr;
    QProgressBar* progress = nullptr;
    QListWidget* list = nullptr;
    QLabel* preview = nullptr;
    std::function<void(bool enabled)> setSettingsEnabled;
    std::function<void(const QString& text)> showMessage;
    std::function<void(SettingsField field)> markSettingsField;
};

// The run context over the window's widgets. It is the one place that decides how the window
// answers within a frame during a run: events are handled when a few milliseconds have passed
// since the last time, and the progress bar takes its position at frame rate.
class WindowRunContext final : public RunContext {
public:
    // The list line's item data roles: its PathRecord, its outcome's kind (an int of
    // LinkOutcome::Kind) and its outcome's reason, also its tooltip and accessible description.
    static constexpr int PathRecordRole = Qt::UserRole + 1;
    static constexpr int OutcomeRole = Qt::UserRole + 2;
    static constexpr int ReasonRole = Qt::UserRole + 3;

    explicit WindowRunContext(RunWidgets widgets);
    WindowRunContext(const WindowRunContext&) = delete;
    WindowRunContext& operator=(const WindowRunContext&) = delete;

    void processEvents() override;
    void setStopEnabled(bool enabled) override;
    void setSettingsEnabled(bool enabled) override;
    void setStatusText(const QString& text) override;
    void setCounterText(const QString& text) override;
    void setProgressMaximum(std::int32_t maximum) override;
    void setProgressPosition(std::int32_t position) override;
    bool listContains(const QString& link) const override;
    void appendListLine(const QString& link) override;
    void attachPathToLastLine(const QString& path) override;
    void markLastLine(const LinkOutcome& outcome) override;
    // Its first line the files saved, its second the reasons that count any, as many as fit; the
    // whole account in its tooltip and accessible description.
    void setSummary(const RunTally& tally) override;
    void previewFile(const QString& path) override;
    void showMessage(const QString& text) override;
    void markSettingsField(SettingsField field) override;

    // Removes every line of the list with its attached path.
    void clearList();
    // Shows the stored progress on the bar now.
    void flushProgress();
    // The position the bar shows, or will show at the next frame.
    std::int32_t progressPosition() const { return progressPosition_; }

    // The colour and the icon of an outcome's mark; the colour reads on the list's light ground.
    static QColor OutcomeColor(LinkOutcome::Kind kind);
    static QIcon OutcomeIcon(LinkOutcome::Kind kind);

private:
    RunWidgets widgets_;
    QSet<QString> listIndex_;
    std::int32_t progressMaximum_ = 100;
    std::int32_t progressPosition_ = 0;
    bool progressPending_ = false;
    const TickSource frames_;                         // the system's clock, for the pacing
    std::optional<std::uint32_t> lastProgressPush_;   // frames_
    std::optional<std::uint32_t> lastEvents_;         // frames_
};
