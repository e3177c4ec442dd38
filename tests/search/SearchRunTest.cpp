// Whole runs started from the real window against a loopback search service and image host.
#include "RunFixture.h"

#include "BuildSettings.h"
#include "TestPrinting.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QSpinBox>
#include <QTimer>

#include <functional>

namespace {

const QString kCheckSettings = QStringLiteral("Проверти введенные данные");
const QString kNoQueryFolder = QStringLiteral("Отдельная директория по данному запросу не может быть создана!");

QString completed(int count)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов %1").arg(count);
}

struct RefusedStart {
    const char* name;
    std::function<void(TForm1&)> change;
    QString message;   // a plain box
    QString error;     // or the general error report
};

class StartRefused : public RunFixture, public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(StartRefused, ShowsItsMessageAndRequestsNothing)
{
    GetParam().change(*form);
    start();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(idle());
    EXPECT_EQ(form->statusText(), QStringLiteral("Готов к работе"));
    if (!GetParam().message.isEmpty()) {
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].text, GetParam().message);
        EXPECT_EQ(dialogs.messages[0].title, TForm1::ApplicationTitle());
        EXPECT_TRUE(dialogs.errors.empty());
    } else {
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_EQ(dialogs.errors[0].text, GetParam().error);
    }
    EXPECT_TRUE(folder.entries().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, StartRefused, ::testing::Values(
    RefusedStart{"wanted_zero", [](TForm1& f) { f.Edit2->setText(QStringLiteral("0")); }, kCheckSettings, {}},
    RefusedStart{"no_format", [](TForm1& f) {
        f.CheckBox1->setChecked(false);
        f.CheckBox2->setChecked(false);
        f.CheckBox3->setChecked(false);
    }, kCheckSettings, {}},
    RefusedStart{"empty_query", [](TForm1& f) { f.Edit1->clear(); }, kCheckSettings, {}},
    RefusedStart{"empty_upper_limit", [](TForm1& f) { f.Edit3->clear(); }, kCheckSettings, {}},
    RefusedStart{"empty_lower_limit", [](TForm1& f) { f.Edit33->clear(); }, kCheckSettings, {}},
    RefusedStart{"wanted_beyond_32_bits", [](TForm1& f) { f.Edit2->setText(QStringLiteral("9999999999")); },
                 {}, QStringLiteral("''9999999999'' is not a valid integer value.")},
    RefusedStart{"lower_limit_above_upper", [](TForm1& f) {
        f.Edit33->setText(QStringLiteral("100"));
        f.Edit3->setText(QStringLiteral("5"));
    }, kCheckSettings, {}},
    RefusedStart{"lower_limit_above_an_upper_of_00", [](TForm1& f) {
        f.Edit33->setText(QStringLiteral("1"));
        f.Edit3->setText(QStringLiteral("00"));
    }, kCheckSettings, {}},
    RefusedStart{"smallest_width_negative", [](TForm1& f) { f.Edit4->setText(QStringLiteral("-5")); },
                 {}, QStringLiteral("''-5'' is not a valid integer value.")},
    RefusedStart{"smallest_height_with_letters", [](TForm1& f) { f.Edit5->setText(QStringLiteral("12px")); },
                 {}, QStringLiteral("''12px'' is not a valid integer value.")},
    RefusedStart{"smallest_width_beyond_32_bits", [](TForm1& f) { f.Edit4->setText(QStringLiteral("4294967296")); },
                 {}, QStringLiteral("''4294967296'' is not a valid integer value.")},
    RefusedStart{"query_with_slash", [](TForm1& f) {
        f.sCheckBox1->setChecked(true);
        f.Edit1->setText(QStringLiteral("../escape"));
    }, kNoQueryFolder, {}},
    RefusedStart{"query_dot_dot", [](TForm1& f) {
        f.sCheckBox1->setChecked(true);
        f.Edit1->setText(QStringLiteral(".."));
    }, kNoQueryFolder, {}},
    RefusedStart{"query_dot", [](TForm1& f) {
        f.sCheckBox1->setChecked(true);
        f.Edit1->setText(QStringLiteral("."));
    }, kNoQueryFolder, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RunFixture, ExistingQueryFolderRefusesTheRun)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("cat")));
    form->sCheckBox1->setChecked(true);
    start();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, kNoQueryFolder);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("cat")});
    EXPECT_TRUE(QDir(folder.file(QStringLiteral("cat"))).isEmpty());
}

