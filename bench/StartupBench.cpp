// Start-up time to the window shown and idle resident memory of the program, against a minimal
// program with an empty window that links the same libraries; each started as its own process, alternately.
#include "BenchSupport.h"

#include <QByteArray>
#include <QList>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

extern char** environ;

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Launch {
    double shownMs = -1;
    double residentMb = -1;
};

// Starts the program and reads what its probe reports: the moment shown, then the memory.
Launch launch(const char* program)
{
    Launch result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = 0;
    const long long started = monotonicNs();
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    QByteArray output;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "SHOWN")
            result.shownMs = static_cast<double>(parts[1].toLongLong() - started) / 1e6;
        else if (parts[0] == "RSS")
            result.residentMb = parts[1].toDouble() / 1024;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // Other programs may be compared in place of the two built here.
    const char* program = argc > 3 ? argv[2] : BENCH_STARTUP_APP;
    const char* baseline = argc > 3 ? argv[3] : BENCH_STARTUP_EMPTY;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // One start of each first, so both find their libraries in the page cache.
    launch(program);
    launch(baseline);
    std::vector<double> appMs, emptyMs, appMb, emptyMb;
    for (int round = 0; round < rounds; ++round) {
        // Each goes first in every other round, so that neither always follows the other.
        Launch app, empty;
        if (round % 2 == 0) {
            app = launch(program);
            empty = launch(baseline);
        } else {
            empty = launch(baseline);
            app = launch(program);
        }
        if (app.shownMs < 0 || empty.shownMs < 0 || app.residentMb < 0 || empty.residentMb < 0) {
            std::fprintf(stderr, "a program did not report its window\n");
            return 1;
        }
        appMs.push_back(app.shownMs);
        emptyMs.push_back(empty.shownMs);
        appMb.push_back(app.residentMb);
        emptyMb.push_back(empty.residentMb);
    }
    Bench::report("startup_time", Bench::median(appMs), Bench::median(emptyMs), "ms", "ratio<=1.6");
    Bench::report("startup_memory", Bench::median(appMb), Bench::median(emptyMb), "MB", "ratio<=1.3");
    return 0;
}
