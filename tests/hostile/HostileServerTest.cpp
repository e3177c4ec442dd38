// Hostile servers and bad input against the real run: the real window offscreen, a loopback
// server playing the search service and the image hosts, real files. Each row states what must
// hold afterwards: no crash, no partial file, a true counter, the window idle and, where the user
// must be told, a message.
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "TempFolder.h"
#include "TestClock.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using WindowControls::control;

const QString kNoQueryFolder = QStringLiteral("Отдельная директория по данному запросу не может быть создана!");

// A reply of `total` bytes made of one shared megabyte, so the test itself stays small.
LoopbackServer::Reply megabytes(QByteArray head, int count)
{
    const QByteArray block(1024 * 1024, 'x');
    LoopbackServer::Reply reply;
    reply.send(std::move(head));
    for (int i = 0; i < count; ++i)
        reply.send(block);
    return reply;
}

QByteArray headers(const QByteArray& lines) { return "HTTP/1.1 200 OK\r\n" + lines + "\r\n"; }

// A small tmpfs as the target folder; empty when this system does not let us mount.
class SmallDisk final {
public:
    SmallDisk(const QString& path, bool readOnly)
        : path_(QFile::encodeName(path))
    {
        mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

struct Rig;

struct Outcome {
    bool errorReport = false;         // the general error report must tell the user
    QString errorContains;            // ... with this in its text
    QString message;                  // a plain message the user must see
    QStringList files;                // everything left under the target folder, sorted
    int counter = 0;                  // LoadedCount and the counter label
    int listed = -1;                  // lines in the list, when it matters
    int searchRequests = -1;          // requests the search service saw, when it matters
    bool pressStop = false;           // the window must answer: Stop is pressed during the run
};

struct Row {
    const char* name;
    std::function<void(Rig&)> arrange;
    Outcome outcome;
};

struct Rig {
    explicit Rig(TransferLimits limits);

    TestClock clock;   // before the window, which reads it until it goes
    LoopbackServer server;
    TempFolder root;
    QString target = root.file(QStringLiteral("target"));
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    std::optional<LoopbackServer::Reply> firstPage;
    std::unique_ptr<SmallDisk> disk;
    bool skip = false;
    // Runs on every tick of the window during the run: a row's move between two of the run's steps.
    std::function<void()> eachTick;

    void open(TransferLimits limits)
    {
        QDir().mkpath(target);
        form = std::make_unique<TForm1>(ServiceCatalog::Classic(),
                                        TForm1::ServiceSites{{QStringLiteral("classic"), server.hostAndPort()}},
                                        RunSetup{limits, EngineSetup{clock.source(), {}}, {}});
        form->setDialogs(dialogs);
        WindowControls::pickTargetFolder(*form, dialogs, target);
        WindowControls::retype(*form, "Edit1", QStringLiteral("cat"));
        WindowControls::retype(*form, "Edit2", QStringLiteral("100"));
        WindowControls::setTicked(*form, "sCheckBox1", false);
        // image() serves the same bytes under every name: those are no repeats here.
        WindowControls::setTicked(*form, "sCheckBox3", false);
        form->show();
        server.route("/search", LoopbackServer::Handler([this](const LoopbackServer::Request& r) {
            const QUrlQuery query(QString::fromLatin1(r.target.mid(r.target.indexOf('?') + 1)));
            if (query.queryItemValue(QStringLiteral("start")) == u"0" && firstPage)
                return *firstPage;
            return LoopbackServer::ok("<html>no more</html>");
        }));
    }

    QByteArray link(const QByteArray& tail) const { return server.url(QStringLiteral("/img/")).toLatin1() + tail; }
    // A results page whose links sit inside attribute values.
    QByteArray page(const QList<QByteArray>& tails) const
    {
        QByteArray html = "<html>";
        for (const QByteArray& tail : tails)
            html += "<img src=\"" + link(tail) + "\">";
        return html + "</html>";
    }
    void pageOf(const QList<QByteArray>& tails) { firstPage = LoopbackServer::ok(page(tails)); }
    void image(const QByteArray& tail, LoopbackServer::Reply reply) { server.route("/img/" + tail, std::move(reply)); }
    void image(const QByteArray& tail, int bytes)
    {
        image(tail, LoopbackServer::ok(QByteArray(bytes, 'i'), "image/jpeg"));
    }
    void mountTarget(bool readOnly)
    {
        disk = std::make_unique<SmallDisk>(target, readOnly);
        skip = !disk->mounted();
    }

    QStringList filesUnderTarget() const
    {
        QStringList files;
        QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(target).relativeFilePath(it.next()));
        files.sort();
        return files;
    }
    int searchRequests() const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.target.startsWith("/search") ? 1 : 0;
        return n;
    }
    int requestsFor(const QByteArray& requestTarget) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.target == requestTarget ? 1 : 0;
        return n;
    }
};

