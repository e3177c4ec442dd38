// Whole runs through the window, as a user starts them: Start by its button or by Enter, Stop by
// its button, the settings and choices locked during a run, the window closed during a run, and
// the run's account as the window's label shows it; one whole run of each service. The run's own
// tables are in tests/search, recorded without the window and run through it too (RunWindow.cpp).
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "TempFolder.h"
#include "TestClock.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "WebImages.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>

namespace {

using WindowControls::control;

using Reply = LoopbackServer::Reply;

QString completed(int count)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов %1").arg(count);
}

// For "/search?q=cat&start=20" this parses "q=cat&start=20". Without a question mark indexOf()
// gives -1, so the whole target is parsed as if it were the query.
QUrlQuery queryOf(const QByteArray& target)
{
    return QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
}

QByteArray json(const QByteArray& body)
{
    return LoopbackServer::response(200, "OK", body, "Content-Type: application/json; charset=utf-8\r\n");
}

// A body of `bytes` bytes that begins as a file of that type does, as the run checks.
QByteArray imageBytes(int bytes, const QByteArray& type = "image/jpeg")
{
    QByteArray body = type == "image/png" ? QByteArray("\x89PNG\r\n\x1a\n", 8)
        : type == "image/gif"             ? QByteArray("GIF89a")
                                          : QByteArray("\xff\xd8\xff\xe0", 4);
    // The signature is cut first when fewer bytes are asked for than it has, so the padding count
    // below cannot turn negative. Ten bytes of GIF are the six of "GIF89a" and four of padding.
    body = body.left(bytes);
    return body + QByteArray(bytes - body.size(), 'x');
}

