#pragma once

#include "RunContext.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

class TForm1;

// The run context over the form's controls. It is the one place that decides how the window
// answers within a frame during a run: events are handled when a few milliseconds have passed
// since the last time, and the progress bar takes its position at frame rate.
class WindowRunContext final : public RunContext {
public:
    explicit WindowRunContext(TForm1& form);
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
    void previewFile(const QString& path) override;
    void showMessage(const QString& text) override;
    void markSettingsField(SettingsField field) override;

    // Removes every line of the list with its attached path.
    void clearList();
    // Shows the stored progress on the bar now.
    void flushProgress();
    // The position the bar shows, or will show at the next frame.
    std::int32_t progressPosition() const { return progressPosition_; }

private:
    TForm1& form_;
    QSet<QString> listIndex_;
    std::int32_t progressMaximum_ = 100;
    std::int32_t progressPosition_ = 0;
    bool progressPending_ = false;
    std::optional<std::uint32_t> lastProgressPush_;   // Ticks()
    std::optional<std::uint32_t> lastEvents_;         // Ticks()
};
