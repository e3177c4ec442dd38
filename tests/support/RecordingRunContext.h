#pragma once

#include "LinkOutcome.h"
#include "RunContext.h"
#include "SettingsField.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A run context for tests: it keeps what a run tells it as a transcript in the run's own terms
// (a status, a list line, a link's outcome, a message), keeps the state a test reads, and may pass
// every call on to another context, such as the real window's, so that one run is seen both ways.
//
// The transcript leaves out what depends on timing: the passes of event processing and the
// progress bar's positions (the last position is kept as state). Its lines:
//   status: <text>          counter: <text>          stop on|off          settings on|off
//   progress max: <n>       list+ <link>             path <link>: <path>  mark <link>: <kind> <reason>
//   summary: <tally>        message: <text>          field: <field>       preview: <file name>
// and the test's own notes, as "# <note>".
//
// A test acts at a chosen moment where a user could: while the window handles its events, which
// the run lets it do through processEvents().
class RecordingRunContext final : public RunContext {
public:
    // One line of the list: its link, the path attached to it, and its outcome once marked.
    struct Line {
        QString link;
        QString path;
        std::optional<LinkOutcome> outcome;
    };

    // Passes every call on to `forward` when one is given; the recorder's own state answers the run.
    explicit RecordingRunContext(RunContext* forward = nullptr);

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
    void setSummary(const RunTally& tally) override;
    void previewFile(const QString& path) override;
    void showMessage(const QString& text) override;
    void markSettingsField(SettingsField field) override;

    // The transcript so far, one call a line.
    const QStringList& transcript() const { return transcript_; }
    // Adds a line of the test's own to the transcript: "# <text>".
    void note(const QString& text);

    // The state as the run left it.
    const QString& status() const { return status_; }
    const QString& counter() const { return counter_; }
    bool stopEnabled() const { return stopEnabled_; }
    bool settingsEnabled() const { return settingsEnabled_; }
    std::int32_t progressMaximum() const { return progressMaximum_; }
    std::int32_t progressPosition() const { return progressPosition_; }
    const std::vector<Line>& lines() const { return lines_; }
    QStringList links() const;
    const std::optional<RunTally>& summary() const { return summary_; }
    const QStringList& messages() const { return messages_; }
    SettingsField markedField() const { return markedField_; }
    // The path of the last picture handed to the preview; empty when none was.
    const QString& previewed() const { return previewed_; }
    // How often the run let the window handle its events.
    int passes() const { return passes_; }
    // Calls where the context passed on answered the list otherwise than the recorder.
    const QStringList& disagreements() const { return disagreements_; }

    // The status shown before any run; not a call of the run, so not in the transcript.
    void setInitialStatus(const QString& text) { status_ = text; }
    // Очистить: the list and its index emptied; the context passed on is the caller's to clear.
    void clearList();
    // A line the list holds before the run, put there by the test; the context passed on gets it too.
    void listBefore(const QString& link);

    // At every pass of event processing, before the acts below.
    void onEachPass(std::function<void()> each);
    // Acts once, at the first pass where `ready` holds.
    void when(std::function<bool()> ready, std::function<void()> act);
    // Acts once, at the n-th pass (counted from 1 since the recorder was made).
    void atPass(int n, std::function<void()> act);

    // The names the transcript gives an outcome's kind and a settings field.
    static QString KindName(LinkOutcome::Kind kind);
    static QString FieldName(SettingsField field);
    static QString TallyText(const RunTally& tally);

private:
    struct Act {
        std::function<bool()> ready;
        std::function<void()> act;
    };

    void add(const QString& line) { transcript_ << line; }
    Line& lastLine(const QString& what);
    void agree(bool ours, bool theirs, const QString& link) const;

    RunContext* forward_;
    QStringList transcript_;
    QString status_;
    QString counter_;
    bool stopEnabled_ = false;
    bool settingsEnabled_ = true;
    std::int32_t progressMaximum_ = 100;
    std::int32_t progressPosition_ = 0;
    std::vector<Line> lines_;
    QSet<QString> listIndex_;
    std::optional<RunTally> summary_;
    QStringList messages_;
    SettingsField markedField_ = SettingsField::None;
    QString previewed_;
    int passes_ = 0;
    mutable QStringList disagreements_;
    std::vector<std::function<void()>> eachPass_;
    std::vector<Act> acts_;
};