Rig::Rig(TransferLimits limits)
{
    open(limits);
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Each row runs with the images fetched one at a time, and side by side as the program does.
class HostileServer : public ::testing::TestWithParam<std::tuple<Row, TransferLimits>> {};

TEST_P(HostileServer, RunHoldsItsOutcome)
{
    const Row& row = std::get<0>(GetParam());
    const TransferLimits limits = std::get<1>(GetParam());
    Rig rig(limits);
    row.arrange(rig);
    if (rig.skip)
        GTEST_SKIP() << "mounting a small file system is not permitted here";
    const Outcome& want = row.outcome;

    // Ticks only come while the window processes events; with pressStop the tenth tick presses Stop.
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 10 && want.pressStop && control(*rig.form, "Button2")->isEnabled())
            WindowControls::click(*rig.form, "Button2");
        if (rig.eachTick)
            rig.eachTick();
    });
    ticker.start();
    WindowControls::click(*rig.form, "Button1");
    ticker.stop();

    if (want.pressStop) {
        EXPECT_GE(ticks, 10) << "the window did not answer during the run";
        EXPECT_TRUE(rig.dialogs.errorTexts().isEmpty()) << rig.dialogs.errorTexts().join(u'\n').toStdString();
    }
    if (want.errorReport) {
        ASSERT_EQ(rig.dialogs.errorTexts().size(), 1);
        EXPECT_TRUE(rig.dialogs.errorTexts().first().contains(want.errorContains))
            << rig.dialogs.errorTexts().first().toStdString();
    } else {
        EXPECT_TRUE(rig.dialogs.errorTexts().isEmpty()) << rig.dialogs.errorTexts().join(u'\n').toStdString();
    }
    const QString message = want.message.contains(QStringLiteral("%1")) ? want.message.arg(rig.target + u'/') : want.message;
    EXPECT_EQ(rig.dialogs.messageTexts(), message.isEmpty() ? QStringList() : QStringList{message});

    EXPECT_EQ(rig.filesUnderTarget(), want.files);
    const QStringList beside = QDir(rig.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(beside.isEmpty() || beside == QStringList{QStringLiteral("target")})
        << "something was written beside the target folder: " << beside.join(u' ').toStdString();
    EXPECT_EQ(WindowControls::textOf(*rig.form, "sLabel7"), QStringLiteral("Загружено: %1").arg(want.counter));
    if (want.listed >= 0) {
        EXPECT_EQ(WindowControls::listLines(*rig.form).size(), want.listed);
    }
    if (want.searchRequests >= 0) {
        EXPECT_EQ(rig.searchRequests(), want.searchRequests);
    }
    EXPECT_TRUE(rig.form->settingsEnabled()) << "the settings stay locked";
    EXPECT_FALSE(control(*rig.form, "Button2")->isEnabled()) << "Stop stays enabled";
}

Outcome reported(const QString& text = QString())
{
    Outcome o;
    o.errorReport = true;
    o.errorContains = text;
    o.listed = 0;
    return o;
}

Outcome stopped()
{
    Outcome o;
    o.pressStop = true;
    o.listed = 0;
    return o;
}

Outcome taken(QStringList files, int counter, int listed)
{
    Outcome o;
    o.files = std::move(files);
    o.counter = counter;
    o.listed = listed;
    return o;
}

// The target folder cannot be written: found at Start, named in a Russian message, nothing asked.
Outcome unwritableTarget()
{
    Outcome o;
    o.message = QStringLiteral("В папку «%1» нельзя записывать файлы. Выберите другую папку кнопкой «Директория загрузки».");
    o.searchRequests = 0;
    o.listed = 0;
    return o;
}

Outcome queryRefused()
{
    Outcome o;
    o.message = kNoQueryFolder;
    o.searchRequests = 0;
    o.listed = 0;
    return o;
}

const QByteArray kChunkedHead = headers("Transfer-Encoding: chunked\r\n");