// A picture that really decodes, for tests that need its dimensions or its preview; imageBytes()
// gives just a signature and padding. The same size and colour give the same bytes, which makes a
// repeat, and another colour makes a different file.
QByteArray png(QSize pixels, QColor colour = Qt::darkCyan)
{
    QImage image(pixels, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The head alone, so that a test can send the body in parts, hold it back or leave it out. The
// length is what the reply promises, not what has been sent.
QByteArray okHead(qsizetype length, const QByteArray& type = QByteArray())
{
    return "HTTP/1.1 200 OK\r\n" + (type.isEmpty() ? QByteArray() : "Content-Type: " + type + "\r\n")
           + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

// The real window offscreen with every service on a loopback server (the classic one chosen), a
// temporary target folder and scripted dialogs.
class WholeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        reopen(TransferLimits{});
        // The handler looks the page up when a request comes, so tests fill `pages` after SetUp. A
        // start of 20 is page 1 and a start of 40 is page 2; a number not in the map gets a page
        // without links, which ends the paging.
        server.route("/search", LoopbackServer::Handler([this](const LoopbackServer::Request& r) {
            const auto page = pages.find(startOf(r.target) / 20);
            return page == pages.end() ? LoopbackServer::ok("<html>no more</html>") : LoopbackServer::ok(page->second);
        }));
    }

    // Replaces the window with a new one that has the given limits and the fixture's usual
    // settings. Settings typed earlier and timers owned by the old window go with it, so a test
    // calls this before it changes anything else.
    void reopen(TransferLimits limits)
    {
        form = std::make_unique<TForm1>(ServiceCatalog::Classic(),
                                        TForm1::ServiceSites{{QStringLiteral("bing"), server.url()},
                                                             {QStringLiteral("wikimedia"), server.url()},
                                                             {QStringLiteral("openverse"), server.url()},
                                                             {QStringLiteral("classic"), server.hostAndPort()}},
                                        RunSetup{limits, EngineSetup{clock.source(), {}}, {}});
        // The scripted dialogs are handed over before the target folder is picked, because the
        // pick works through them.
        form->setDialogs(dialogs);
        WindowControls::pickTargetFolder(*form, dialogs, folder.path());
        WindowControls::retype(*form, "Edit1", QStringLiteral("cat"));
        WindowControls::retype(*form, "Edit2", QStringLiteral("100"));
        WindowControls::setTicked(*form, "sCheckBox1", false);
        // image() serves the same bytes under every name: those are no repeats here.
        WindowControls::setTicked(*form, "sCheckBox3", false);
        form->show();
    }

    // The entry is found by the service's key and not by its position. The check compares
    // addresses, which works because the catalogue returns the same object each time.
    void choose(const SearchService& service)
    {
        WindowControls::choose(*form, "sComboBox1", control<QComboBox>(*form, "sComboBox1")->findData(service.key()));
        ASSERT_EQ(form->searchChoice().service, &service);
    }

    // The run is over when this returns, and the tests read its results straight away. Whatever
    // has to happen during a run must therefore be set up beforehand, on a timer that fires while
    // the run lets the window handle events.
    void start() { WindowControls::click(*form, "Button1"); }
    void clickStart() { QTest::mouseClick(control<QPushButton>(*form, "Button1"), Qt::LeftButton); }

    // Presses Stop by its button once `ready` holds, as the user would while the run goes on.
    void clickStopWhen(std::function<bool()> ready)
    {
        // The timer belongs to the window, so it cannot outlive the form its callback reads. It
        // polls until the condition holds and Stop is enabled, then presses once and removes
        // itself.
        auto* timer = new QTimer(form.get());
        QObject::connect(timer, &QTimer::timeout, form.get(), [this, ready, timer] {
            if (ready() && control<QPushButton>(*form, "Button2")->isEnabled()) {
                QTest::mouseClick(control<QPushButton>(*form, "Button2"), Qt::LeftButton);
                timer->deleteLater();
            }
        });
        timer->start(1);
    }

    // A target without a start parameter counts as 0, the first page.
    static int startOf(const QByteArray& target) { return queryOf(target).queryItemValue(QStringLiteral("start")).toInt(); }

    QByteArray link(const QByteArray& name) const { return server.url(QStringLiteral("/img/")).toLatin1() + name; }

    QByteArray page(const std::vector<QByteArray>& names) const
    {
        QByteArray html = "<html><body>\n";
        for (const QByteArray& name : names)
            html += "<a href=\"" + link(name) + "\"><img src=\"x\"></a>\n";
        return html + "</body></html>";
    }

    void image(const QByteArray& name, int bytes, const QByteArray& type = "image/jpeg")
    {
        server.route("/img/" + name, LoopbackServer::ok(imageBytes(bytes, type), type));
    }

    // Each picture's data is JSON inside an HTML attribute. The slashes of the link are escaped
    // for JSON first; the quotes of the finished object then become &quot;, as a bare quote would
    // end the attribute early.
    QByteArray bingPage(const std::vector<QByteArray>& names) const
    {
        QByteArray html = "<ul class=\"dgControl_list\">\n";
        for (const QByteArray& name : names) {
            QByteArray meta = R"({"purl":"http:\/\/ex.com\/)" + name + R"(","murl":")" + link(name).replace("/", "\\/")
                + R"("})";
            meta.replace("\"", "&quot;");
            html += "<li><a class=\"iusc\" m=\"" + meta + "\" href=\"/images/search\"><img></a></li>\n";
        }
        return html + "</ul>";
    }

    // One entry of the service's reply. The file type is whatever follows the last dot, so "a.png"
    // gives "png", and `bytes` is the size announced for the file, which callers keep equal to the
    // size they serve.
    QByteArray openverseResult(const QByteArray& name, qsizetype bytes) const
    {
        return R"({"title":"T )" + name + R"(","url":")" + link(name) + R"(","creator":"Bo","license":"by-sa",)"
            + R"("license_version":"2.0","license_url":"https://creativecommons.org/licenses/by-sa/2.0/",)"
            + R"("foreign_landing_url":"https://www.flickr.com/photos/bo/)" + name + R"(","filesize":)"
            + QByteArray::number(bytes) + R"(,"filetype":")" + name.mid(name.lastIndexOf('.') + 1) + "\"}";
    }

    void openversePages(std::vector<QList<QByteArray>> pagesOfResults)
    {
        const int count = static_cast<int>(pagesOfResults.size());
        // The pages are captured by value because the route outlives this call. Page numbers start
        // at 1, so page 1 reads index 0; a number outside the range, or a missing one read as 0,
        // gets an empty result list.
        server.route("/v1/images/", LoopbackServer::Handler([pagesOfResults, count](const LoopbackServer::Request& r) {
            const int page = queryOf(r.target).queryItemValue(QStringLiteral("page")).toInt();
            const QList<QByteArray> results = page >= 1 && page <= count
                ? pagesOfResults[static_cast<std::size_t>(page - 1)] : QList<QByteArray>();
            return Reply().send(json(R"({"result_count":99,"page_count":)" + QByteArray::number(count)
                                     + R"(,"page_size":20,"page":)" + QByteArray::number(page) + R"(,"results":[)"
                                     + results.join(',') + "]}"));
        }));
    }

    QStringList listLines() const
    {
        QStringList lines;
        for (int i = 0; i < control<QListWidget>(*form, "ListBox1")->count(); ++i)
            lines << control<QListWidget>(*form, "ListBox1")->item(i)->text();
        return lines;
    }

    // The role holds a list of strings, joined here without a separator to give the full path of
    // the saved file.
    QString pathRecordOf(int line) const
    {
        return control<QListWidget>(*form, "ListBox1")->item(line)->data(TForm1::PathRecordRole).toStringList().join(QString());
    }

    // The starts asked of the classic service, in the order the requests came. Other services use
    // other paths, so an empty result also shows that the classic one was not asked.
    std::vector<int> pageStarts() const
    {
        std::vector<int> starts;
        for (const auto& r : server.requests())
            if (r.target.startsWith("/search?"))
                starts.push_back(startOf(r.target));
        return starts;
    }

    // Counts every request for exactly this picture. A picture is first probed and then
    // downloaded, so one complete download normally shows as two.
    int imageRequests(const QByteArray& name) const
    {
        int count = 0;
        for (const auto& r : server.requests())
            count += r.target == "/img/" + name ? 1 : 0;
        return count;
    }

    int requestsTo(const QByteArray& path) const
    {
        int count = 0;
        for (const auto& r : server.requests())
            count += r.target.startsWith(path) ? 1 : 0;
        return count;
    }

    // Takes what follows the first space of the label, so "Загружено: 3" gives 3. A label with no
    // number there gives 0.
    int counter() const { return control<QLabel>(*form, "sLabel7")->text().section(u' ', 1).toInt(); }
    // Both signs of an ended run are required: the settings open again and Stop disabled.
    bool idle() const { return form->settingsEnabled() && !control<QPushButton>(*form, "Button2")->isEnabled(); }

    // Every file under the target folder, hidden ones included.
    QStringList everyFile() const
    {
        QStringList files;
        QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder.path()).relativeFilePath(it.next());
        // The iterator promises no order, so the names are sorted to make comparisons with a fixed
        // list possible.
        files.sort();
        return files;
    }

    TestClock clock;   // declared before the window, which reads it until it goes
    LoopbackServer server;
    TempFolder folder;
    ScriptedDialogs dialogs;
    std::map<int, QByteArray> pages;   // page number → body
    // Declared last and so destroyed first, while the clock, the server and the dialogs it uses
    // still exist.
    std::unique_ptr<TForm1> form;
};

