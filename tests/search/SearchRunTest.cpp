// Whole runs against a loopback search service and image host, recorded without the window.
#include "RunHarness.h"

#include "BuildSettings.h"
#include "TestPrinting.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <functional>

namespace {

// Stands for every refusal that comes from the form's contents: a wanted number of zero, no
// format, an empty query or limit, limits in the wrong order. Text that is no integer goes to
// errors() instead.
const QString kCheckSettings = QStringLiteral("Проверти введенные данные");
// Shown both for a query that cannot serve as a folder name and for one whose folder already
// exists.
const QString kNoQueryFolder = QStringLiteral("Отдельная директория по данному запросу не может быть создана!");

// The count belongs to the run that has just ended, not to the list: a second run that takes
// nothing ends with 0 although the list still holds a line.
QString completed(int count)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов %1").arg(count);
}

struct RefusedStart {
    const char* name;
    // Applied to the harness's settings, which start a valid run as they are, so a row breaks just
    // the one thing it is named after.
    std::function<void(TypedSettings&)> change;
    // A row fills either this or error. The test picks its branch by whether this is empty, so a
    // row that fills both would have its error ignored.
    QString message;   // a plain box
    QString error;     // or the general error report
};

class StartRefused : public RunHarness, public ::testing::WithParamInterface<RefusedStart> {};

// A refusal has to come before the first request and before any folder is made, and must leave the
// window as it was before Start.
TEST_P(StartRefused, ShowsItsMessageAndRequestsNothing)
{
    GetParam().change(settings);
    start();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(idle());
    EXPECT_EQ(statusText(), QStringLiteral("Готов к работе"));
    // The two ways of reporting exclude each other here: a row with a plain box also demands that
    // no error was reported.
    if (!GetParam().message.isEmpty()) {
        ASSERT_EQ(messages().size(), 1);
        EXPECT_EQ(messages()[0], GetParam().message);
        // The box's caption is the window's: RunWindow.cpp checks it for every message of a run.
        EXPECT_TRUE(errors().isEmpty());
    } else {
        // ASSERT rather than EXPECT, because the next line reads element 0 and must not run on an
        // empty list.
        ASSERT_EQ(errors().size(), 1);
        EXPECT_EQ(errors()[0], GetParam().error);
    }
    // Matters most for the rows with subFolder set: a refused query must not leave a folder
    // behind.
    EXPECT_TRUE(folder.entries().isEmpty());
}

// The numbers beyond 32 bits must be reported, not cut down: 4294967296 is 2^32, whose low 32 bits
// are 0, so a truncating conversion would turn that smallest width into 0 and let the run start.
INSTANTIATE_TEST_SUITE_P(Table, StartRefused, ::testing::Values(
    RefusedStart{"wanted_zero", [](TypedSettings& f) { f.wanted = QStringLiteral("0"); }, kCheckSettings, {}},
    RefusedStart{"no_format", [](TypedSettings& f) {
        // One format is enough to start, so all three have to be off for the refusal.
        f.jpg = false;
        f.gif = false;
        f.png = false;
    }, kCheckSettings, {}},
    RefusedStart{"empty_query", [](TypedSettings& f) { f.query.clear(); }, kCheckSettings, {}},
    RefusedStart{"empty_upper_limit", [](TypedSettings& f) { f.upperKb.clear(); }, kCheckSettings, {}},
    RefusedStart{"empty_lower_limit", [](TypedSettings& f) { f.lowerKb.clear(); }, kCheckSettings, {}},
    RefusedStart{"wanted_beyond_32_bits", [](TypedSettings& f) { f.wanted = QStringLiteral("9999999999"); },
                 {}, QStringLiteral("''9999999999'' is not a valid integer value.")},
    RefusedStart{"lower_limit_above_upper", [](TypedSettings& f) {
        // Compared as numbers, 100 is above 5; compared as texts, "100" would sort before "5" and
        // the row would pass as valid.
        f.lowerKb = QStringLiteral("100");
        f.upperKb = QStringLiteral("5");
    }, kCheckSettings, {}},
    RefusedStart{"lower_limit_above_an_upper_of_00", [](TypedSettings& f) {
        // "00" is a real limit of zero, so 1 lies above it. A plain "0" means no upper limit, and
        // the same lower limit is then accepted, as a row of SizeLimits shows.
        f.lowerKb = QStringLiteral("1");
        f.upperKb = QStringLiteral("00");
    }, kCheckSettings, {}},
    RefusedStart{"smallest_width_negative", [](TypedSettings& f) { f.minWidth = QStringLiteral("-5"); },
                 {}, QStringLiteral("''-5'' is not a valid integer value.")},
    RefusedStart{"smallest_height_with_letters", [](TypedSettings& f) { f.minHeight = QStringLiteral("12px"); },
                 {}, QStringLiteral("''12px'' is not a valid integer value.")},
    RefusedStart{"smallest_width_beyond_32_bits", [](TypedSettings& f) { f.minWidth = QStringLiteral("4294967296"); },
                 {}, QStringLiteral("''4294967296'' is not a valid integer value.")},
    RefusedStart{"query_with_slash", [](TypedSettings& f) {
        // The query is refused here for its use as a folder name, hence subFolder: joined to the
        // target folder, "../escape" would lead out of it.
        f.subFolder = true;
        f.query = QStringLiteral("../escape");
    }, kNoQueryFolder, {}},
    RefusedStart{"query_dot_dot", [](TypedSettings& f) {
        // Without a slash, yet still the parent of the target folder, so looking for separators
        // alone would not catch it.
        f.subFolder = true;
        f.query = QStringLiteral("..");
    }, kNoQueryFolder, {}},
    RefusedStart{"query_dot", [](TypedSettings& f) {
        // Names the target folder itself, so no separate folder could come of it.
        f.subFolder = true;
        f.query = QStringLiteral(".");
    }, kNoQueryFolder, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RunHarness, ExistingQueryFolderRefusesTheRun)
{
    // "cat" is the harness's query, as the percent-encoded q=%63%61%74 of a run's first request
    // shows, so this folder takes the name the run needs.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("cat")));
    settings.subFolder = true;
    start();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], kNoQueryFolder);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("cat")});
    // The folder found there stays as it was: nothing is saved into it.
    EXPECT_TRUE(QDir(folder.file(QStringLiteral("cat"))).isEmpty());
}

