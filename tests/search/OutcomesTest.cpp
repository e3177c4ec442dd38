// What became of each link: the mark and reason the run puts on its list line, and the run's
// account, counting the links it never listed too.
#include "RunHarness.h"


#include <QBuffer>
#include <QImage>

#include <atomic>
#include <functional>

namespace {

using Reply = LoopbackServer::Reply;
using Kind = LinkOutcome::Kind;

QByteArray okHead(qsizetype length, const QByteArray& type = "image/jpeg")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(length)
           + "\r\n\r\n";
}

// A real PNG of that many pixels.
QByteArray png(QSize pixels, QColor color = Qt::darkCyan)
{
    QImage image(pixels, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool isProbe(const LoopbackServer::Request& request) { return request.raw.contains("User-Agent: GetUrlSize"); }

class Outcomes : public RunHarness {
public:
    // What each row prepares with.
    using RunHarness::clock;
    using RunHarness::folder;
    using RunHarness::server;
    using RunHarness::settings;
    void pageOf(const std::vector<QByteArray>& names) { pages[0] = page(names); }

protected:
    void TearDown() override
    {
        server.releaseStalls();
        RunHarness::TearDown();
    }

public:
    // Serves /img/<name>: the probe with `probe`, the download with `download`.
    void serve(const QByteArray& name, Reply probe, Reply download)
    {
        server.route("/img/" + name, LoopbackServer::Handler([probe, download](const LoopbackServer::Request& r) {
                         return isProbe(r) ? probe : download;
                     }));
    }
    void serveBytes(const QByteArray& name, const QByteArray& body, const QByteArray& type = "image/png")
    {
        const Reply whole = Reply().send(okHead(body.size(), type) + body);
        serve(name, whole, whole);
    }
};

struct OutcomeRow {
    const char* name;
    std::function<void(Outcomes&)> prepare;   // serves the page's one link, or two
    Kind kind;                                // of the last line
    const char* reason;                       // of the last line
    const char* summary;
};
void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.name; }

class EachOutcome : public Outcomes, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(EachOutcome, MarksTheLinesLineWithItsReasonAndCountsIt)
{
    const OutcomeRow& row = GetParam();
    settings.wanted = QStringLiteral("5");
    row.prepare(*this);
    start();
    ASSERT_TRUE(idle());
    ASSERT_GE(listLines().size(), 1);
    const int last = static_cast<int>(listLines().size()) - 1;
    EXPECT_EQ(kindOf(last), row.kind);
    EXPECT_EQ(reasonOf(last), QString::fromUtf8(row.reason));
    // The line's tooltip, what a screen reader tells of it, its mark and colour are the window's:
    // RunWindow.cpp checks them on every line of a run, from the reason and kind the run gave.
    // The line's text, and so the saved list, stays the link alone.
    EXPECT_TRUE(listLines()[last].startsWith(server.url(QStringLiteral("/img/")))) << listLines()[last].toStdString();
    EXPECT_EQ(summary(), QString::fromUtf8(row.summary));
    EXPECT_TRUE(errors().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Run, EachOutcome, ::testing::Values(
    OutcomeRow{"saved", [](Outcomes& f) {
                   f.serveBytes("a.png", png({40, 30}));
                   f.pageOf({"a.png"});
               },
               Kind::Saved, "Сохранено: 1-a.png",
               "Сохранено 1 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 0 · уже в списке 0"},
    OutcomeRow{"repeat of a file in the folder", [](Outcomes& f) {
                   f.settings.noRepeats = true;
                   QFile old(f.folder.file(QStringLiteral("7-old.png")));
                   ASSERT_TRUE(old.open(QIODevice::WriteOnly));
                   old.write(png({40, 30}));
                   old.close();
                   f.serveBytes("a.png", png({40, 30}));
                   f.pageOf({"a.png"});
               },
               Kind::Repeat, "Повтор файла 7-old.png",
               "Сохранено 0 из 5 · повторов 1 · меньше размера 0 · не подошли 0 · не загрузились 0 · уже в списке 0"},
    OutcomeRow{"repeat of a file of the run", [](Outcomes& f) {
                   f.settings.noRepeats = true;
                   f.serveBytes("a.png", png({40, 30}));
                   f.serveBytes("b.png", png({40, 30}));
                   f.pageOf({"a.png", "b.png"});
               },
               Kind::Repeat, "Повтор файла 1-a.png",
               "Сохранено 1 из 5 · повторов 1 · меньше размера 0 · не подошли 0 · не загрузились 0 · уже в списке 0"},
    OutcomeRow{"smaller than the minimum", [](Outcomes& f) {
                   f.settings.minWidth = QStringLiteral("800");
                   f.settings.minHeight = QStringLiteral("600");
                   f.serveBytes("a.png", png({320, 200}));
                   f.pageOf({"a.png"});
               },
               Kind::TooSmall, "Меньше заданного размера: 320 × 200",
               "Сохранено 0 из 5 · повторов 0 · меньше размера 1 · не подошли 0 · не загрузились 0 · уже в списке 0"},
    OutcomeRow{"the host's status", [](Outcomes& f) {
                   f.serve("a.jpg", Reply().send(okHead(500)),
                           Reply().send(LoopbackServer::response(404, "Not Found", "<html>gone</html>", "Content-Type: text/html\r\n")));
                   f.pageOf({"a.jpg"});
               },
               Kind::Failed, "Сервер ответил: 404 Not Found",
               "Сохранено 0 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 1 · уже в списке 0"},
    OutcomeRow{"no answer", [](Outcomes& f) {
                   f.serve("a.jpg", Reply().send(okHead(500)), Reply().close());
                   f.pageOf({"a.jpg"});
               },
               Kind::Failed, "Нет ответа",
               "Сохранено 0 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 1 · уже в списке 0"},
    OutcomeRow{"a body cut short", [](Outcomes& f) {
                   f.serve("a.jpg", Reply().send(okHead(500)), Reply().send(okHead(500) + QByteArray(100, 'x')).close());
                   f.pageOf({"a.jpg"});
               },
               Kind::Failed, "Файл пришёл не целиком",
               "Сохранено 0 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 1 · уже в списке 0"},
    OutcomeRow{"the time limit", [](Outcomes& f) {
                   // The clock jumps two seconds once the host has the download's request.
                   auto asked = std::make_shared<std::atomic<bool>>(false);
                   f.server.route("/img/a.jpg", LoopbackServer::Handler([asked](const LoopbackServer::Request& r) {
                                      if (isProbe(r))
                                          return Reply().send(okHead(500));
                                      *asked = true;
                                      return Reply().send(okHead(500) + QByteArray(100, 'x')).stall();
                                  }));
                   f.clock.set([asked] { return *asked ? 2000u : 0u; });
                   f.settings.secondsPerFile = 1;
                   f.pageOf({"a.jpg"});
               },
               Kind::Failed, "Время на файл истекло",
               "Сохранено 0 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 1 · уже в списке 0"}));

// Stop during a download: the listed line says the run stopped, and nothing else is counted.
TEST_F(Outcomes, StopDuringADownloadMarksItsLineStopped)
{
    server.route("/img/a.jpg", LoopbackServer::Handler([](const LoopbackServer::Request& r) {
                     return isProbe(r) ? Reply().send(okHead(500)) : Reply().send(okHead(500) + QByteArray(10, 'x')).stall();
                 }));
    pages[0] = page({"a.jpg"});
    settings.wanted = QStringLiteral("5");
    // Once the download is on the wire, and the page after, asked ahead for the four still wanted,
    // has reached the server too: the requests of the run are then the same on every try.
    stopWhen([this] { return listLines().size() == 1 && imageRequests("a.jpg") == 2 && pageStarts().size() == 2; });
    start();
    ASSERT_EQ(listLines().size(), 1);
    EXPECT_EQ(kindOf(0), Kind::Stopped);
    EXPECT_EQ(reasonOf(0), QStringLiteral("Остановлено"));
    EXPECT_EQ(summary(),
              QStringLiteral("Сохранено 0 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 0 · уже в списке 0"));
    EXPECT_TRUE(folder.entries().isEmpty()) << folder.entries().join(u',').toStdString();
}

// One page of every kind of link: the account adds up, whether a link was listed or not.
TEST_F(Outcomes, SummaryOfAMixedRunCountsEveryReason)
{
    settings.noRepeats = true;
    settings.gif = false;   // no GIF wanted
    settings.minWidth = QStringLiteral("100");
    settings.wanted = QStringLiteral("10");
    serveBytes("saved.png", png({200, 150}, Qt::darkGreen));
    serveBytes("again.png", png({200, 150}, Qt::darkGreen));
    serveBytes("small.png", png({50, 40}));
    serve("failed.jpg", Reply().send(okHead(500)), Reply().send(LoopbackServer::response(503, "Service Unavailable", "busy")));
    serve("nobody.jpg", Reply().send(LoopbackServer::response(404, "Not Found", "gone", "Content-Type: text/html\r\n")),
          Reply().send(LoopbackServer::response(404, "Not Found", "gone", "Content-Type: text/html\r\n")));
    settings.upperKb = QStringLiteral("20");   // KB at most
    serve("big.jpg", Reply().send(okHead(40960)), Reply().send(okHead(40960) + QByteArray(40960, 'b')));
    serveBytes("listed.png", png({200, 150}, Qt::blue));
    listBefore(QString::fromLatin1(link("listed.png")));
    pages[0] = page({"saved.png", "again.png", "small.png", "failed.jpg", "nobody.jpg", "big.jpg", "listed.png", "anim.gif"});
    start();
    ASSERT_TRUE(idle());
    // Saved, repeat, too small and both failures are listed; the one above 20 KB and the GIF are not.
    EXPECT_EQ(summary(), QStringLiteral("Сохранено 1 из 10 · повторов 1 · меньше размера 1 · не подошли 2 · "
                                        "не загрузились 2 · уже в списке 1"));
    QStringList reasons;
    for (int i = 1; i < listLines().size(); ++i)
        reasons << reasonOf(i);
    EXPECT_EQ(reasons.size(), 5);
    EXPECT_TRUE(reasons.contains(QStringLiteral("Сохранено: 1-saved.png"))) << reasons.join(u'|').toStdString();
    EXPECT_TRUE(reasons.contains(QStringLiteral("Повтор файла 1-saved.png")));
    EXPECT_TRUE(reasons.contains(QStringLiteral("Меньше заданного размера: 50 × 40")));
    EXPECT_TRUE(reasons.contains(QStringLiteral("Сервер ответил: 503 Service Unavailable")));
    EXPECT_TRUE(reasons.contains(QStringLiteral("Сервер ответил: 404 Not Found")));
    // The specified texts stay as they are.
    EXPECT_EQ(statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 1"));
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 1"));
    // How the window's label shows this account, its name and tooltip: WholeRunTest.cpp of the window's tests.
}

// A second run without Очистить says how many links it skipped for being listed already.
TEST_F(Outcomes, ASecondRunCountsTheLinksAlreadyListed)
{
    serveBytes("a.png", png({40, 30}));
    serveBytes("b.png", png({40, 30}, Qt::red));
    pages[0] = page({"a.png", "b.png"});
    settings.wanted = QStringLiteral("5");
    start();
    EXPECT_EQ(summary(),
              QStringLiteral("Сохранено 2 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 0 · уже в списке 0"));
    start();
    EXPECT_EQ(statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 0"));
    // The label's two lines: WholeRunTest.cpp of the window's tests.
    EXPECT_EQ(summary(),
              QStringLiteral("Сохранено 0 из 5 · повторов 0 · меньше размера 0 · не подошли 0 · не загрузились 0 · уже в списке 2"));
    EXPECT_EQ(listLines().size(), 2);
}

// With links only, the account counts the links listed.
TEST_F(Outcomes, LinksOnlyCountsTheListedLinks)
{
    serveBytes("a.png", png({40, 30}));
    pages[0] = page({"a.png", "b.gif"});
    settings.gif = false;
    settings.linksOnly = true;
    settings.wanted = QStringLiteral("3");
    start();
    EXPECT_EQ(summary(), QStringLiteral(
                             "Найдено ссылок 1 из 3 · повторов 0 · меньше размера 0 · не подошли 1 · не загрузились 0 · уже в списке 0"));
}

} // namespace