// --- One whole run of each service, started by its button ---------------------------------------

// Moved from tests/search/SearchRunTest.cpp (PagesUntilOneBringsNoNewLink), which starts its runs without the window.
TEST_F(WholeRun, ClassicRunStartedByTheButton)
{
    pages[0] = page({"a.jpg", "b.jpg"});
    // The second page repeats b.jpg beside the new c.png, so paging goes on and b.jpg is not taken
    // twice. The third request, at 40, finds no link at all and ends the run, which gives the
    // starts 0, 20 and 40.
    pages[1] = page({"c.png", "b.jpg"});
    for (const char* name : {"a.jpg", "b.jpg", "c.png"})
        image(name, 2048);
    clickStart();
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"),
                                             QStringLiteral("3-c.png")}));
    EXPECT_EQ(form->statusText(), completed(3));
    EXPECT_EQ(control<QLabel>(*form, "sLabel7")->text(), QStringLiteral("Загружено: 3"));
    EXPECT_EQ(pathRecordOf(2), folder.file(QStringLiteral("3-c.png")));
    EXPECT_TRUE(idle());
}

// Moved from tests/search/BingRunTest.cpp (PagesUntilOneBringsNoNewLink, its click of the button).
TEST_F(WholeRun, BingRunStartedByTheButton)
{
    choose(ServiceCatalog::Bing());
    const QByteArray first = bingPage({"a.jpg", "b.gif"});
    // The page is served for first=1 and an empty block for any later position, so the run ends
    // after the two pictures.
    server.route("/images/async", LoopbackServer::Handler([first](const LoopbackServer::Request& r) {
        return LoopbackServer::ok(queryOf(r.target).queryItemValue(QStringLiteral("first")) == u"1" ? first
                                                                                                     : QByteArray("<div></div>"));
    }));
    image("a.jpg", 2048);
    image("b.gif", 10, "image/gif");
    clickStart();
    // Unlike the classic run above, a run of this service also leaves the sources file beside the
    // pictures.
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.gif"), kSourcesFileName}));
    EXPECT_EQ(listLines(), (QStringList{QString::fromLatin1(link("a.jpg")), QString::fromLatin1(link("b.gif"))}));
    EXPECT_EQ(form->statusText(), completed(2));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(idle());
}

// The service's reply carries one picture with its size, page and licence. The announced size is
// computed from the same png() call that is served, so the two agree.
TEST_F(WholeRun, CommonsRunStartedByTheButton)
{
    choose(ServiceCatalog::Wikimedia());
    const QByteArray reply = R"({"batchcomplete":true,"query":{"pages":[{"ns":6,"title":"File:A.png","index":1,)"
                             R"("imageinfo":[{"size":)" + QByteArray::number(png({40, 30}).size()) + R"(,"url":")"
                             + link("A.png") + R"(","descriptionurl":"https://commons.wikimedia.org/wiki/File:A.png",)"
                             R"("mime":"image/png","extmetadata":{"LicenseShortName":{"value":"CC BY 4.0"}}}]}]}})";
    server.route("/w/api.php", LoopbackServer::Handler([reply](const LoopbackServer::Request& r) {
        // Offset 0 gets the one result; any further offset gets an empty object, which has to be
        // taken as the end of the results and not as an error.
        return Reply().send(json(queryOf(r.target).queryItemValue(QStringLiteral("gsroffset")) == u"0" ? reply : "{}"));
    }));
    server.route("/img/A.png", LoopbackServer::ok(png({40, 30}), "image/png"));
    clickStart();
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-A.png"), kSourcesFileName}));
    EXPECT_EQ(form->statusText(), completed(1));
    // The preview needs a file that decodes, which is why this test serves png() and not
    // imageBytes().
    EXPECT_FALSE(control<QLabel>(*form, "Image1")->pixmap().isNull()) << "the picture is previewed";
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(idle());
}

// One page with one result, its announced size equal to the served file's. Besides the files, the
// list line's tooltip is checked, as it carries the outcome in words.
TEST_F(WholeRun, OpenverseRunStartedByTheButton)
{
    choose(ServiceCatalog::Openverse());
    openversePages({{openverseResult("a.png", png({40, 30}).size())}});
    server.route("/img/a.png", LoopbackServer::ok(png({40, 30}), "image/png"));
    clickStart();
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.png"), kSourcesFileName}));
    EXPECT_EQ(form->statusText(), completed(1));
    ASSERT_EQ(control<QListWidget>(*form, "ListBox1")->count(), 1);
    EXPECT_EQ(control<QListWidget>(*form, "ListBox1")->item(0)->toolTip(), QStringLiteral("Сохранено: 1-a.png"));
    EXPECT_TRUE(idle());
}

// --- Stop by its button, and the window closed during a run --------------------------------------

