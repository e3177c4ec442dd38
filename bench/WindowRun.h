#pragma once

#include <QString>

#include <chrono>

class TForm1;

namespace Bench {

// What a whole run from the window took.
struct RunOutcome {
    double ms = 0;
    double cpuMs = 0;        // the process's processor time, every thread (servers it runs included)
    double threadCpuMs = 0;  // the window's own thread
    double longestGapMs = 0;
    double longestGapAtMs = 0;   // when it began, in milliseconds after the Start click
    double longestGapCpuMs = 0;  // the window thread's processor time within it, when counted
    double idleRssMb = 0;        // resident memory with the window shown, before Start
    double peakRssMb = 0;        // the most resident memory seen during the run
    int loaded = 0;
    std::chrono::steady_clock::time_point clickedAt;  // when Start was clicked
};

// A whole run started from the real window, as a click on Start would: `form` is shown and has
// painted its first frame before Start, and the run takes `wanted` images into `folder` (no
// sub-folder). The run's error reports are printed on stderr. `gapProcessorTime` has the gap meter
// count the thread's processor time too, at a system call per pass of event processing.
RunOutcome runFromWindow(TForm1& form, const QString& folder, int wanted, bool gapProcessorTime = false);

// The process's resident memory now, in MB.
double residentMb();

// The noise floor: the longest pause of an idle event loop on this machine right now.
double idleGapMs();

} // namespace Bench