TEST_F(RunHarness, PagesUntilOneBringsNoNewLink)
{
    // The first page brings two new links and the second one, as b.jpg is already listed. The
    // third has none, which ends the run before the wanted number is reached.
    pages[0] = page({"a.jpg", "b.jpg"});
    pages[1] = page({"c.png", "b.jpg"});
    for (const char* name : {"a.jpg", "b.jpg", "c.png"})
        image(name, 2048);
    // Start through the button: WholeRunTest.cpp of the window's tests.
    start();

    // The start parameter is the page number times 20, so three pages ask for 0, 20 and 40.
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20, 40}));
    // The number in front counts saved images over the whole run, not per page. The repeated b.jpg
    // uses up no number, so c.png gets 3.
    EXPECT_EQ(folder.entries(), (QStringList{QStringLiteral("1-a.jpg"), QStringLiteral("2-b.jpg"),
                                             QStringLiteral("3-c.png")}));
    EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("1-a.jpg"))), imageBytes(2048));
    EXPECT_EQ(statusText(), completed(3));
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 3"));
    EXPECT_EQ(pathRecordOf(2), folder.file(QStringLiteral("3-c.png")));
    EXPECT_TRUE(idle());

    // Compared whole, so the order of the parameters counts too. Each byte of the query is
    // percent-encoded, even plain letters: "cat" becomes %63%61%74.
    const QByteArray first = server.requests()[0].target;
    EXPECT_EQ(first, "/search?q=%63%61%74&um=1&hl=ru&newwindow=1&client=firefox&rls="
                         + QByteArray(BuildSettings::ReleaseTag)
                         + ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=0&ndsp=20");
}

TEST_F(RunHarness, StopsMidPageWhenTheWantedNumberIsReached)
{
    // Thirty links on one page against five wanted, so the run has to stop inside the page and not
    // at its end.
    std::vector<QByteArray> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("i" + QByteArray::number(i) + ".jpg");
        image(names.back(), 100);
    }
    pages[0] = page(names);
    settings.wanted = QStringLiteral("5");
    start();
    EXPECT_EQ(pageStarts(), std::vector<int>{0});
    EXPECT_EQ(folder.entries().size(), 5);
    EXPECT_EQ(listLines().size(), 5);
    // i5.jpg is the sixth link. No request at all means that not even its size was probed once the
    // fifth image was in.
    EXPECT_EQ(imageRequests("i5.jpg"), 0);
    EXPECT_EQ(statusText(), completed(5));
}