// Moved from tests/search/SearchRunTest.cpp (StopDuringADownloadDeletesThePartialFile, its click of Стоп).
TEST_F(WholeRun, StopByItsButtonDuringADownloadDeletesThePartialFile)
{
    // The window is replaced before the count is typed, since a new window starts from the
    // fixture's settings again.
    reopen({1, 1});
    WindowControls::retype(*form, "Edit2", QStringLiteral("2"));
    pages[0] = page({"slow.jpg", "b.jpg"});
    image("b.jpg", 10);
    const QByteArray body(4000, 'x');
    // The head promises 4000 bytes, but 100 are sent before the stall. The download is thus
    // certainly unfinished when Stop is pressed, with part of the file already received.
    server.route("/img/slow.jpg", Reply().send(okHead(4000) + body.left(100)).stall().send(body.mid(100)));
    clickStopWhen([this] { return server.requestCount() >= 3; });   // the page, the probe, the download
    start();
    // Released after the run has ended, so it is Stop and not the rest of the body that ended the
    // download.
    server.releaseStalls();
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(form->statusText(), completed(0));
    // The second link must not have been requested at all, not even probed: Stop ends the run and
    // not just the current picture.
    EXPECT_EQ(imageRequests("b.jpg"), 0);
    EXPECT_EQ(control<QProgressBar>(*form, "ProgressBar1")->value(), 0);
    EXPECT_TRUE(idle());
}

// Moved from tests/search/SearchRunTest.cpp.
TEST_F(WholeRun, ClosingDuringARunStopsItAndTheWindowClosesWhenItHasEnded)
{
    reopen({1, 1});
    pages[0] = page({"slow.jpg", "b.jpg"});
    image("b.jpg", 10);
    const QByteArray body(4000, 'x');
    // The picture's body is held half way until the test lets it go: only Stop ends its download.
    server.route("/img/slow.jpg", Reply().send(okHead(4000) + body.left(100)).stall().send(body.mid(100)));
    WindowControls::retype(*form, "sSpinEdit1", QStringLiteral("1000"));
    bool tried = false;
    bool accepted = true;
    bool visibleAfterClose = false;
    auto* timer = new QTimer(form.get());
    // Locals are captured by reference, which is sound because start() returns after the run while
    // they are still alive. The results are stored here and checked afterwards, where `tried`
    // shows that the close really took place during the run.
    QObject::connect(timer, &QTimer::timeout, form.get(), [&, timer] {
        if (server.requestCount() >= 3) {   // the page, the probe, the download
            tried = true;
            // close() is refused while the run goes on, but the request is remembered: the window
            // is still visible right after it and hidden by the time start() has returned.
            accepted = form->close();
            visibleAfterClose = form->isVisible();
            timer->stop();
        }
    });
    timer->start(1);
    start();
    server.releaseStalls();
    ASSERT_TRUE(tried);
    EXPECT_FALSE(accepted) << "the window closes only once the run has ended";
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(form->closeRequested());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(folder.entries().isEmpty()) << folder.entries().join(u' ').toStdString();
    EXPECT_EQ(imageRequests("b.jpg"), 0);
    EXPECT_EQ(form->statusText(), completed(0));
    EXPECT_TRUE(dialogs.errors.empty());
}

// Moved from tests/search/SideBySideTest.cpp.
TEST_F(WholeRun, ClosingTheWindowDuringAFlightStopsTheRunAndEndsTheProgram)
{
    std::array<LoopbackServer, 3> hosts;
    std::vector<QByteArray> links;
    for (int i = 0; i < 4; ++i) {
        // Four links over three servers: w0 and w3 share the first, w1 and w2 have one each, so
        // pictures from different hosts can be under way together.
        LoopbackServer& host = hosts[static_cast<std::size_t>(i % 3)];
        const QByteArray name = "w" + QByteArray::number(i) + ".jpg";
        // The handler is copied into the route, so its count of calls lives behind a shared
        // pointer. The first request for a picture, the probe, is answered at once; later ones
        // pause first, which leaves time for the close to land in mid-download.
        auto calls = std::make_shared<int>(0);
        host.route("/img/" + name, LoopbackServer::Handler([=](const LoopbackServer::Request&) {
            Reply reply;
            if (++*calls > 1)
                reply.pause(80);
            reply.send(okHead(300) + QByteArray(300, 'w'));
            reply.keepAlive = true;
            return reply;
        }));
        links.push_back(host.url(QStringLiteral("/img/")).toLatin1() + name);
    }
    // Built by hand because page() links to the fixture's own server and these pictures are on
    // three others.
    QByteArray html = "<html><body>\n";
    for (const QByteArray& l : links)
        html += "<a href=\"" + l + "\"><img src=\"x\"></a>\n";
    pages[0] = html + "</body></html>";
    // Closed once the run is under way: its first link is listed.
    auto* watcher = new QTimer(form.get());
    QObject::connect(watcher, &QTimer::timeout, form.get(), [this, watcher] {
        if (control<QListWidget>(*form, "ListBox1")->count() > 0) {
            form->close();
            watcher->deleteLater();
        }
    });
    watcher->start(1);
    start();
    // The close stops the run as Стоп does: what was committed stays, nothing in flight is left half written.
    const QStringList files = everyFile();
    const QStringList whole{QStringLiteral("1-w0.jpg"), QStringLiteral("2-w1.jpg"), QStringLiteral("3-w2.jpg"),
                            QStringLiteral("4-w3.jpg")};
    // How many files were finished depends on timing, so any number is accepted as long as they
    // are the first ones in link order. With two files they must be 1-w0.jpg and 2-w1.jpg; a gap
    // or a leftover part file, hidden ones included, fails.
    EXPECT_EQ(files, whole.mid(0, files.size()));
    EXPECT_TRUE(form->closeRequested());
    EXPECT_FALSE(form->isVisible());
}

