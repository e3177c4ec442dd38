/*
 * Records what a run tells its context, as ordered log entries and as the latest state, and passes
 * the calls on when another context is given. Without one it pumps the Qt event loop itself and
 * makes a few checks of its own, throwing Failure for a negative progress maximum or an unreadable
 * preview. Each processEvents() call counts as a pass, and there the actions scheduled by when(),
 * atPass() and onEachPass() are run. The list is held both as lines in order and as an index of
 * links, and the two must change together.
 */
#include "RecordingRunContext.h"

#include "Failures.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <utility>

RecordingRunContext::RecordingRunContext(RunContext* forward)
    : forward_(forward)
{
}

// Counts the pass first, so an act set for pass n sees that number during the n-th call. Events
// are handled next, then the repeated callbacks, and last the acts that are ready.
void RecordingRunContext::processEvents()
{
    ++passes_;
    if (forward_)
        forward_->processEvents();
    else
        QCoreApplication::processEvents();
    for (const auto& each : eachPass_)
        each();
    // An act may add another: each is taken out before it runs.
    for (std::size_t i = 0; i < acts_.size();) {
        if (!acts_[i].ready()) {
            ++i;
            continue;
        }
        // Moved out before the erase, which would destroy it. The index then stays put because the
        // next act has slid into its place. With A ready and B not, if A adds C the list becomes
        // B, C, and both are still checked in this pass.
        const std::function<void()> act = std::move(acts_[i].act);
        acts_.erase(acts_.begin() + static_cast<std::ptrdiff_t>(i));
        act();
    }
}

// The entry is logged before the call is passed on, so it is kept even if that call throws. The
// setters below follow the same order.
void RecordingRunContext::setStopEnabled(bool enabled)
{
    add(enabled ? QStringLiteral("stop on") : QStringLiteral("stop off"));
    stopEnabled_ = enabled;
    if (forward_)
        forward_->setStopEnabled(enabled);
}

void RecordingRunContext::setSettingsEnabled(bool enabled)
{
    add(enabled ? QStringLiteral("settings on") : QStringLiteral("settings off"));
    settingsEnabled_ = enabled;
    if (forward_)
        forward_->setSettingsEnabled(enabled);
}

void RecordingRunContext::setStatusText(const QString& text)
{
    add(QStringLiteral("status: ") + text);
    status_ = text;
    if (forward_)
        forward_->setStatusText(text);
}

void RecordingRunContext::setCounterText(const QString& text)
{
    add(QStringLiteral("counter: ") + text);
    counter_ = text;
    if (forward_)
        forward_->setCounterText(text);
}

// Without a context to pass on to, a negative maximum throws before anything is stored, so the old
// maximum and position remain; the log entry is already made.
void RecordingRunContext::setProgressMaximum(std::int32_t maximum)
{
    add(QStringLiteral("progress max: %1").arg(maximum));
    if (forward_)
        forward_->setProgressMaximum(maximum);
    else if (maximum < 0)
        throw Failure(QStringLiteral("Progress maximum %1 is negative").arg(maximum));
    // As the window's bar takes them: the position never beyond the maximum.
    progressMaximum_ = maximum;
    // Lowering the maximum from 100 to 50 with the position at 80 moves the position to 50;
    // raising it changes nothing.
    progressPosition_ = std::min(progressPosition_, progressMaximum_);
}

void RecordingRunContext::setProgressPosition(std::int32_t position)
{
    // Where the bar stands on the way depends on how the bytes arrived: only the last is kept.
    progressPosition_ = std::clamp(position, 0, progressMaximum_);
    // The position is passed on as given, while the stored one is clamped: with a maximum of 50, a
    // call with 70 stores 50 but passes on 70.
    if (forward_)
        forward_->setProgressPosition(position);
}

// The answer is always this record's own. The other context is asked only to compare, so a
// difference is noted without changing the course of the run.
bool RecordingRunContext::listContains(const QString& link) const
{
    const bool ours = listIndex_.contains(link);
    if (forward_)
        agree(ours, forward_->listContains(link), link);
    return ours;
}

// Differences are collected rather than thrown; each answer is written as 1 or 0.
void RecordingRunContext::agree(bool ours, bool theirs, const QString& link) const
{
    if (ours != theirs)
        disagreements_ << QStringLiteral("listContains(%1): recorded %2, passed on %3").arg(link).arg(ours).arg(theirs);
}

void RecordingRunContext::appendListLine(const QString& link)
{
    add(QStringLiteral("list+ ") + link);
    lines_.push_back({link, QString(), std::nullopt});
    listIndex_.insert(link);
    if (forward_)
        forward_->appendListLine(link);
}

// Throws Failure on an empty list, with the wanted action in the text. The reference holds only
// until lines are next added or cleared.
RecordingRunContext::Line& RecordingRunContext::lastLine(const QString& what)
{
    if (lines_.empty())
        throw Failure(QStringLiteral("The list has no line to %1").arg(what));
    return lines_.back();
}

// On an empty list the entry is logged with an empty link and the call is passed on before
// lastLine() throws.
void RecordingRunContext::attachPathToLastLine(const QString& path)
{
    add(QStringLiteral("path %1: %2").arg(lines_.empty() ? QString() : lines_.back().link, path));
    if (forward_)
        forward_->attachPathToLastLine(path);
    lastLine(QStringLiteral("attach \"%1\" to").arg(path)).path = path;
}

