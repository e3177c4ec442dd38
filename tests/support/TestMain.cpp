// One main for every test program: a QApplication on the offscreen platform, then GoogleTest.
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>

namespace {

// Qt's painting pool stops its threads when the application object goes, but a stopped
// thread still runs its last steps after Qt has let go of it. The leak check at exit stops
// every thread of the process to read its stack, and a thread leaving at that moment makes
// the check itself crash. So the process leaves only once it is the last thread standing.
void waitUntilTheOnlyThread()
{
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() > 1
           && std::chrono::steady_clock::now() < giveUpAt)
        sched_yield();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    waitUntilTheOnlyThread();
    return result;
}