// Moved from tests/search/ScanTest.cpp: the window's harvest of a page scans nothing once Стоп is off.
TEST_F(WholeRun, NothingIsScannedOnceStopIsPressed)
{
    WindowControls::setTicked(*form, "sCheckBox2", true);
    form->runContext().setStopEnabled(false);   // as once Стоп is pressed
    // The text holds a quoted link of the kind a page has, so the zero comes from Stop being off
    // and not from a lack of links.
    EXPECT_EQ(form->FindImageURL(QStringLiteral("\"") + QString::fromLatin1(link("a.jpg")) + u'"'), 0);
    EXPECT_TRUE(listLines().isEmpty());
}

// Moved from tests/search/SideBySideTest.cpp: a stepped clock that stands still decides the
// engine's limits and never the window's answers: the bar follows a body that stalls and Stop is
// honoured, with no reading of the clock moving. Should the window go many readings without a
// turn, the clock jumps ten minutes, so that the time limit ends the run and the test fails
// rather than hangs.
TEST_F(WholeRun, AClockThatStandsStillLeavesTheWindowAnswering)
{
    // A server of its own, so that its request count covers this picture alone. The first request,
    // the probe, gets just the head; the second gets 1000 of the promised 5000 bytes and then
    // stalls.
    LoopbackServer host;
    host.route("/img/b.jpg", LoopbackServer::Handler([&host](const LoopbackServer::Request&) {
        return host.requestCount() > 1 ? Reply().send(okHead(5000) + QByteArray(1000, 's')).stall()
                                       : LoopbackServer::keptAlive(Reply().send(okHead(5000)));
    }));
    pages[0] = "<a href=\"" + host.url(QStringLiteral("/img/b.jpg")).toLatin1() + "\">";
    WindowControls::retype(*form, "sSpinEdit1", QStringLiteral("1"));
    struct Still {
        int readingsSinceTurn = 0;
        bool frozen = false;
    };
    // Shared because the clock is a member of the fixture and keeps this function after the test's
    // own locals are gone.
    auto still = std::make_shared<Still>();
    clock.set([still] {
        // Readings are counted since the window's last turn, and the one after 5000 sets `frozen`,
        // which is not cleared again. From then on the clock reads 605000 instead of 5000, the
        // jump that lets the time limit end the run.
        still->frozen = still->frozen || ++still->readingsSinceTurn > 5000;
        return still->frozen ? 5000u + 600'000u : 5000u;
    });
    int barWhenStopped = -1;
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, form.get(), [&, timer] {
        // This callback runs only when the window handles events, so reaching it is the turn that
        // resets the count.
        still->readingsSinceTurn = 0;
        // Stop is pressed once the bar has moved on the first 1000 bytes alone, as the rest is
        // still held back. The bar's value is kept for the check below, and -1 would mean that
        // this moment never came.
        if (host.requestCount() == 2 && control<QProgressBar>(*form, "ProgressBar1")->value() > 0 && control<QPushButton>(*form, "Button2")->isEnabled()) {
            barWhenStopped = control<QProgressBar>(*form, "ProgressBar1")->value();
            QTest::mouseClick(control<QPushButton>(*form, "Button2"), Qt::LeftButton);
            timer->deleteLater();
        }
    });
    timer->start(1);
    start();
    host.releaseStalls();
    EXPECT_GT(barWhenStopped, 0) << "the bar never showed the body's first part";
    EXPECT_FALSE(still->frozen) << "the window had no turn while the clock stood still";
    EXPECT_EQ(everyFile(), QStringList()) << "no part file is left";
    EXPECT_EQ(counter(), 0);
    EXPECT_TRUE(idle());
}

// --- The run's account in the window's label ------------------------------------------------

// Moved from tests/search/OutcomesTest.cpp (SummaryOfAMixedRunCountsEveryReason), the label's part.
TEST_F(WholeRun, SummaryOfAMixedRunFitsTheLabel)
{
    // The eight links cover every count of the account: saved.png is saved, again.png has the same
    // bytes, small.png is 50 × 40 against a wish for 100, big.jpg and anim.gif do not fit, the 503
    // and the 404 fail, and listed.png is in the list already. That is 1 + 1 + 1 + 2 + 2 + 1.
    WindowControls::setTicked(*form, "sCheckBox3", true);
    WindowControls::setTicked(*form, "CheckBox2", false);   // no GIF wanted
    WindowControls::retype(*form, "Edit4", QStringLiteral("100"));
    WindowControls::retype(*form, "Edit2", QStringLiteral("10"));
    WindowControls::retype(*form, "Edit3", QStringLiteral("20"));   // KB at most
    const auto serve = [this](const QByteArray& name, const QByteArray& reply) { server.route("/img/" + name, Reply().send(reply)); };
    serve("saved.png", okHead(png({200, 150}, Qt::darkGreen).size(), "image/png") + png({200, 150}, Qt::darkGreen));
    serve("again.png", okHead(png({200, 150}, Qt::darkGreen).size(), "image/png") + png({200, 150}, Qt::darkGreen));
    serve("small.png", okHead(png({50, 40}).size(), "image/png") + png({50, 40}));
    serve("failed.jpg", LoopbackServer::response(503, "Service Unavailable", "busy"));
    serve("nobody.jpg", LoopbackServer::response(404, "Not Found", "gone", "Content-Type: text/html\r\n"));
    // Just the head is sent. The announced 40960 bytes are 40 KB, twice the 20 allowed, so the
    // picture has to be refused without its body.
    serve("big.jpg", okHead(40960));
    // Put into the list before the run, so the run meets this link as one it already has; no route
    // is needed for it.
    form->runContext().appendListLine(QString::fromLatin1(link("listed.png")));
    pages[0] = page({"saved.png", "again.png", "small.png", "failed.jpg", "nobody.jpg", "big.jpg", "listed.png", "anim.gif"});
    start();
    ASSERT_TRUE(idle());
    const QString whole = QStringLiteral("Сохранено 1 из 10 · повторов 1 · меньше размера 1 · не подошли 2 · "
                                         "не загрузились 2 · уже в списке 1");
    // The tooltip and the accessible description hold the whole account, while the visible text
    // may be shortened to fit.
    EXPECT_EQ(control<QLabel>(*form, "sLabel12")->accessibleDescription(), whole);
    EXPECT_EQ(control<QLabel>(*form, "sLabel12")->accessibleName(), QStringLiteral("Итоги загрузки"));
    EXPECT_EQ(control<QLabel>(*form, "sLabel12")->toolTip(), whole);
    // The label shows the files saved, then as many reasons as fit its two lines, and says when more are left.
    const QStringList shown = control<QLabel>(*form, "sLabel12")->text().split(u'\n');
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], QStringLiteral("Сохранено 1 из 10"));
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("повторов 1 · "))) << shown[1].toStdString();
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral(" …"))) << shown[1].toStdString();
    // The height the wrapped text needs at the label's width must not exceed the label's own, or
    // its lower part would be cut off.
    EXPECT_LE(control<QLabel>(*form, "sLabel12")->heightForWidth(control<QLabel>(*form, "sLabel12")->width()), control<QLabel>(*form, "sLabel12")->height());
}