void RecordingRunContext::markLastLine(const LinkOutcome& outcome)
{
    // The three values are filled in by one arg call, so a percent sequence inside a link, such as
    // "%20", is not taken for a place to fill.
    add(QStringLiteral("mark %1: %2 %3")
            .arg(lines_.empty() ? QString() : lines_.back().link, KindName(outcome.kind), outcome.reason));
    if (forward_)
        forward_->markLastLine(outcome);
    lastLine(QStringLiteral("mark \"%1\" on").arg(outcome.reason)).outcome = outcome;
}

void RecordingRunContext::setSummary(const RunTally& tally)
{
    add(QStringLiteral("summary: ") + TallyText(tally));
    summary_ = tally;
    if (forward_)
        forward_->setSummary(tally);
}

void RecordingRunContext::previewFile(const QString& path)
{
    // Only the file name is logged, which keeps the entry the same whatever folder the run saves
    // to; previewed_ keeps the full path.
    add(QStringLiteral("preview: ") + QFileInfo(path).fileName());
    previewed_ = path;
    if (forward_)
        forward_->previewFile(path);
    else if (!QImageReader(path).canRead())
        throw Failure(QStringLiteral("Cannot show \"%1\"").arg(path));
}

void RecordingRunContext::showMessage(const QString& text)
{
    add(QStringLiteral("message: ") + text);
    messages_ << text;
    if (forward_)
        forward_->showMessage(text);
}

void RecordingRunContext::markSettingsField(SettingsField field)
{
    add(QStringLiteral("field: ") + FieldName(field));
    markedField_ = field;
    if (forward_)
        forward_->markSettingsField(field);
}

QStringList RecordingRunContext::links() const
{
    QStringList found;
    for (const Line& line : lines_)
        found << line.link;
    return found;
}

// The leading "# " tells these remarks apart from the entries logged for calls on the context.
void RecordingRunContext::note(const QString& text)
{
    add(QStringLiteral("# ") + text);
}

// Clears this record only, lines and index together; nothing is passed on.
void RecordingRunContext::clearList()
{
    note(QStringLiteral("list cleared"));
    lines_.clear();
    listIndex_.clear();
}

// Adds a line as appendListLine() does, passing it on too, but logs it as a remark so that it is
// not read as a line added by the run. links() includes it.
void RecordingRunContext::listBefore(const QString& link)
{
    note(QStringLiteral("listed before: ") + link);
    lines_.push_back({link, QString(), std::nullopt});
    listIndex_.insert(link);
    if (forward_)
        forward_->appendListLine(link);
}

void RecordingRunContext::onEachPass(std::function<void()> each)
{
    eachPass_.push_back(std::move(each));
}

// The act runs once, in the first pass that finds its condition true, and is then dropped.
// Conditions are asked in the order of adding, once a pass until they hold.
void RecordingRunContext::when(std::function<bool()> ready, std::function<void()> act)
{
    acts_.push_back({std::move(ready), std::move(act)});
}

void RecordingRunContext::atPass(int n, std::function<void()> act)
{
    // At least n rather than exactly n, so an act set for a pass that has already gone by runs in
    // the next one.
    when([this, n] { return passes_ >= n; }, std::move(act));
}

QString RecordingRunContext::KindName(LinkOutcome::Kind kind)
{
    switch (kind) {
    case LinkOutcome::Kind::Saved:
        return QStringLiteral("saved");
    case LinkOutcome::Kind::Repeat:
        return QStringLiteral("repeat");
    case LinkOutcome::Kind::TooSmall:
        return QStringLiteral("too-small");
    case LinkOutcome::Kind::Unwanted:
        return QStringLiteral("unwanted");
    case LinkOutcome::Kind::Failed:
        return QStringLiteral("failed");
    case LinkOutcome::Kind::Stopped:
        return QStringLiteral("stopped");
    }
    // Reached only by a value outside the cases above, which is then logged by its number.
    return QStringLiteral("kind-%1").arg(static_cast<int>(kind));
}

QString RecordingRunContext::FieldName(SettingsField field)
{
    switch (field) {
    case SettingsField::None:
        return QStringLiteral("none");
    case SettingsField::Query:
        return QStringLiteral("query");
    case SettingsField::Wanted:
        return QStringLiteral("wanted");
    case SettingsField::LowerKb:
        return QStringLiteral("lower-kb");
    case SettingsField::UpperKb:
        return QStringLiteral("upper-kb");
    case SettingsField::Formats:
        return QStringLiteral("formats");
    case SettingsField::Folder:
        return QStringLiteral("folder");
    }
    return QStringLiteral("field-%1").arg(static_cast<int>(field));
}

// Each arg call fills the lowest place left, so the optional parts must pass an empty string to
// keep the later numbers in place. Saved 3, wanted 10, repeats 1, unwanted 2, licence 4 and the
// rest 0 gives "saved 3 of 10, repeats 1, too small 0, unwanted 2, licence 4, failed 0, listed
// before 0".
QString RecordingRunContext::TallyText(const RunTally& tally)
{
    // The licence is counted only by a run with a licence chosen, and said only then.
    return QStringLiteral("saved %1 of %2%3, repeats %4, too small %5, unwanted %6%7, failed %8, listed before %9")
        .arg(tally.saved)
        .arg(tally.wanted)
        .arg(tally.linksOnly ? QStringLiteral(" (links only)") : QString())
        .arg(tally.repeats)
        .arg(tally.tooSmall)
        .arg(tally.unwanted)
        .arg(tally.licence > 0 ? QStringLiteral(", licence %1").arg(tally.licence) : QString())
        .arg(tally.failed)
        .arg(tally.alreadyListed);
}
