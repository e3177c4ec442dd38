/*
 * Plays one measured run through the real window and reads the process's own figures around it.
 * runFromWindow fills in the settings, waits for the window to be exposed, then clicks Start
 * between paired readings of the processor clocks, while a timer on the same thread samples
 * residentMb. idleGapMs puts the same gap meter on an otherwise idle event loop, as a pause to
 * compare the run's longest one with.
 */
#include "WindowRun.h"

#include "BenchSupport.h"
#include "ScriptedDialogs.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace Bench {

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages: 25600 pages of 4096 bytes give 100 MB. Too few
    // fields give 0, which never raises a peak.
    return fields.size() > 1 ? fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

RunOutcome runFromWindow(TForm1& form, const QString& folder, int wanted, bool gapProcessorTime)
{
    ScriptedDialogs dialogs;
    Dialogs& before = form.dialogs();
    form.setDialogs(dialogs);
    WindowControls::pickTargetFolder(form, dialogs, folder);
    WindowControls::retype(form, "Edit1", QStringLiteral("bench"));
    WindowControls::retype(form, "Edit2", QString::number(wanted));
    WindowControls::setTicked(form, "sCheckBox1", false);
    form.show();
    // A user presses Start on a window already painted: its first paint, which on a real display
    // takes longer than a frame, belongs to the start-up, not to the run.
    QElapsedTimer shown;
    shown.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && shown.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A window exposed at 240 ms handles events until 340 ms; one never exposed is clicked anyway,
    // after about 5.1 s.
    const qint64 exposedAt = shown.elapsed();
    while (shown.elapsed() < exposedAt + 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    GapMeter meter(gapProcessorTime);
    RunOutcome outcome;
    // Resident memory, sampled as often as the window handles its events during the run.
    outcome.idleRssMb = residentMb();
    // Starting from the idle figure gives a peak even when the run ends before the first sample.
    outcome.peakRssMb = outcome.idleRssMb;
    QTimer sampler;
    sampler.setInterval(2);
    QObject::connect(&sampler, &QTimer::timeout, [&outcome] { outcome.peakRssMb = std::max(outcome.peakRssMb, residentMb()); });
    sampler.start();
    meter.start();
    const double processBefore = processMs();
    const double threadBefore = threadMs();
    outcome.clickedAt = std::chrono::steady_clock::now();
    outcome.ms = millisecondsOf([&] { WindowControls::click(form, "Button1"); });
    outcome.cpuMs = processMs() - processBefore;
    outcome.threadCpuMs = threadMs() - threadBefore;
    meter.stop();
    sampler.stop();
    outcome.longestGapMs = meter.longestMs();
    outcome.longestGapAtMs = meter.longestAtMs();
    outcome.longestGapCpuMs = meter.longestCpuMs();
    // Takes what follows the first space: "x 20" gives 20, and text that is no number gives 0.
    outcome.loaded = WindowControls::textOf(form, "sLabel7").section(u' ', 1).toInt();
    for (const auto& box : dialogs.errors)
        std::fprintf(stderr, "error report: %s\n", qPrintable(box.text));
    for (const auto& box : dialogs.messages)
        std::fprintf(stderr, "message: %s\n", qPrintable(box.text));
    // The scripted dialogs end with this function, so the form gets its earlier ones back first.
    form.setDialogs(before);
    return outcome;
}

double idleGapMs()
{
    GapMeter meter;
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    meter.start();
    loop.exec();
    meter.stop();
    return meter.longestMs();
}

} // namespace Bench