// Moved from tests/search/OutcomesTest.cpp (ASecondRunCountsTheLinksAlreadyListed), the label's part.
TEST_F(WholeRun, ASecondRunShowsTheLinksAlreadyListed)
{
    server.route("/img/a.png", LoopbackServer::ok(png({40, 30}), "image/png"));
    server.route("/img/b.png", LoopbackServer::ok(png({40, 30}, Qt::red), "image/png"));
    pages[0] = page({"a.png", "b.png"});
    WindowControls::retype(*form, "Edit2", QStringLiteral("5"));
    start();
    // The second run reads the same page and finds both links already in the list. It saves none
    // of the 5 wanted, and its account starts afresh instead of adding to the first run's 2.
    start();
    EXPECT_EQ(form->statusText(), completed(0));
    EXPECT_EQ(control<QLabel>(*form, "sLabel12")->text(), QStringLiteral("Сохранено 0 из 5\nуже в списке 2"));
}

// --- Enter starts the run (moved from tests/search/FirstHourTest.cpp) ---------------------------

struct EnterCase {
    const char* edit;
    // Qt tells the main Enter key, Key_Return, from the one on the keypad, Key_Enter, so each has
    // to be tested by itself.
    Qt::Key key;
};

// Found by the test library when it prints a parameter, so a failure names the field instead of
// dumping bytes.
void PrintTo(const EnterCase& row, std::ostream* out) { *out << row.edit; }

// WholeRun is a plain fixture, so the parameter comes from a second base, which adds GetParam()
// without another test base.
class EnterStarts : public WholeRun, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(EnterStarts, TheRunAsStartDoes)
{
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    auto* edit = form->findChild<QLineEdit*>(QLatin1String(GetParam().edit));
    // The field's name comes from the table, so a wrong one stops the test here instead of
    // dereferencing null.
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClick(edit, GetParam().key);
    // One page with a link and one without, requested once each: the key started a single complete
    // run.
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20}));
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-a.jpg")});
    EXPECT_EQ(form->statusText(), completed(1));
    EXPECT_TRUE(idle());
}

// Edit1 is in the table twice. The "_keypad" suffix keeps the test names unique: Edit1 and
// Edit1_keypad.
INSTANTIATE_TEST_SUITE_P(Table, EnterStarts, ::testing::Values(
    EnterCase{"Edit1", Qt::Key_Return},
    EnterCase{"Edit1", Qt::Key_Enter},
    EnterCase{"Edit2", Qt::Key_Return},
    EnterCase{"Edit33", Qt::Key_Return},
    EnterCase{"Edit3", Qt::Key_Enter},
    EnterCase{"Edit4", Qt::Key_Return},
    EnterCase{"Edit5", Qt::Key_Return}),
    [](const auto& row) { return std::string(row.param.edit) + (row.param.key == Qt::Key_Enter ? "_keypad" : ""); });

// Holds a run in mid-download and presses both Enter keys in three fields. A second run would show
// as more page requests, a second file, another list line or a message.
TEST_F(WholeRun, EnterDuringARunStartsNoOther)
{
    pages[0] = page({"a.jpg"});
    server.route("/img/a.jpg", LoopbackServer::Handler([calls = std::make_shared<int>(0)](const LoopbackServer::Request&) {
        // The probe is answered; the download waits until the test lets it go on.
        Reply reply;
        reply.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
        if (++*calls > 1)
            reply.stall().send(QByteArray(10, 'x'));
        return reply;
    }));
    int pressed = 0;
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, form.get(), [&, timer] {
        // Two requests mean that the probe is answered and the download is waiting, so the run is
        // certainly still going on when the keys are pressed.
        if (imageRequests("a.jpg") < 2)
            return;
        timer->deleteLater();
        for (QLineEdit* edit : {control<QLineEdit>(*form, "Edit1"), control<QLineEdit>(*form, "Edit2"), control<QLineEdit>(*form, "Edit4")}) {
            QTest::keyClick(edit, Qt::Key_Return);
            QTest::keyClick(edit, Qt::Key_Enter);
        }
        ++pressed;
        // Has to be done here and not after start(), which does not return until the run has its
        // ten bytes.
        server.releaseStalls();
    });
    timer->start(1);
    start();
    // Shows that the keys were pressed, and once; without this the checks below would also pass
    // for a run that nobody disturbed.
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20}));
    EXPECT_EQ(imageRequests("a.jpg"), 2);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-a.jpg")});
    EXPECT_EQ(listLines().size(), 1);
    EXPECT_EQ(form->statusText(), completed(1));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(idle());
}

