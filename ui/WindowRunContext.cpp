#include "WindowRunContext.h"

#include "Failures.h"
#include "Picture.h"
#include "RunTexts.h"
#include "Ticks.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// A frame is about 16 ms: the bar is pushed at most that often, and events are handled when a
// quarter of a frame has passed, so Stop and list clicks are honoured within one frame while a
// run that asks often pays for the widgets almost never. Both read the system's clock: frames are
// real time, whatever clock the run's limits read.
constexpr std::int32_t ProgressPushMs = 16;
constexpr std::int32_t EventsEveryMs = 4;

} // namespace

WindowRunContext::WindowRunContext(RunWidgets widgets)
    : widgets_(std::move(widgets))
{
}

void WindowRunContext::processEvents()
{
    const std::uint32_t now = frames_.now();
    if (lastEvents_ && TicksBetween(*lastEvents_, now) < EventsEveryMs)
        return;
    if (progressPending_ && (!lastProgressPush_ || TicksBetween(*lastProgressPush_, now) >= ProgressPushMs))
        flushProgress();
    QCoreApplication::processEvents();
    lastEvents_ = frames_.now();
}

void WindowRunContext::setProgressMaximum(std::int32_t maximum)
{
    if (maximum < 0)
        throw Failure(QStringLiteral("Progress maximum %1 is negative").arg(maximum));
    progressMaximum_ = maximum;
    progressPosition_ = std::min(progressPosition_, progressMaximum_);
    flushProgress();
}

void WindowRunContext::setProgressPosition(std::int32_t position)
{
    // Shown by the next pass of event processing, at frame rate.
    progressPosition_ = std::clamp(position, 0, progressMaximum_);
    progressPending_ = true;
}

void WindowRunContext::flushProgress()
{
    // A range of 0..0 would show Qt's busy bar; an empty bar is wanted.
    widgets_.progress->setRange(0, std::max(progressMaximum_, 1));
    widgets_.progress->setValue(progressPosition_);
    progressPending_ = false;
    lastProgressPush_ = frames_.now();
}

void WindowRunContext::setStopEnabled(bool enabled) { widgets_.stop->setEnabled(enabled); }
void WindowRunContext::setSettingsEnabled(bool enabled) { widgets_.setSettingsEnabled(enabled); }
void WindowRunContext::setStatusText(const QString& text) { widgets_.status->setText(text); }

void WindowRunContext::setCounterText(const QString& text)
{
    QLabel* counter = widgets_.counter;
    counter->setText(text);
    counter->resize(std::max(counter->fontMetrics().horizontalAdvance(text), 68), counter->height());
}

bool WindowRunContext::listContains(const QString& link) const { return listIndex_.contains(link); }

void WindowRunContext::appendListLine(const QString& link)
{
    widgets_.list->addItem(link);
    listIndex_.insert(link);
    widgets_.list->scrollToBottom();
}

void WindowRunContext::attachPathToLastLine(const QString& path)
{
    QListWidget* list = widgets_.list;
    if (list->count() == 0)
        throw Failure(QStringLiteral("The list has no line to attach \"%1\" to").arg(path));
    list->item(list->count() - 1)->setData(PathRecordRole, PathRecord{path});
}

void WindowRunContext::markLastLine(const LinkOutcome& outcome)
{
    QListWidget* list = widgets_.list;
    if (list->count() == 0)
        throw Failure(QStringLiteral("The list has no line to mark \"%1\" on").arg(outcome.reason));
    QListWidgetItem* line = list->item(list->count() - 1);
    line->setData(OutcomeRole, static_cast<int>(outcome.kind));
    line->setData(ReasonRole, outcome.reason);
    line->setForeground(OutcomeColor(outcome.kind));
    line->setIcon(OutcomeIcon(outcome.kind));
    line->setToolTip(outcome.reason);
    // A screen reader tells the reason after the link.
    line->setData(Qt::AccessibleDescriptionRole, outcome.reason);
}