TEST_F(RunFixture, PagesUntilOneBringsNoNewLink)
{
    pages[0] = page({"a.jpg", "b.jpg"});
    pages[1] = page({"c.png", "b.jpg"});
    for (const char* name : {"a.jpg", "b.jpg", "c.png"})
        image(name, 2048);
    QTest::mouseClick(form->Button1, Qt::LeftButton);

    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"),
                                             QStringLiteral("3-c.png")}));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("1-a.jpg"))), imageBytes(2048));
    EXPECT_EQ(form->statusText(), completed(3));
    EXPECT_EQ(form->sLabel7->text(), QStringLiteral("Загружено: 3"));
    EXPECT_EQ(pathRecordOf(2), folder.file(QStringLiteral("3-c.png")));
    EXPECT_TRUE(idle());

    const QByteArray first = server.requests()[0].target;
    EXPECT_EQ(first, "/search?q=%63%61%74&um=1&hl=ru&newwindow=1&client=firefox&rls="
                         + QByteArray(BuildSettings::ReleaseTag)
                         + ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=0&ndsp=20");
}

TEST_F(RunFixture, StopsMidPageWhenTheWantedNumberIsReached)
{
    std::vector<QByteArray> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("i" + QByteArray::number(i) + ".jpg");
        image(names.back(), 100);
    }
    pages[0] = page(names);
    form->Edit2->setText(QStringLiteral("5"));
    start();
    EXPECT_EQ(pageStarts(), std::vector<int>{0});
    EXPECT_EQ(folder.entries().size(), 5);
    EXPECT_EQ(listLines().size(), 5);
    EXPECT_EQ(imageRequests("i5.jpg"), 0);
    EXPECT_EQ(form->statusText(), completed(5));
}

TEST_F(RunFixture, LaterRunsSkipListedLinksUntilTheListIsCleared)
{
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    start();
    ASSERT_EQ(listLines().size(), 1);
    QFile::remove(folder.file(QStringLiteral("1-a.jpg")));

    start();   // the page holds no new link: one page, nothing taken
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20, 0}));
    EXPECT_EQ(form->statusText(), completed(0));
    EXPECT_TRUE(folder.entries().isEmpty());

    form->sButton2Click();
    start();
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-a.jpg")});
}

TEST_F(RunFixture, SubFolderHoldsTheImages)
{
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    form->sCheckBox1->setChecked(true);
    form->Edit1->setText(QStringLiteral("кот"));
    start();
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("кот/1-a.jpg"))));
    EXPECT_EQ(pathRecordOf(0), folder.slashed() + QStringLiteral("кот/1-a.jpg"));
    EXPECT_TRUE(server.requests()[0].target.startsWith("/search?q=%D0%BA%D0%BE%D1%82&"));
}

struct LimitCase {
    const char* name;
    const char* lower;
    const char* upper;
    std::vector<std::pair<QByteArray, int>> images;   // name, bytes; -1: no Content-Length
    QStringList taken;
};