const Row kRows[] = {
    // The results page.
    {"HeadersThatNeverEnd",
     [](Rig& r) { r.firstPage = LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\nX-A: 1\r\n").stall(); },
     stopped()},
    {"HeaderLinesWithoutEnd",
     [](Rig& r) { r.firstPage = megabytes("HTTP/1.1 200 OK\r\n", 0);
                  const QByteArray lines = QByteArray("X-Pad: 0123456789012345678901234567890123456789\r\n").repeated(20000);
                  for (int i = 0; i < 40; ++i) r.firstPage->send(lines); },
     reported(QStringLiteral("headers"))},
    {"OneEnormousHeaderLine",
     [](Rig& r) { r.firstPage = megabytes("HTTP/1.1 200 OK\r\nX-Big: ", 8); r.firstPage->send("\r\n\r\n"); },
     reported(QStringLiteral("headers"))},
    {"PageThatNeverEnds",
     [](Rig& r) { r.firstPage = megabytes(headers("Content-Type: text/html\r\n"), 300); },
     reported(QStringLiteral("larger than 64 MB"))},
    {"PageOfHundredsOfMegabytes",
     [](Rig& r) { r.firstPage = megabytes(headers("Content-Length: 314572800\r\n"), 300); },
     reported(QStringLiteral("larger than 64 MB"))},
    {"RedirectLoop",
     [](Rig& r) { r.firstPage = LoopbackServer::redirect("/search?start=0&again=1"); },
     [] { Outcome o = taken({}, 0, 0); o.searchRequests = 15; return o; }()},
    {"PageDripsOneBytePerSecond",
     [](Rig& r) { r.firstPage = LoopbackServer::Reply().drip(headers("Content-Length: 100\r\n") + QByteArray(100, 'p'), 1, 1000); },
     stopped()},
    {"PageResetMidBody",
     [](Rig& r) { r.firstPage = LoopbackServer::Reply().send(headers("Content-Length: 1000\r\n") + QByteArray(100, 'p')).reset(); },
     reported()},
    {"PageShorterThanItsContentLength",
     [](Rig& r) { r.firstPage = LoopbackServer::Reply().send(headers("Content-Length: 1000\r\n") + QByteArray(10, 'p')); },
     reported()},
    {"PageLongerThanItsContentLength",
     [](Rig& r) { const QByteArray first = r.page({"a.jpg"});
                  r.firstPage = LoopbackServer::Reply().send(headers("Content-Length: " + QByteArray::number(first.size()) + "\r\n")
                                                             + first + r.page({"b.jpg"}));
                  r.image("a.jpg", 100); r.image("b.jpg", 100); },
     taken({QStringLiteral("1-a.jpg")}, 1, 1)},
    {"PageWithMalformedChunkSize",
     [](Rig& r) { r.firstPage = LoopbackServer::Reply().send(kChunkedHead + "zz\r\n" + r.page({"a.jpg"}) + "\r\n0\r\n\r\n");
                  r.image("a.jpg", 100); },
     reported()},
    {"PageWithNulBytesAndInvalidUtf8",
     [](Rig& r) { QByteArray body = QByteArray("\0\xff\xfe<p>", 6) + r.page({"a.jpg"}) + QByteArray("\0\xc3\x28\xed\xa0\x80", 6)
                                    + r.page({"b.png"}) + QByteArray("\0", 1);
                  r.firstPage = LoopbackServer::ok(body, "text/html; charset=utf-8");
                  r.image("a.jpg", 100); r.image("b.png", 100); },
     taken({QStringLiteral("1-a.jpg"), QStringLiteral("2-b.png")}, 2, 2)},

    // The image hosts.
    // The clock jumps two seconds once the download is asked for: the limit of one second has passed.
    {"ImageDripsOneBytePerSecond",
     [](Rig& r) { WindowControls::retype(*r.form, "sSpinEdit1", QStringLiteral("1")); r.pageOf({"a.jpg"});
                  r.image("a.jpg", LoopbackServer::Reply().send(headers("Content-Length: 100\r\n")).drip(QByteArray(100, 'i'), 1, 1000));
                  r.clock.set([&r] { return r.requestsFor("/img/a.jpg") >= 2 ? 2000u : 0u; }); },
     taken({}, 0, 1)},
    // Stop during the size probe: the link was never sized, so it is neither listed nor counted,
    // though 0 KB would pass the upper limit.
    {"StopDuringTheSizeProbe",
     [](Rig& r) { WindowControls::retype(*r.form, "Edit3", QStringLiteral("100")); r.pageOf({"a.jpg"});
                  r.image("a.jpg", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall()); },
     stopped()},
    {"ImageHostStallsInItsHeadersForTheDownload",
     [](Rig& r) { r.pageOf({"a.jpg"});
                  r.server.route("/img/a.jpg", LoopbackServer::Handler([calls = std::make_shared<int>(0)](const LoopbackServer::Request&) {
                      return ++*calls > 1 ? LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall()
                                          : LoopbackServer::Reply().send(headers("Content-Length: 100\r\n")); })); },
     [] { Outcome o = stopped(); o.listed = 1; return o; }()},
    {"ImageHostStallsInItsBody",
     [](Rig& r) { r.pageOf({"a.jpg"});
                  // The probe gets its headers; the download gets ten bytes and then nothing.
                  r.server.route("/img/a.jpg", LoopbackServer::Handler([calls = std::make_shared<int>(0)](const LoopbackServer::Request&) {
                      LoopbackServer::Reply reply;
                      reply.send(headers("Content-Length: 100\r\n") + QByteArray(++*calls > 1 ? 10 : 0, 'i'));
                      return *calls > 1 ? reply.stall() : reply; })); },
     [] { Outcome o = stopped(); o.listed = 1; return o; }()},
    // Redirects are followed at once; one that leads nowhere costs its image only.
    {"ImageRedirectWithEmptyBodyOnAKeptConnection",
     [](Rig& r) { r.pageOf({"a.jpg"}); r.image("real/a.jpg", 100);
                  LoopbackServer::Reply moved = LoopbackServer::redirect("/img/real/a.jpg");
                  moved.keepAlive = true;
                  r.image("a.jpg", moved); },
     taken({QStringLiteral("1-a.jpg")}, 1, 1)},
    {"ImageRedirectToARefusingHost",
     [](Rig& r) { r.pageOf({"a.jpg", "b.jpg"}); r.image("b.jpg", 100);
                  r.image("a.jpg", LoopbackServer::nginxRedirect(
                      QStringLiteral("http://127.0.0.1:%1/a.jpg").arg(LoopbackServer::closedPort()).toLatin1())); },
     taken({QStringLiteral("1-b.jpg")}, 1, 2)},
    {"ImageRedirectLoop",
     [](Rig& r) { r.pageOf({"a.jpg", "b.jpg"}); r.image("b.jpg", 100);
                  r.image("a.jpg", LoopbackServer::nginxRedirect("/img/c.jpg"));
                  r.image("c.jpg", LoopbackServer::nginxRedirect("/img/a.jpg")); },
     taken({QStringLiteral("1-b.jpg")}, 1, 2)},
    {"ImageResetMidBody",
     [](Rig& r) { r.pageOf({"a.jpg"});
                  r.image("a.jpg", LoopbackServer::Reply().send(headers("Content-Length: 1000\r\n") + QByteArray(300, 'i')).reset()); },
     taken({}, 0, 1)},
    {"ImageShorterThanItsContentLength",
     [](Rig& r) { r.pageOf({"a.jpg"});
                  r.image("a.jpg", LoopbackServer::Reply().send(headers("Content-Length: 1000\r\n") + QByteArray(300, 'i'))); },
     taken({}, 0, 1)},
    {"ImageLongerThanItsContentLength",
     [](Rig& r) { r.pageOf({"a.jpg"});
                  r.image("a.jpg", LoopbackServer::Reply().send(headers("Content-Length: 10\r\n") + QByteArray(300, 'i'))); },
     taken({QStringLiteral("1-a.jpg")}, 1, 1)},
    {"ImageWithMalformedChunkSize",
     [](Rig& r) { r.pageOf({"a.jpg"});
                  r.image("a.jpg", LoopbackServer::Reply().send(kChunkedHead + "10\r\n0123456789abcdef\r\n-5\r\nxxxxx\r\n0\r\n\r\n")); },
     taken({}, 0, 1)},

    // Links whose last segment is no ordinary file name.
    {"LastSegmentOf300Characters",
     [](Rig& r) { const QByteArray name = QByteArray(296, 'n') + ".jpg"; r.pageOf({name}); r.image(name, 100); },
     taken({}, 0, 1)},
    {"LastSegmentWithControlCharacters",
     [](Rig& r) { r.pageOf({QByteArray("a\x01\x1f\x7f.jpg")}); r.image("a%01%1F%7F.jpg", 100); },
     taken({QStringLiteral("1-a\x01\x1f\x7f.jpg")}, 1, 1)},
    {"LastSegmentWithNul",
     [](Rig& r) { r.pageOf({QByteArray("a\0b.jpg", 7)}); r.image("a%00b.jpg", 100); },
     taken({}, 0, 1)},
    {"LastSegmentOfDots",
     [](Rig& r) { r.pageOf({"x/...jpg", "..%2F..%2Fup.jpg", ".jpg"});
                  r.image("x/...jpg", 100); r.image("..%2F..%2Fup.jpg", 100); r.image(".jpg", 100); },
     taken({QStringLiteral("1-...jpg"), QStringLiteral("2-..%2F..%2Fup.jpg"), QStringLiteral("3-.jpg")}, 3, 3)},

    // Queries that are no single folder name.
    {"QueryLeadingOutOfTheFolder",
     [](Rig& r) { WindowControls::setTicked(*r.form, "sCheckBox1", true); WindowControls::retype(*r.form, "Edit1", QStringLiteral("../escape")); },
     queryRefused()},
    {"QueryOfDotDot",
     [](Rig& r) { WindowControls::setTicked(*r.form, "sCheckBox1", true); WindowControls::retype(*r.form, "Edit1", QStringLiteral("..")); },
     queryRefused()},
    {"QueryOfDot",
     [](Rig& r) { WindowControls::setTicked(*r.form, "sCheckBox1", true); WindowControls::retype(*r.form, "Edit1", QStringLiteral(".")); },
     queryRefused()},
    {"QueryTooLongForAFolder",
     [](Rig& r) { WindowControls::setTicked(*r.form, "sCheckBox1", true); WindowControls::retype(*r.form, "Edit1", QString(300, u'q')); },
     queryRefused()},

    // The target folder. A folder or disk that fails during the run ends it with a Russian
    // message that says what failed and where (moved from a silent count of the files written).
    {"TargetFolderDeletedDuringTheRun",
     [](Rig& r) { r.pageOf({"a.jpg", "b.jpg"}); r.image("a.jpg", 100);
                  // b's host holds its answer; once a is written the folder goes, then b is answered.
                  LoopbackServer::Reply held = LoopbackServer::ok(QByteArray(100, 'i'), "image/jpeg");
                  held.steps.insert(held.steps.begin(), LoopbackServer::Step{LoopbackServer::Step::Kind::Stall, {}, 0, 0});
                  r.image("b.jpg", held);
                  r.eachTick = [&r] {
                      if (r.requestsFor("/img/b.jpg") > 0 && QFile::exists(r.target + QStringLiteral("/1-a.jpg"))) {
                          QDir(r.target).removeRecursively();
                          r.server.releaseStalls();
                      }
                  }; },
     [] { Outcome o = taken({}, 1, 2); o.errorReport = true;
          o.errorContains = QStringLiteral("»: папка не найдена."); return o; }()},
    {"TargetFolderReadOnly",
     [](Rig& r) { r.mountTarget(true); r.pageOf({"a.jpg"}); r.image("a.jpg", 100); },
     unwritableTarget()},
    {"TargetFolderReadOnlyWithSubFolder",
     [](Rig& r) { r.mountTarget(true); WindowControls::setTicked(*r.form, "sCheckBox1", true); },
     unwritableTarget()},
    {"DiskFull",
     [](Rig& r) { r.mountTarget(false); r.pageOf({"a.jpg", "b.jpg"}); r.image("a.jpg", 1000);
                  // b's host answers once a is safely written, so that b alone meets the full disk.
                  LoopbackServer::Reply held = LoopbackServer::ok(QByteArray(200 * 1024, 'i'), "image/jpeg");
                  held.steps.insert(held.steps.begin(), LoopbackServer::Step{LoopbackServer::Step::Kind::Stall, {}, 0, 0});
                  r.image("b.jpg", held);
                  r.eachTick = [&r] {
                      if (QFile::exists(r.target + QStringLiteral("/1-a.jpg")))
                          r.server.releaseStalls();
                  }; },
     [] { Outcome o = taken({QStringLiteral("1-a.jpg")}, 1, 2); o.errorReport = true;
          o.errorContains = QStringLiteral("на диске не осталось места"); return o; }()},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileServer,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::Values(TransferLimits{1, 1}, TransferLimits{8, 2})),
                         [](const auto& row) {
                             const TransferLimits limits = std::get<1>(row.param);
                             return std::string(std::get<0>(row.param).name)
                                 + (limits.total == 1 ? "_OneAtATime" : "_SideBySide");
                         });

} // namespace
