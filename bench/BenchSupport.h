#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace Bench {

// A small real JPEG padded to `bytes` after its end marker: the size of a big photo, a cheap preview.
// `mark` colours a corner of the picture and ends the padding, so that pictures of one size are no
// repeats of each other and differ from their first blocks on, as photographs do.
QByteArray paddedJpeg(qsizetype bytes, quint32 mark = 0);

// Processor time in milliseconds, user and system: of this process (every thread), of its
// children that have been waited for, and of the calling thread alone.
inline double processorMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}
inline double processMs() { return processorMs(RUSAGE_SELF); }
inline double childrenMs() { return processorMs(RUSAGE_CHILDREN); }
inline double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One figure for scripts/bench.sh: the measured value, the baseline from the same run and the
// goal, e.g. "ratio<=1.2" (figure / baseline) or "max<=16" (the figure itself).
inline void report(const char* key, double figure, double baseline, const char* unit, const char* goal)
{
    std::printf("RESULT\t%s\t%.3f\t%.3f\t%s\t%s\n", key, figure, baseline, unit, goal);
    std::fflush(stdout);
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double best(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// For benchmarks whose hosts are all on loopback: no proxy of the environment may stand between
// them and the clients, the program's or the curl tool's.
inline void ignoreProxies()
{
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(proxy);
}

// How many rounds a benchmark plays: its one argument, else $BENCH_ROUNDS, else 5; 0 after printing
// the usage when more arguments came.
inline int roundsFrom(int argc, char** argv, const char* name)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [rounds]\n", name);
        return 0;
    }
    const QByteArray text = argc == 2 ? QByteArray(argv[1]) : qgetenv("BENCH_ROUNDS");
    return text.isEmpty() ? 5 : std::max(1, text.toInt());
}

// Milliseconds taken by one call of `work`.
template <typename Work>
double millisecondsOf(Work&& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// The moment a server's thread saw a request arrive, for a figure that ends there: the first
// mark after clear() counts.
class ArrivalMark final {
public:
    void clear() { ns_ = kUnset; }
    void mark()
    {
        std::int64_t unset = kUnset;
        ns_.compare_exchange_strong(unset, std::chrono::steady_clock::now().time_since_epoch().count());
    }
    bool marked() const { return ns_ != kUnset; }
    // Milliseconds from `start` to the mark.
    double msSince(std::chrono::steady_clock::time_point start) const
    {
        const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration(ns_.load())};
        return std::chrono::duration<double, std::milli>(at - start).count();
    }

private:
    static constexpr std::int64_t kUnset = -1;
    std::atomic<std::int64_t> ns_{kUnset};
};

// The longest time between two passes of event processing: a zero-interval timer fires once
// in every pass, wherever the pass comes from (the main loop or a nested processEvents()).
// With processor time counted (a system call each pass, so off by default), it also tells how much
// of the longest gap the thread spent working rather than waiting or pushed off the processor.
class GapMeter final : public QObject {
public:
    explicit GapMeter(bool countProcessorTime = false) : countProcessorTime_(countProcessorTime)
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }

    void start()
    {
        longestNs_ = 0;
        longestAtNs_ = 0;
        longestCpuMs_ = 0;
        passes_ = 0;
        clock_.start();
        lastNs_ = 0;
        lastCpuMs_ = countProcessorTime_ ? threadMs() : 0;
        timer_.start();
    }

    // Ends the measurement; the time since the last pass counts as a gap too.
    void stop()
    {
        tick();
        timer_.stop();
    }

    double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }
    // When the longest gap began, in milliseconds since start().
    double longestAtMs() const { return static_cast<double>(longestAtNs_) / 1e6; }
    // The thread's processor time within the longest gap; 0 unless counted.
    double longestCpuMs() const { return longestCpuMs_; }
    long passes() const { return passes_; }

private:
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        const double cpuNow = countProcessorTime_ ? threadMs() : 0;
        if (now - lastNs_ > longestNs_) {
            longestNs_ = now - lastNs_;
            longestAtNs_ = lastNs_;
            longestCpuMs_ = cpuNow - lastCpuMs_;
        }
        lastNs_ = now;
        lastCpuMs_ = cpuNow;
        ++passes_;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
    qint64 longestAtNs_ = 0;
    bool countProcessorTime_;
    double lastCpuMs_ = 0;
    double longestCpuMs_ = 0;
    long passes_ = 0;
};

} // namespace Bench