class SizeLimits : public RunFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SizeLimits, TakeOnlyImagesWithinThem)
{
    std::vector<QByteArray> names;
    for (const auto& [name, bytes] : GetParam().images) {
        names.push_back(name);
        if (bytes >= 0)
            image(name, bytes);
        else
            server.route("/img/" + name, LoopbackServer::Reply().send(
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
    }
    pages[0] = page(names);
    form->Edit33->setText(QString::fromLatin1(GetParam().lower));
    form->Edit3->setText(QString::fromLatin1(GetParam().upper));
    start();
    QStringList taken;
    for (const QString& line : listLines())
        taken << line.section(u'/', -1);
    EXPECT_EQ(taken, GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Table, SizeLimits, ::testing::Values(
    LimitCase{"bounds_inclusive", "10", "100",
              {{"k9.jpg", 9 * 1024}, {"k10.jpg", 10 * 1024}, {"k100.jpg", 100 * 1024}, {"k101.jpg", 101 * 1024}},
              {QStringLiteral("k10.jpg"), QStringLiteral("k100.jpg")}},
    LimitCase{"zero_means_no_upper_limit", "0", "0", {{"big.jpg", 300 * 1024}}, {QStringLiteral("big.jpg")}},
    LimitCase{"double_zero_is_a_limit", "0", "00", {{"big.jpg", 2048}, {"tiny.jpg", 100}},
              {QStringLiteral("tiny.jpg")}},
    LimitCase{"no_length_is_zero_kb", "0", "5", {{"chunked.jpg", -1}}, {QStringLiteral("chunked.jpg")}},
    LimitCase{"no_length_fails_a_lower_limit", "1", "0", {{"chunked.jpg", -1}}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RunFixture, LinksOnlyWritesNoFile)
{
    pages[0] = page({"a.jpg", "b.gif"});
    image("a.jpg", 10);
    image("b.gif", 10);
    form->sCheckBox2->setChecked(true);
    start();
    EXPECT_EQ(listLines().size(), 2);
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(form->sLabel7->text(), QStringLiteral("Загружено: 2"));
    EXPECT_EQ(imageRequests("a.jpg"), 1);   // the size probe only
}

TEST_F(RunFixture, FailedDownloadGivesItsNumberToTheNextImage)
{
    pages[0] = page({"gone.jpg", "b.jpg"});
    image("b.jpg", 10);   // gone.jpg answers 404
    start();
    EXPECT_EQ(listLines().size(), 2);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-b.jpg")});
    EXPECT_TRUE(pathRecordOf(0).isEmpty());
    EXPECT_EQ(pathRecordOf(1), folder.file(QStringLiteral("1-b.jpg")));
    EXPECT_EQ(counter(), 1);
}

TEST_F(RunFixture, FileThatCannotBeCreatedIsNotCounted)
{
    const QByteArray longName = QByteArray(300, 'n') + ".jpg";
    pages[0] = page({longName, "b.jpg"});
    image(longName, 10);
    image("b.jpg", 10);
    start();
    EXPECT_EQ(listLines().size(), 2);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-b.jpg")});
    EXPECT_EQ(form->sLabel7->text(), QStringLiteral("Загружено: 1"));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(RunFixture, PreviewShowsTheLatestImage)
{
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.route("/img/red.png", LoopbackServer::ok(png, "image/png"));
    pages[0] = page({"red.png"});
    start();
    EXPECT_FALSE(form->Image1->pixmap().isNull());
}

// Presses Stop as soon as the server has seen `requests` requests.
void stopAfter(TForm1& form, const LoopbackServer& server, int requests)
{
    auto* timer = new QTimer(&form);
    QObject::connect(timer, &QTimer::timeout, &form, [&form, &server, requests, timer] {
        if (server.requestCount() >= requests && form.Button2->isEnabled()) {
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            timer->deleteLater();
        }
    });
    timer->start(1);
}

TEST_F(RunFixture, StopDuringADownloadDeletesThePartialFile)
{
    reopen({1, 1});
    // Two wanted: the page in hand can fill the count, so no page is asked for ahead of it.
    form->Edit2->setText(QStringLiteral("2"));
    pages[0] = page({"slow.jpg", "b.jpg"});
    image("b.jpg", 10);
    const QByteArray body(4000, 'x');
    server.route("/img/slow.jpg", LoopbackServer::Reply().send(
        "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + body.left(100)).stall().send(body.mid(100)));
    stopAfter(*form, server, 3);   // the page, the probe, the download
    start();
    server.releaseStalls();
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(form->statusText(), completed(0));
    EXPECT_EQ(imageRequests("b.jpg"), 0);
    EXPECT_EQ(pageStarts(), std::vector<int>{0});
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_TRUE(idle());
}

TEST_F(RunFixture, StopWhileAPageIsAwaitedEndsTheRun)
{
    server.route("/search", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall());
    stopAfter(*form, server, 1);
    start();
    server.releaseStalls();
    EXPECT_EQ(form->statusText(), completed(0));
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(idle());
}

TEST_F(RunFixture, FailedPageIsReportedAndTheWindowIsIdleAgain)
{
    server.route("/search", LoopbackServer::notFound());
    start();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].text, QStringLiteral("HTTP/1.1 404 Not Found."));
    EXPECT_TRUE(idle());
    EXPECT_EQ(form->statusText(), QStringLiteral("Готов к работе")) << "no page is on its way any more";
}

TEST_F(RunFixture, SizeLimitThatIsNoNumberIsReportedAndTheWindowIsIdleAgain)
{
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    form->Edit3->setText(QStringLiteral("1e3"));   // pasted: typing refuses letters
    start();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].text, QStringLiteral("''1e3'' is not a valid integer value."));
    EXPECT_TRUE(listLines().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(RunFixture, ClosingDuringARunStopsItAndTheWindowClosesWhenItHasEnded)
{
    reopen({1, 1});
    pages[0] = page({"slow.jpg", "b.jpg"});
    image("b.jpg", 10);
    const QByteArray body(4000, 'x');
    // The picture's body is held half way until the test lets it go: only Stop ends its download.
    server.route("/img/slow.jpg", LoopbackServer::Reply().send(
        "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + body.left(100)).stall().send(body.mid(100)));
    form->sSpinEdit1->setValue(1000);
    bool tried = false;
    bool accepted = true;
    bool visibleAfterClose = false;
    auto* timer = new QTimer(form.get());
    QObject::connect(timer, &QTimer::timeout, form.get(), [&, timer] {
        if (server.requestCount() >= 3) {   // the page, the probe, the download
            tried = true;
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

} // namespace

namespace {

// Moved from a general error report with the system's English reason: a missing folder is found
// at Start and named in Russian, before any page is asked for.
struct FolderCase {
    const char* name;
    bool subFolder;
};

class MissingTargetFolder : public RunFixture, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(MissingTargetFolder, IsNamedAtStartAndNothingIsAsked)
{
    const QString missing = folder.file(QStringLiteral("gone")) + u'/';
    form->sLabel4->setText(missing);
    form->sCheckBox1->setChecked(GetParam().subFolder);
    start();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Папка «%1» не найдена. Выберите папку для изображений кнопкой "
                                                       "«Директория загрузки».").arg(missing));
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(form->statusText(), QStringLiteral("Готов к работе"));
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Table, MissingTargetFolder, ::testing::Values(FolderCase{"without_sub_folder", false},
                                                                       FolderCase{"with_sub_folder", true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
