#include "WindowRunContext.h"

#include "Failures.h"
#include "Picture.h"
#include "Ticks.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace {

// A frame is about 16 ms: the bar is pushed at most that often, and events are handled when a
// quarter of a frame has passed, so Stop and list clicks are honoured within one frame while a
// run that asks often pays for the widgets almost never. Both read the run's clock.
constexpr std::int32_t ProgressPushMs = 16;
constexpr std::int32_t EventsEveryMs = 4;

} // namespace

WindowRunContext::WindowRunContext(TForm1& form)
    : form_(form)
{
}

void WindowRunContext::processEvents()
{
    // A stepped clock may stand still for a whole run: the window then has every turn offered,
    // so that a test's clock decides the engine's limits and never the window's answers.
    const bool stepped = TicksAreStepped();
    const std::uint32_t now = Ticks();
    if (!stepped && lastEvents_ && TicksBetween(*lastEvents_, now) < EventsEveryMs)
        return;
    if (progressPending_ && (stepped || !lastProgressPush_ || TicksBetween(*lastProgressPush_, now) >= ProgressPushMs))
        flushProgress();
    QCoreApplication::processEvents();
    lastEvents_ = Ticks();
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
    form_.ProgressBar1->setRange(0, std::max(progressMaximum_, 1));
    form_.ProgressBar1->setValue(progressPosition_);
    progressPending_ = false;
    lastProgressPush_ = Ticks();
}

void WindowRunContext::setStopEnabled(bool enabled) { form_.Button2->setEnabled(enabled); }
void WindowRunContext::setSettingsEnabled(bool enabled) { form_.setSettingsEnabled(enabled); }
void WindowRunContext::setStatusText(const QString& text) { form_.StatusPanel1->setText(text); }

void WindowRunContext::setCounterText(const QString& text)
{
    QLabel* counter = form_.sLabel7;
    counter->setText(text);
    counter->resize(std::max(counter->fontMetrics().horizontalAdvance(text), 68), counter->height());
}

bool WindowRunContext::listContains(const QString& link) const { return listIndex_.contains(link); }

void WindowRunContext::appendListLine(const QString& link)
{
    form_.ListBox1->addItem(link);
    listIndex_.insert(link);
    form_.ListBox1->scrollToBottom();
}

void WindowRunContext::attachPathToLastLine(const QString& path)
{
    QListWidget* list = form_.ListBox1;
    if (list->count() == 0)
        throw Failure(QStringLiteral("The list has no line to attach \"%1\" to").arg(path));
    list->item(list->count() - 1)->setData(TForm1::PathRecordRole, PathRecord{path});
}

void WindowRunContext::clearList()
{
    const QSignalBlocker quiet(form_.ListBox1);
    form_.ListBox1->clear();
    listIndex_.clear();
}

void WindowRunContext::previewFile(const QString& path) { LoadPicture(*form_.Image1, path); }

void WindowRunContext::showMessage(const QString& text)
{
    form_.dialogs().showMessage(&form_, TForm1::ApplicationTitle(), text);
}

void WindowRunContext::markSettingsField(SettingsField field) { form_.markSettingsField(field); }
