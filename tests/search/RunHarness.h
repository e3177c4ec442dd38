#pragma once

#include "ImageTransfers.h"
#include "LoopbackServer.h"
#include "RecordingRunContext.h"
#include "RunRecord.h"
#include "RunSettings.h"
#include "SearchRun.h"
#include "TempFolder.h"
#include "TestClock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class SearchService;

// A body of `bytes` bytes that begins as a file of that type does, as the run checks.
QByteArray imageBytes(int bytes, const QByteArray& type = "image/jpeg");

// The real window a harness may show its runs in besides recording them. A test program links
// one way to open it: WithoutWindow.cpp opens none; the window's tests open the real window
// offscreen, so that the same tables run through it and give the same records.
class RunWindow {
public:
    virtual ~RunWindow() = default;
    // The window's own run context, over its controls.
    virtual RunContext& context() = 0;
    // Очистить.
    virtual void clearList() = 0;
    // The general error report, as the window shows it when Start throws.
    virtual void report(const QString& message) = 0;
    // The window shows what the recorder holds: status, counter, list lines and their marks,
    // account, messages. Differences are the test's failures.
    virtual void check(const RecordingRunContext& recorded, const QStringList& errors) = 0;
};

// Opens the window, or none; `typed` are the settings the harness starts with, checked against
// the window's own.
std::unique_ptr<RunWindow> OpenRunWindow(const TypedSettings& typed);

// A search run without the window: SearchRun over a recording run context, the settings as a
// TypedSettings value, a loopback server playing the classic search service and the image hosts,
// and a temporary target folder. After each test its record (the run's transcript and the
// servers' requests) is compared with the one kept in tests/search/records; SNAPCOMBER_WRITE_RECORDS=1
// writes them again, from the test programs that show the runs in the window.
class RunHarness : public ::testing::Test {
protected:
    RunHarness();
    ~RunHarness() override;
    void SetUp() override;
    void TearDown() override;

    // A new run that fetches at most `limits` at once; the list and what the run showed stay.
    void reopen(TransferLimits limits);
    // How the harness's runs are set up: `limits`, its clock, the authority the engine trusts, and
    // the listing hold a test may set.
    RunSetup setupWith(TransferLimits limits);

    // Start, as the window runs it: a failure for the general error report is kept in errors().
    void start();
    // Stop, as the user presses it.
    void stop();
    // Presses Stop at the first pass of the window's events where `ready` holds.
    void stopWhen(std::function<bool()> ready);
    // Harvests a page's text outside a run; returns the new links it held.
    int findImageURL(const QString& pageText);
    // Очистить.
    void clearList();
    // A line the list holds before the run.
    void listBefore(const QString& link);

    // The state the run left, as the window would show it.
    QString statusText() const { return recorder->status(); }
    QString counterText() const { return recorder->counter(); }
    // LoadedCount as the counter shows it.
    int counter() const { return recorder->counter().section(u' ', 1).toInt(); }
    QStringList listLines() const { return recorder->links(); }
    QString pathRecordOf(int line) const;
    LinkOutcome::Kind kindOf(int line) const;
    QString reasonOf(int line) const;
    bool marked(int line) const;
    // The whole account, as the window's tooltip and a screen reader tell it.
    QString summary() const;
    QStringList messages() const { return recorder->messages(); }
    QStringList errors() const { return errors_; }
    bool idle() const { return recorder->settingsEnabled() && !recorder->stopEnabled(); }

    // Requests the loopback server has seen.
    static int startOf(const QByteArray& target);
    std::vector<int> pageStarts() const;
    int imageRequests(const QByteArray& name) const;

    // The address of an image on the loopback host.
    QByteArray link(const QByteArray& name) const;
    // A results page listing the images as HTML attributes.
    QByteArray page(const std::vector<QByteArray>& names) const;
    // Serves /img/<name> with a body of `bytes` bytes.
    void image(const QByteArray& name, int bytes, const QByteArray& type = "image/jpeg");

    // Another server whose requests go into the record, its address written as <name>.
    void recordServer(const LoopbackServer& other, const QString& name) { record.addServer(other, name); }
    // The service a run asks, at its site.
    void choose(const SearchService& service, const QString& site);

    // Declared before the run, which reads them until it goes.
    TestClock clock;
    QString caFile;   // empty: the system's authorities
    // Runs on the folder listing's thread before it lists; set before a run starts.
    std::shared_ptr<std::function<void()>> listingHold = std::make_shared<std::function<void()>>();
    LoopbackServer server;
    TempFolder folder;
    std::map<int, QByteArray> pages;   // page number → body
    TypedSettings settings;            // as the window shows them when Start is pressed
    TransferLimits limits;
    std::unique_ptr<RunWindow> window;
    std::unique_ptr<RecordingRunContext> recorder;
    std::unique_ptr<SearchRun> run;
    RunRecord record;

private:
    QStringList errors_;
    bool recordChecked_ = false;
};

inline QUrlQuery queryOf(const QByteArray& target)
{
    return QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
}

QByteArray json(const QByteArray& body, const QByteArray& extraHeaders = QByteArray());

// Every service on the loopback server; each test chooses one, as a user would in the window.
// Bing is chosen when the harness opens.
class ServiceRun : public RunHarness {
protected:
    void SetUp() override;

    void choose(const SearchService& service);

    // A Commons file on the loopback host; a width or height of 0 is not told.
    struct CommonsFile {
        QByteArray name;
        int bytes;
        QByteArray mime;
        int width = 0;
        int height = 0;
        QByteArray licence = "CC BY 4.0";
    };
    // A Commons reply of those files; `more` adds a "continue".
    QByteArray commonsReply(const std::vector<CommonsFile>& files, int firstIndex, bool more) const;
    // Serves Commons pages by their offset, 20 files a page.
    void commonsPages(std::vector<QByteArray> replies);

    QByteArray openverseResult(const QByteArray& name, const char* filetype, const char* filesize) const
    {
        return openverseResult(name, filetype, filesize, 0, 0);
    }
    // The same with the width and height the collection tells; 0 is not told.
    QByteArray openverseResult(const QByteArray& name, const char* filetype, const char* filesize, int width,
                               int height) const;
    void openversePages(std::vector<QList<QByteArray>> pagesOfResults);

    // A bing results page listing images of the loopback host, each with its source page.
    QByteArray bingPage(const std::vector<QByteArray>& names) const;

    std::vector<LoopbackServer::Request> requestsTo(const QByteArray& path) const;
    static QByteArray agentOf(const LoopbackServer::Request& r);
    QByteArray sources() const;

    // Where the three web services answer, when not on the loopback server.
    QString webSite;
};