void WindowRunContext::setSummary(const RunTally& tally)
{
    QLabel* label = widgets_.summary;
    const QString whole = RunTexts::Summary(tally);
    label->setToolTip(whole);
    label->setAccessibleDescription(whole);
    const QString separator = QStringLiteral(" · ");
    const QString more = QStringLiteral(" …");
    const QFontMetrics metrics = label->fontMetrics();
    const QStringList reasons = RunTexts::SummaryReasons(tally, false);
    QString second;
    for (qsizetype i = 0; i < reasons.size(); ++i) {
        const QString longer = second.isEmpty() ? reasons[i] : second + separator + reasons[i];
        const QString tail = i + 1 < reasons.size() ? more : QString();
        if (metrics.horizontalAdvance(longer + tail) > label->contentsRect().width()) {
            second += more;
            break;
        }
        second = longer;
    }
    label->setText(second.isEmpty() ? RunTexts::SummaryHead(tally) : RunTexts::SummaryHead(tally) + u'\n' + second);
}

QColor WindowRunContext::OutcomeColor(LinkOutcome::Kind kind)
{
    // Dark enough for 4.5:1 on white and on the light grey ground of the styled list.
    switch (kind) {
    case LinkOutcome::Kind::Saved:
        return {0x1b, 0x5e, 0x20};   // green
    case LinkOutcome::Kind::Repeat:
        return {0x0d, 0x47, 0xa1};   // blue
    case LinkOutcome::Kind::TooSmall:
        return {0x6d, 0x3b, 0x00};   // brown
    case LinkOutcome::Kind::Unwanted:
        return {0x6a, 0x1b, 0x9a};   // purple
    case LinkOutcome::Kind::Failed:
        return {0x9b, 0x10, 0x10};   // red
    case LinkOutcome::Kind::Stopped:
        return {0x42, 0x42, 0x42};   // grey
    }
    return Qt::black;
}

QIcon WindowRunContext::OutcomeIcon(LinkOutcome::Kind kind)
{
    // A shape for each kind as well as a colour, so that the marks differ for every eye.
    constexpr int side = 11;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = OutcomeColor(kind);
        painter.setPen(QPen(color, 2));
        painter.setBrush(color);
        const QRectF box(1.5, 1.5, side - 3, side - 3);
        switch (kind) {
        case LinkOutcome::Kind::Saved:
            painter.drawEllipse(box);
            break;
        case LinkOutcome::Kind::Repeat:
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box);
            break;
        case LinkOutcome::Kind::TooSmall:
            painter.drawRect(QRectF(3, 3, side - 6, side - 6));
            break;
        case LinkOutcome::Kind::Unwanted:
            painter.drawPolygon(QPolygonF({{side / 2.0, 1}, {side - 1.0, side / 2.0}, {side / 2.0, side - 1.0}, {1, side / 2.0}}));
            break;
        case LinkOutcome::Kind::Failed:
            painter.drawLine(QPointF(2, 2), QPointF(side - 2, side - 2));
            painter.drawLine(QPointF(side - 2, 2), QPointF(2, side - 2));
            break;
        case LinkOutcome::Kind::Stopped:
            painter.drawLine(QPointF(3.5, 2), QPointF(3.5, side - 2));
            painter.drawLine(QPointF(side - 3.5, 2), QPointF(side - 3.5, side - 2));
            break;
        }
    }
    return QIcon(pixmap);
}

void WindowRunContext::clearList()
{
    const QSignalBlocker quiet(widgets_.list);
    widgets_.list->clear();
    listIndex_.clear();
}

void WindowRunContext::previewFile(const QString& path) { LoadPicture(*widgets_.preview, path); }
void WindowRunContext::showMessage(const QString& text) { widgets_.showMessage(text); }
void WindowRunContext::markSettingsField(SettingsField field) { widgets_.markSettingsField(field); }