TEST_F(RunHarness, LaterRunsSkipListedLinksUntilTheListIsCleared)
{
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    start();
    ASSERT_EQ(listLines().size(), 1);
    // With the first file gone, an image saved again by the second run would show up in the
    // folder.
    QFile::remove(folder.file(QStringLiteral("1-a.jpg")));

    start();   // the page holds no new link: one page, nothing taken
    // The harness collects the starts of both runs: 0 and 20 come from the first, the last 0 from
    // the second, which ends on its first page because a.jpg is already listed.
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20, 0}));
    EXPECT_EQ(statusText(), completed(0));
    EXPECT_TRUE(folder.entries().isEmpty());

    clearList();
    start();
    // Numbering begins at 1 again with a new run.
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-a.jpg")});
}

TEST_F(RunHarness, SubFolderHoldsTheImages)
{
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    settings.subFolder = true;
    // A query outside ASCII checks two encodings at once: the folder carries the text itself, the
    // address its UTF-8 bytes, D0 BA, D0 BE and D1 82 for the three letters.
    settings.query = QStringLiteral("кот");
    start();
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("кот/1-a.jpg"))));
    EXPECT_EQ(pathRecordOf(0), folder.slashed() + QStringLiteral("кот/1-a.jpg"));
    EXPECT_TRUE(server.requests()[0].target.startsWith("/search?q=%D0%BA%D0%BE%D1%82&"));
}

struct LimitCase {
    const char* name;
    // Limits are given as the user would type them, because "0" and "00" mean different things for
    // the upper one.
    const char* lower;
    const char* upper;
    std::vector<std::pair<QByteArray, int>> images;   // name, bytes; -1: no Content-Length
    // File names in list order; the order of the images on the page is kept.
    QStringList taken;
};

class SizeLimits : public RunHarness, public ::testing::WithParamInterface<LimitCase> {};

// Serves the row's images on one page and reads the outcome from the list, so a refused image must
// not leave a line there.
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
    settings.lowerKb = QString::fromLatin1(GetParam().lower);
    settings.upperKb = QString::fromLatin1(GetParam().upper);
    start();
    QStringList taken;
    // A list line is the whole link; the part after its last slash is the image's name.
    for (const QString& line : listLines())
        taken << line.section(u'/', -1);
    EXPECT_EQ(taken, GetParam().taken);
}

// Sizes count in KB of 1024 bytes and both bounds belong to the range: 10240 bytes pass a lower
// limit of 10, 9216 do not. Under an upper limit of "00", 2048 bytes are 2 KB and too much, while
// 100 bytes count as 0 KB and pass. A reply without a length also counts as 0 KB: inside 0 to 5,
// below a lower limit of 1.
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

TEST_F(RunHarness, LinksOnlyWritesNoFile)
{
    pages[0] = page({"a.jpg", "b.gif"});
    image("a.jpg", 10);
    image("b.gif", 10);
    settings.linksOnly = true;
    start();
    EXPECT_EQ(listLines().size(), 2);
    EXPECT_TRUE(folder.entries().isEmpty());
    // Without files the counter follows the links taken.
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 2"));
    EXPECT_EQ(imageRequests("a.jpg"), 1);   // the size probe only
}

TEST_F(RunHarness, FailedDownloadGivesItsNumberToTheNextImage)
{
    pages[0] = page({"gone.jpg", "b.jpg"});
    image("b.jpg", 10);   // gone.jpg answers 404
    start();
    // The failed link keeps its line in the list, so a later run will not try it again until the
    // list is cleared.
    EXPECT_EQ(listLines().size(), 2);
    // The number is given out for good only when a file is saved: gone.jpg would have been 1, so
    // b.jpg becomes 1 and the folder has no gap.
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-b.jpg")});
    // An empty record marks a list line without a file. The records stay in step with the list,
    // which is why b.jpg is found at 1.
    EXPECT_TRUE(pathRecordOf(0).isEmpty());
    EXPECT_EQ(pathRecordOf(1), folder.file(QStringLiteral("1-b.jpg")));
    EXPECT_EQ(counter(), 1);
}