// --- The choices locked during a run ---------------------------------------------------------

// Turns the mouse wheel one notch over the widget.
void wheel(QWidget* widget, int notches)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // A wheel notch is 120 units in Qt. A positive count turns the wheel away from the user, which
    // moves a combo box up its list; a negative one moves it down.
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Moved from tests/search/ServiceRunTest.cpp (ChoiceIsLockedDuringARunWhichKeepsItsService); the
// run keeping its service whatever the settings say stays there.
TEST_F(WholeRun, ServiceChoiceIsLockedDuringARunWhichKeepsItsService)
{
    choose(ServiceCatalog::Openverse());
    // The two pictures are on separate pages, so the run has already gone on to its second page
    // when b.jpg is asked for and the choice is tried.
    openversePages({{openverseResult("a.jpg", 100)}, {openverseResult("b.jpg", 100)}});
    image("a.jpg", 100);
    // Each reply for b.jpg stalls after its head, so the run waits while the callback tries the
    // choice.
    server.route("/img/b.jpg", Reply().send(okHead(100)).stall().send(imageBytes(100)));
    int tries = 0;
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, form.get(), [&, timer] {
        // deleteLater() takes effect once control is back in the event loop, so the count also
        // guards against a second round of input.
        if (imageRequests("b.jpg") == 0 || tries > 0)
            return;
        ++tries;
        // A click, a key and the wheel are the three ways a user could change a combo box, and
        // each must leave the service as it was.
        QTest::mouseClick(control<QComboBox>(*form, "sComboBox1"), Qt::LeftButton);
        QTest::keyClick(control<QComboBox>(*form, "sComboBox1"), Qt::Key_Up);
        wheel(control<QComboBox>(*form, "sComboBox1"), 1);
        EXPECT_EQ(form->searchChoice().service, &ServiceCatalog::Openverse()) << "the choice refused input";
        // Even a change the user could not make leaves the run with the service it started with.
        control<QComboBox>(*form, "sComboBox1")->setCurrentIndex(control<QComboBox>(*form, "sComboBox1")->findData(QStringLiteral("classic")));
        server.releaseStalls();
        timer->deleteLater();
    });
    timer->start(1);
    start();
    EXPECT_EQ(tries, 1);
    // Both pages came from the service chosen at the start. The box was set to the classic one
    // between the pictures, yet the classic service got no request.
    EXPECT_EQ(requestsTo("/v1/images/"), 2);
    EXPECT_EQ(pageStarts(), std::vector<int>{});
    EXPECT_EQ(form->statusText(), completed(2));
    EXPECT_TRUE(control<QLabel>(*form, "sLabel8")->isEnabled());
}