TEST_F(RunHarness, FileThatCannotBeCreatedIsNotCounted)
{
    // 304 bytes exceed the 255 that common file systems allow for a name, so creating the file
    // fails although the download itself would work.
    const QByteArray longName = QByteArray(300, 'n') + ".jpg";
    pages[0] = page({longName, "b.jpg"});
    image(longName, 10);
    image("b.jpg", 10);
    start();
    EXPECT_EQ(listLines().size(), 2);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-b.jpg")});
    EXPECT_EQ(counterText(), QStringLiteral("Загружено: 1"));
    // One file that cannot be created is passed over and the run goes on with the next image; it
    // raises no error report.
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(RunHarness, PreviewShowsTheLatestImage)
{
    // A real picture is needed here, since the last check decodes the saved file; the filler bytes
    // of the other tests would give a null QImage.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.route("/img/red.png", LoopbackServer::ok(png, "image/png"));
    pages[0] = page({"red.png"});
    start();
    EXPECT_EQ(recorder->previewed(), folder.file(QStringLiteral("1-red.png")));
    // The window shows it: RunWindow.cpp checks, after every run, that a last picture it decodes is shown.
    EXPECT_FALSE(QImage(recorder->previewed()).isNull());
}

TEST_F(RunHarness, StopDuringADownloadDeletesThePartialFile)
{
    reopen({1, 1});
    // Two wanted: the page in hand can fill the count, so no page is asked for ahead of it.
    settings.wanted = QStringLiteral("2");
    pages[0] = page({"slow.jpg", "b.jpg"});
    image("b.jpg", 10);
    // The header promises 4000 bytes but only 100 arrive before the stall, so the download is
    // surely unfinished when the stop comes.
    const QByteArray body(4000, 'x');
    server.route("/img/slow.jpg", LoopbackServer::Reply().send(
        "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + body.left(100)).stall().send(body.mid(100)));
    // The third request is the download itself, so the stop falls after the size probe and while
    // the file is being received.
    stopWhen([this] { return server.requestCount() >= 3; });   // the page, the probe, the download
    start();
    // Only after start() has returned: released earlier, the rest of the body could arrive and
    // complete the file.
    server.releaseStalls();
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(statusText(), completed(0));
    // A stop also drops the rest of the page, so the next link is not even probed.
    EXPECT_EQ(imageRequests("b.jpg"), 0);
    EXPECT_EQ(pageStarts(), std::vector<int>{0});
    EXPECT_EQ(recorder->progressPosition(), 0);
    EXPECT_TRUE(idle());
}

TEST_F(RunHarness, StopWhileAPageIsAwaitedEndsTheRun)
{
    // The status line arrives but the blank line that ends the headers does not, so the run is
    // still waiting for the page when it is stopped.
    server.route("/search", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall());
    stopWhen([this] { return server.requestCount() >= 1; });
    start();
    server.releaseStalls();
    // A stop counts as a normal end with nothing loaded, unlike a failed page, which puts the
    // ready text back.
    EXPECT_EQ(statusText(), completed(0));
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(RunHarness, FailedPageIsReportedAndTheWindowIsIdleAgain)
{
    server.route("/search", LoopbackServer::notFound());
    start();
    ASSERT_EQ(errors().size(), 1);
    // The report is the reply's status line with a full stop added.
    EXPECT_EQ(errors()[0], QStringLiteral("HTTP/1.1 404 Not Found."));
    EXPECT_TRUE(idle());
    EXPECT_EQ(statusText(), QStringLiteral("Готов к работе")) << "no page is on its way any more";
}

TEST_F(RunHarness, SizeLimitThatIsNoNumberIsReportedAndTheWindowIsIdleAgain)
{
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    // Text that is not empty gets past the check for missing limits, so it ends in the error
    // report and not in the box that an empty limit brings.
    settings.upperKb = QStringLiteral("1e3");   // pasted: typing refuses letters
    start();
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors()[0], QStringLiteral("''1e3'' is not a valid integer value."));
    EXPECT_TRUE(listLines().isEmpty());
    EXPECT_TRUE(idle());
}

} // namespace

namespace {

// Moved from a general error report with the system's English reason: a missing folder is found
// at Start and named in Russian, before any page is asked for.
struct FolderCase {
    const char* name;
    // Both values are run, because with a sub folder the missing parent could also surface as a
    // query folder that cannot be created. The missing target has to be named first.
    bool subFolder;
};

class MissingTargetFolder : public RunHarness, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(MissingTargetFolder, IsNamedAtStartAndNothingIsAsked)
{
    // The slash at the end is part of the setting and appears unchanged in the message.
    const QString missing = folder.file(QStringLiteral("gone")) + u'/';
    settings.targetFolder = missing;
    settings.subFolder = GetParam().subFolder;
    start();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], QStringLiteral("Папка «%1» не найдена. Выберите папку для изображений кнопкой "
                                                       "«Директория загрузки».").arg(missing));
    // A plain box only: the general error report would mean that the folder was first missed while
    // saving.
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
    // The missing folder is not created on the quiet; "gone" would be listed here if it were.
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(statusText(), QStringLiteral("Готов к работе"));
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Table, MissingTargetFolder, ::testing::Values(FolderCase{"without_sub_folder", false},
                                                                       FolderCase{"with_sub_folder", true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