// Moved from tests/search/WishesRunTest.cpp.
TEST_F(WholeRun, ChoicesAreLockedDuringARunAndKeepTheirLook)
{
    // A service that takes a licence is needed here: with the classic one the licence box is
    // disabled anyway and the lock could not be seen.
    choose(ServiceCatalog::Openverse());
    WindowControls::choose(*form, "sComboBox2", 1);
    WindowControls::retype(*form, "Edit4", QStringLiteral("10"));
    WindowControls::retype(*form, "Edit5", QStringLiteral("10"));
    WindowControls::setTicked(*form, "sCheckBox3", true);
    openversePages({{openverseResult("a.png", png({40, 30}).size())}});
    // The body is held back until the callback has finished, which keeps the choices locked for
    // all its checks.
    server.route("/img/a.png", Reply().send(okHead(png({40, 30}).size(), "image/png")).stall().send(png({40, 30})));
    const QList<QWidget*> choices{control<QComboBox>(*form, "sComboBox2"), control<QLineEdit>(*form, "Edit4"), control<QLineEdit>(*form, "Edit5"), control<QCheckBox>(*form, "sCheckBox3")};
    control<QListWidget>(*form, "ListBox1")->setFocus();   // the looks compared are those without the focus
    // Pictures of the four choices, taken before the run and again in the middle of it, so that
    // any greying or other change of look shows as a difference.
    const auto looks = [&] {
        std::vector<QImage> images;
        for (QWidget* choice : choices)
            images.push_back(choice->grab().toImage());
        return images;
    };
    const std::vector<QImage> before = looks();

    bool tried = false;
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, form.get(), [&, timer] {
        if (imageRequests("a.png") == 0)
            return;
        timer->deleteLater();
        tried = true;
        EXPECT_TRUE(looks() == before) << "the choices keep their look";
        // The lock does not disable the widgets, which would grey them. They stay enabled, refuse
        // input and leave the tab order; the caption beside the licence box is what turns grey.
        for (QWidget* choice : choices) {
            EXPECT_TRUE(choice->isEnabled()) << choice->objectName().toStdString();
            EXPECT_FALSE(choice->focusPolicy() & Qt::TabFocus) << choice->objectName().toStdString();
        }
        QTest::mouseClick(control<QComboBox>(*form, "sComboBox2"), Qt::LeftButton);
        EXPECT_FALSE(control<QComboBox>(*form, "sComboBox2")->view()->isVisible()) << "no list opens";
        // Key Down and a wheel turn towards the user would each move an unlocked box from entry 1
        // to entry 2.
        QTest::keyClick(control<QComboBox>(*form, "sComboBox2"), Qt::Key_Down);
        wheel(control<QComboBox>(*form, "sComboBox2"), -1);
        for (QLineEdit* edit : {control<QLineEdit>(*form, "Edit4"), control<QLineEdit>(*form, "Edit5")}) {
            QTest::mouseClick(edit, Qt::LeftButton);
            QTest::keyClicks(edit, QStringLiteral("5"));
            QTest::keyClick(edit, Qt::Key_Backspace);
        }
        QTest::mouseClick(control<QCheckBox>(*form, "sCheckBox3"), Qt::LeftButton);
        QTest::keyClick(control<QCheckBox>(*form, "sCheckBox3"), Qt::Key_Space);
        EXPECT_EQ(control<QComboBox>(*form, "sComboBox2")->currentIndex(), 1);
        EXPECT_EQ(control<QLineEdit>(*form, "Edit4")->text(), QStringLiteral("10"));
        EXPECT_EQ(control<QLineEdit>(*form, "Edit5")->text(), QStringLiteral("10"));
        EXPECT_TRUE(control<QCheckBox>(*form, "sCheckBox3")->isChecked());
        EXPECT_FALSE(control<QLabel>(*form, "sLabel9")->isEnabled()) << "its caption is drawn greyed";
        server.releaseStalls();
    });
    timer->start(1);
    start();
    ASSERT_TRUE(tried);
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.png"), kSourcesFileName}));

    // Unlocked after the run: each takes input again.
    EXPECT_TRUE(control<QLabel>(*form, "sLabel9")->isEnabled());
    for (QWidget* choice : choices)
        EXPECT_TRUE(choice->focusPolicy() & Qt::TabFocus) << choice->objectName().toStdString();
    // The same wheel turn that was refused during the run now moves the box from 1 to 2, so the
    // refusal came from the lock and not from the way the event is sent.
    wheel(control<QComboBox>(*form, "sComboBox2"), -1);
    EXPECT_EQ(control<QComboBox>(*form, "sComboBox2")->currentIndex(), 2);
    // The digit lands after the existing text, so "10" becomes "105".
    QTest::keyClicks(control<QLineEdit>(*form, "Edit4"), QStringLiteral("5"));
    EXPECT_EQ(control<QLineEdit>(*form, "Edit4")->text(), QStringLiteral("105"));
    QTest::mouseClick(control<QCheckBox>(*form, "sCheckBox3"), Qt::LeftButton);
    EXPECT_FALSE(control<QCheckBox>(*form, "sCheckBox3")->isChecked());
}

// Moved from tests/search/WishesRunTest.cpp; with it the window's keeping of the licence chosen
// when another service is chosen, once checked at the start of WishesInTheRequest there.
TEST_F(WholeRun, LicenceIsAnyAndUnavailableWithTheClassicService)
{
    choose(ServiceCatalog::Bing());
    WindowControls::choose(*form, "sComboBox2", 2);
    // The classic service takes no licence, so the box shows its first entry and is disabled, and
    // the settings read Any. The entry chosen before, number 2, must be remembered behind it.
    choose(ServiceCatalog::Classic());
    EXPECT_EQ(control<QComboBox>(*form, "sComboBox2")->currentText(), QStringLiteral("Любая"));
    EXPECT_FALSE(control<QComboBox>(*form, "sComboBox2")->isEnabled());
    EXPECT_FALSE(control<QLabel>(*form, "sLabel9")->isEnabled());
    EXPECT_EQ(form->typedSettings().licence, LicenceChoice::Any);

    // A classic run leaves it so.
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    start();
    // Makes sure a picture was really saved; a run that did nothing would prove little about the
    // box afterwards.
    ASSERT_EQ(counter(), 1);
    EXPECT_EQ(control<QComboBox>(*form, "sComboBox2")->currentText(), QStringLiteral("Любая"));
    EXPECT_FALSE(control<QComboBox>(*form, "sComboBox2")->isEnabled());
    EXPECT_FALSE(control<QLabel>(*form, "sLabel9")->isEnabled());

    // Each service in turn must bring back entry 2, although the box showed entry 0 in between.
    // Going back to the classic one at the end of every round checks that its forced entry does
    // not overwrite the remembered one.
    for (const SearchService* service : {&ServiceCatalog::Openverse(), &ServiceCatalog::Wikimedia(), &ServiceCatalog::Bing()}) {
        choose(*service);
        EXPECT_EQ(control<QComboBox>(*form, "sComboBox2")->currentIndex(), 2) << service->key().toStdString();
        EXPECT_TRUE(control<QComboBox>(*form, "sComboBox2")->isEnabled());
        EXPECT_TRUE(control<QLabel>(*form, "sLabel9")->isEnabled());
        EXPECT_EQ(form->typedSettings().licence, LicenceChoice::ShareCommercial);
        choose(ServiceCatalog::Classic());
        EXPECT_EQ(control<QComboBox>(*form, "sComboBox2")->currentIndex(), 0);
    }
}

} // namespace
