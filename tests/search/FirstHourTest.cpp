// What a user meets in the first hour: compressed results pages, a target folder that cannot be
// used, numbers that go on from run to run, the query folder a run leaves empty, limits no image
// can meet, and a service that cannot be reached. (Enter as Start: WholeRunTest.cpp of the window's tests.)
#include "RunHarness.h"

#include "BuildSettings.h"
#include "HttpReply.h"
#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "TestPrinting.h"

#include <QDirIterator>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

namespace {

// Rows print by their name.
using ::PrintTo;

const QString kCheckSettings = QStringLiteral("Проверти введенные данные");
const QString kIdle = QStringLiteral("Готов к работе");

QString completed(int count)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов %1").arg(count);
}

// `block` repeated `times` times as one gzip stream, made block by block so the test stays small.
QByteArray gzipped(const QByteArray& block, int times)
{
    // Window bits 15 plus 16 make zlib write a gzip header and trailer instead of its own, which
    // is what Content-Encoding: gzip announces.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    // The same input is handed over each time, since deflate only reads it; zlib's pointer is just
    // not const. The stream carries on from block to block, so the result is one gzip stream and
    // not `times` of them.
    for (int i = 0; i < times; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.constData()));
        stream.avail_in = static_cast<uInt>(block.size());
        // Only the last block finishes the stream. With `times` 1 the first block is also the
        // last; with 0 the loop never runs and the result is empty, not a valid gzip stream.
        const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        // A buffer filled to the end may mean more output is waiting, so deflate is called again;
        // on the last block it goes on until Z_STREAM_END, or the trailer could be missing. What
        // is appended each time is the part used: 65536 bytes less the room still left.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            result = deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - static_cast<qsizetype>(stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

QByteArray gzipReply(const QByteArray& compressed, const QByteArray& contentType)
{
    return LoopbackServer::response(200, "OK", compressed,
                                    "Content-Type: " + contentType + "\r\nContent-Encoding: gzip\r\n");
}

// Whether the request offers gzip in its Accept-Encoding line.
bool offersGzip(const LoopbackServer::Request& r)
{
    // The header name is compared in lower case, and the first such line decides. Splitting at the
    // line feed leaves a carriage return at the end, which does not disturb contains().
    for (const QByteArray& line : r.raw.split('\n')) {
        if (line.toLower().startsWith("accept-encoding:"))
            return line.contains("gzip");
    }
    return false;
}

// The most memory the process has held so far, in KB.
long peakKilobytes()
{
    // ru_maxrss is a high-water mark and never falls, so only a difference of two readings says
    // something about the steps between them.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Every file and folder under `root`, relative to it, sorted.
QStringList everythingUnder(const QString& root)
{
    // Folders are listed as well as their contents, hidden ones included, so a folder left empty
    // or a forgotten part file shows up. The iterator promises no order, hence the sort. One
    // picture in a query folder gives "cat" and "cat/1-a.jpg".
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

std::vector<QByteArray> numberedNames(const char* prefix, int count)
{
    std::vector<QByteArray> names;
    // Two digits keep the names in order as text: prefix "n" and count 12 give n01.jpg to n12.jpg.
    for (int i = 1; i <= count; ++i)
        names.push_back(prefix + QByteArray::number(i).rightJustified(2, '0') + ".jpg");
    return names;
}

// --- Compressed results pages --------------------------------------------------------------

// Bing answers a request that does not offer gzip with a cut-down page.
class CompressedPages : public ServiceRun {
protected:
    void SetUp() override
    {
        ServiceRun::SetUp();
        names = numberedNames("n", 12);
        for (const QByteArray& name : names)
            image(name, 100);
        // Twelve links against one: the number of files a run stores tells which of the two pages
        // it was given.
        const QByteArray full = bingPage(names);
        const QByteArray cutDown = bingPage({names.front()});
        server.route("/images/async", LoopbackServer::Handler([full, cutDown](const LoopbackServer::Request& r) {
            // Both ampersands are needed: "&first=1" alone would also match first=106, a later
            // page. Later pages are answered without links, so the run ends after the first one's.
            if (!r.target.contains("&first=1&"))
                return LoopbackServer::ok("<div></div>");
            if (!offersGzip(r))
                return LoopbackServer::ok(cutDown);
            return LoopbackServer::Reply().send(gzipReply(gzipped(full, 1), "text/html; charset=utf-8"));
        }));
    }

    std::vector<QByteArray> names;
};

TEST_F(CompressedPages, BingRunTakesEveryLinkOfTheCompressedPage)
{
    choose(ServiceCatalog::Bing());
    start();
    QStringList expected;
    for (std::size_t i = 0; i < names.size(); ++i)
        expected << QString::number(i + 1) + u'-' + QString::fromLatin1(names[i]);
    expected << kSourcesFileName;
    // Text order, not number order: "10-n10.jpg" stands before "2-n02.jpg".
    expected.sort();
    EXPECT_EQ(folder.entries(), expected);
    EXPECT_EQ(counter(), 12);
    EXPECT_EQ(statusText(), completed(12));
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_TRUE(idle());
}

// The classic request is fixed byte for byte, and its pages are read as they come: a gzip body
// holds no link.
TEST_F(RunHarness, ClassicPageIsNeverDecompressed)
{
    image("a.jpg", 100);
    // Sent packed although the request below does not offer gzip. Were the body unpacked, a.jpg
    // would be found and requested, and the two expectations after start() would fail.
    server.route("/search", LoopbackServer::Reply().send(gzipReply(gzipped(page({"a.jpg"}), 1), "text/html")));
    start();
    EXPECT_EQ(imageRequests("a.jpg"), 0);
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(statusText(), completed(0));
    ASSERT_GE(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].raw,
              "GET /search?q=%63%61%74&um=1&hl=ru&newwindow=1&client=firefox&rls=" + QByteArray(BuildSettings::ReleaseTag)
                  + ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=0&ndsp=20 HTTP/1.1\r\n"
                    "Host: " + server.hostAndPort().toLatin1() + "\r\n"
                    "Accept: text/html, */*\r\n"
                    "Accept-Charset: UTF-8\r\n"
                    "Accept-Encoding: UTF-8, identity\r\n"
                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

struct BombCase {
    const char* name;
    const char* service;
    const char* contentType;
};

class CompressedBomb : public ServiceRun, public ::testing::WithParamInterface<BombCase> {};

// A few hundred KB that inflate to 320 MB: refused at 64 MB, as an uncompressed page is.
TEST_P(CompressedBomb, IsRefusedWithoutFillingMemory)
{
    // Static, so the rows share one bomb instead of each packing 320 blocks of 1 MB again.
    static const QByteArray bomb = gzipped(QByteArray(1024 * 1024, '\0'), 320);
    ASSERT_LT(bomb.size(), 1024 * 1024);
    for (const char* path : {"/images/async", "/w/api.php", "/v1/images/"})
        server.route(path, LoopbackServer::Reply().send(gzipReply(bomb, GetParam().contentType)));
    choose(*ServiceCatalog::Find(QString::fromLatin1(GetParam().service)));
    // Read after the bomb is made, so the memory spent on packing it is not charged to the run.
    const long before = peakKilobytes();
    start();
    // The bound lies between the 64 MB at which the page is refused and the 320 MB of the whole
    // page: room for buffers, but not for a body unpacked in full.
    EXPECT_LT(peakKilobytes() - before, 256 * 1024) << "KB more at the peak";
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors()[0].contains(QStringLiteral("larger than 64 MB"))) << errors()[0].toStdString();
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(listLines().isEmpty());
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Table, CompressedBomb, ::testing::Values(
    BombCase{"bing", "bing", "text/html; charset=utf-8"},
    BombCase{"commons", "wikimedia", "application/json"},
    BombCase{"openverse", "openverse", "application/json"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- A target folder that cannot be used -----------------------------------------------------

struct FolderCase {
    const char* name;
    // A function, because the temporary folder exists only once the test runs; a row can also use
    // it to put something in place.
    std::function<QString(const TempFolder&)> target;   // as the window shows it, with "/"
    bool subFolder;
    const char* message;                                // %1: the target
};

class UnusableTargetFolder : public RunHarness, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(UnusableTargetFolder, IsNamedAtStartAndNothingIsAsked)
{
    const QString target = GetParam().target(folder);
    // The kernel refuses to write under /proc/sys to everyone, root included.
    if (target.startsWith(u"/proc/") && ::access(QFile::encodeName(target).constData(), W_OK) == 0)
        GTEST_SKIP() << target.toStdString() << " is writable on this system";
    settings.targetFolder = target;
    settings.subFolder = GetParam().subFolder;
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    start();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], QString::fromUtf8(GetParam().message).arg(target));
    // The box's caption is the window's: RunWindow.cpp checks it for every message of a run.
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
    // The target ends with a slash, so this names the query folder inside it, such as
    // /proc/sys/cat; the refusal comes before that folder is made.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("cat")));
    EXPECT_EQ(statusText(), kIdle);
    EXPECT_TRUE(idle());
}

const char* const kNotWritable = "В папку «%1» нельзя записывать файлы. Выберите другую папку кнопкой «Директория загрузки».";
const char* const kNotFound = "Папка «%1» не найдена. Выберите папку для изображений кнопкой «Директория загрузки».";

// The kernel folder is tried with and without a folder for the query: the target itself is checked
// in both cases. A plain file with a slash after its name counts as not found, not as unwritable.
INSTANTIATE_TEST_SUITE_P(Table, UnusableTargetFolder, ::testing::Values(
    FolderCase{"kernel_folder", [](const TempFolder&) { return QStringLiteral("/proc/sys/"); }, false, kNotWritable},
    FolderCase{"kernel_folder_with_sub_folder", [](const TempFolder&) { return QStringLiteral("/proc/sys/"); }, true,
               kNotWritable},
    FolderCase{"file_in_its_place", [](const TempFolder& f) -> QString {
        QFile file(f.file(QStringLiteral("plain")));
        file.open(QIODevice::WriteOnly);
        return file.fileName() + u'/';
    }, true, kNotFound}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Numbers go on -----------------------------------------------------------------------------

// The rows of sources.tsv, without its header: file name and link of each.
QStringList sourceRows(const QByteArray& tsv)
{
    QStringList rows;
    const QList<QByteArray> lines = tsv.split('\n');
    // Starts at 1 to pass over the header. The line feed after the last row leaves an empty piece,
    // which is skipped. A second header further down would come back as a row and fail the
    // comparisons.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            rows << QString::fromUtf8(lines[i]).section(u'\t', 0, 1);
    }
    return rows;
}

TEST_F(ServiceRun, SecondRunIntoTheSameFolderNumbersOn)
{
    choose(ServiceCatalog::Openverse());
    const std::vector<QByteArray> first = numberedNames("a", 12);
    const std::vector<QByteArray> second = numberedNames("b", 3);
    QList<QByteArray> results;
    for (const QByteArray& name : first) {
        image(name, 100);
        results << openverseResult(name, R"("jpg")", "100");
    }
    openversePages({results});
    start();
    ASSERT_EQ(counter(), 12);

    results.clear();
    for (const QByteArray& name : second) {
        image(name, 100);
        results << openverseResult(name, R"("jpg")", "100");
    }
    openversePages({results});
    start();

    QStringList files;
    QStringList rows;
    for (int i = 0; i < 15; ++i) {
        // Counted from 0 across both runs: i = 11 is a12.jpg with number 12, i = 12 takes
        // second[0] and gives 13-b01.jpg.
        const QByteArray name = i < 12 ? first[static_cast<std::size_t>(i)] : second[static_cast<std::size_t>(i - 12)];
        files << QString::number(i + 1) + u'-' + QString::fromLatin1(name);
        rows << files.back() + u'\t' + QString::fromLatin1(link(name));
    }
    EXPECT_EQ(statusText(), completed(3));
    // The rows of both runs are expected in one table: the second run adds to sources.tsv and does
    // not start it afresh.
    EXPECT_EQ(sourceRows(sources()), rows);
    files << kSourcesFileName;
    files.sort();
    QStringList found = folder.entries();
    found.sort();
    EXPECT_EQ(found, files);
}

struct NameCase {
    const char* name;
    QStringList filesBefore;   // made by hand before Start
    QStringList folderBefore;  // folders made by hand before Start
    QStringList madeMidRun;    // made by hand while the page is asked for, after Start
    QStringList written;       // the run's files, in its order
};

class TakenNames : public ServiceRun, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TakenNames, AreNeverWrittenOverAndTheNumberMovesOn)
{
    choose(ServiceCatalog::Openverse());
    for (const QString& name : GetParam().folderBefore)
        ASSERT_TRUE(QDir(folder.path()).mkdir(name));
    // Each file's content holds its own name, so a later reading shows both overwriting and
    // mix-ups.
    const auto handMade = [this](const QString& name) {
        QFile file(folder.file(name));
        file.open(QIODevice::WriteOnly);
        file.write("made by hand " + name.toUtf8());
    };
    for (const QString& name : GetParam().filesBefore)
        handMade(name);
    image("x.jpg", 100);
    image("y.jpg", 100);
    const QByteArray reply = json(R"({"result_count":2,"page_count":1,"page_size":20,"page":1,"results":[)"
                                  + openverseResult("x.jpg", R"("jpg")", "100") + ','
                                  + openverseResult("y.jpg", R"("jpg")", "100") + "]}");
    const QStringList midRun = GetParam().madeMidRun;
    // The files appear while the page is being answered: after Start, but before a link is known,
    // so a name worked out from the folder at Start may be taken by the time it is written.
    // `handMade` keeps a pointer to the fixture; the other two are copies.
    server.route("/v1/images/", LoopbackServer::Handler([reply, midRun, handMade](const LoopbackServer::Request&) {
        for (const QString& name : midRun)
            handMade(name);
        return LoopbackServer::Reply().send(reply);
    }));
    start();

    EXPECT_EQ(counter(), 2);
    QStringList expected = GetParam().filesBefore + GetParam().folderBefore + GetParam().madeMidRun + GetParam().written;
    expected << kSourcesFileName;
    expected.sort();
    QStringList found = folder.entries();
    found.sort();
    EXPECT_EQ(found, expected);
    for (const QString& name : GetParam().filesBefore + GetParam().madeMidRun)
        EXPECT_EQ(TempFolder::read(folder.file(name)), "made by hand " + name.toUtf8()) << name.toStdString();
    QStringList rows;
    // The part after the first dash is the name on the host: 4-x.jpg gives x.jpg. The row has to
    // name the file by the number it got in the end.
    for (const QString& name : GetParam().written)
        rows << name + u'\t' + QString::fromLatin1(link(name.section(u'-', 1).toLatin1()));
    EXPECT_EQ(sourceRows(sources()), rows);
    ASSERT_EQ(listLines().size(), 2);
    // The list record has to lead to the file really written, not to the name that was found
    // taken.
    EXPECT_EQ(pathRecordOf(0), folder.file(GetParam().written[0]));
    EXPECT_EQ(pathRecordOf(1), folder.file(GetParam().written[1]));
}

// A folder blocks a name just as a file does. In the third row numbering starts after 1, but
// 2-x.jpg turns up, so x.jpg moves to 3 and y.jpg follows with 4. In the last row x.jpg passes
// over 1 to 2, then y.jpg finds 3 taken and gets 4.
INSTANTIATE_TEST_SUITE_P(Table, TakenNames, ::testing::Values(
    NameCase{"numbered_files_before_start",
             {QStringLiteral("1-a.jpg"), QStringLiteral("2-a.jpg"), QStringLiteral("3-b.jpg")}, {}, {},
             {QStringLiteral("4-x.jpg"), QStringLiteral("5-y.jpg")}},
    NameCase{"folder_with_the_next_name", {}, {QStringLiteral("1-x.jpg")}, {},
             {QStringLiteral("2-x.jpg"), QStringLiteral("3-y.jpg")}},
    NameCase{"next_name_made_during_the_run", {QStringLiteral("1-a.jpg")}, {}, {QStringLiteral("2-x.jpg")},
             {QStringLiteral("3-x.jpg"), QStringLiteral("4-y.jpg")}},
    NameCase{"both_names_made_during_the_run", {}, {}, {QStringLiteral("1-x.jpg"), QStringLiteral("3-y.jpg")},
             {QStringLiteral("2-x.jpg"), QStringLiteral("4-y.jpg")}}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The query folder a run leaves empty --------------------------------------------------------

class QueryFolder;

struct QueryFolderCase {
    const char* name;
    // Works on the fixture itself before start(). The fixture takes this struct as its parameter
    // type, so the class has to be declared ahead of it.
    std::function<void(QueryFolder&)> arrange;
    QStringList left;   // under the target afterwards
    bool errorReport;
};

// The rows' lambdas stand outside the class, so the harness members they use are made public here.
// A row that needs another one has to have it added to the list.
class QueryFolder : public RunHarness, public ::testing::WithParamInterface<QueryFolderCase> {
public:
    // What the rows arrange.
    using RunHarness::image;
    using RunHarness::imageRequests;
    using RunHarness::page;
    using RunHarness::pages;
    using RunHarness::server;
    using RunHarness::pageStarts;
    using RunHarness::settings;
    using RunHarness::stopWhen;
};

TEST_P(QueryFolder, IsRemovedWhenTheRunLeftItEmpty)
{
    settings.subFolder = true;
    GetParam().arrange(*this);
    start();
    // Lets go of replies still held by the stopped rows; the run is over by then, so they cannot
    // finish it in place of the stop.
    server.releaseStalls();
    EXPECT_EQ(everythingUnder(folder.path()), GetParam().left);
    EXPECT_EQ(errors().size(), GetParam().errorReport ? 1 : 0);
    EXPECT_TRUE(idle());
}

// A stored picture is what keeps the query folder; an error by itself does not decide it. The
// first and last rows both end in an error, yet only the last, with a picture already written,
// leaves "cat" behind.
INSTANTIATE_TEST_SUITE_P(Table, QueryFolder, ::testing::Values(
    QueryFolderCase{"failed_page", [](QueryFolder& q) {
        q.server.route("/search", LoopbackServer::notFound());
    }, {}, true},
    QueryFolderCase{"stopped_while_the_page_is_awaited", [](QueryFolder& q) {
        q.server.route("/search", LoopbackServer::Reply().send("HTTP/1.1 200 OK\r\n").stall());
        q.stopWhen([&q] { return q.server.requestCount() >= 1; });
    }, {}, false},
    QueryFolderCase{"stopped_during_a_download", [](QueryFolder& q) {
        q.pages[0] = q.page({"slow.jpg"});
        // 4000 bytes are announced and 100 sent, so the download stays open with part of the file
        // received until the stop.
        q.server.route("/img/slow.jpg", LoopbackServer::Reply().send(
            "HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + QByteArray(100, 'x')).stall());
        // The probe and the download have both been asked for: a part file is in the query folder.
        // So has the page after, asked ahead for the pictures still wanted.
        q.stopWhen([&q] { return q.imageRequests("slow.jpg") >= 2 && q.pageStarts().size() == 2; });
    }, {}, false},
    QueryFolderCase{"found_nothing", [](QueryFolder& q) {
        q.pages[0] = "<html>nothing here</html>";
    }, {}, false},
    QueryFolderCase{"links_only", [](QueryFolder& q) {
        q.pages[0] = q.page({"a.jpg"});
        q.image("a.jpg", 10);
        q.settings.linksOnly = true;
    }, {}, false},
    QueryFolderCase{"wrote_a_picture", [](QueryFolder& q) {
        // No sources.tsv is expected beside the picture, unlike in the Bing and Openverse runs
        // above.
        q.pages[0] = q.page({"a.jpg"});
        q.image("a.jpg", 10);
    }, {QStringLiteral("cat"), QStringLiteral("cat/1-a.jpg")}, false},
    QueryFolderCase{"failed_after_writing_a_picture", [](QueryFolder& q) {
        const QByteArray first = q.page({"a.jpg"});
        q.image("a.jpg", 10);
        // Only the page with start=0 is served. The ampersands around it keep the match to exactly
        // 0, and the next page, start=20, gets the error.
        q.server.route("/search", LoopbackServer::Handler([first](const LoopbackServer::Request& r) {
            return r.target.contains("&start=0&") ? LoopbackServer::ok(first) : LoopbackServer::notFound();
        }));
    }, {QStringLiteral("cat"), QStringLiteral("cat/1-a.jpg")}, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RunHarness, QueryFolderTheUserHadIsNeverTouched)
{
    const QString own = folder.file(QStringLiteral("cat"));
    // "cat" is the folder this query would get. With a file and a folder inside, any clearing up
    // by the run would show.
    ASSERT_TRUE(QDir().mkpath(own + QStringLiteral("/inner")));
    {
        QFile file(own + QStringLiteral("/1-mine.jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    pages[0] = page({"a.jpg"});
    image("a.jpg", 10);
    settings.subFolder = true;
    start();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], QStringLiteral("Отдельная директория по данному запросу не может быть создана!"));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(everythingUnder(folder.path()),
              (QStringList{QStringLiteral("cat"), QStringLiteral("cat/1-mine.jpg"), QStringLiteral("cat/inner")}));
    EXPECT_EQ(TempFolder::read(own + QStringLiteral("/1-mine.jpg")), "mine");
    EXPECT_TRUE(idle());
}

// --- Size limits that pass every image, and limits no image can meet -------------------------

struct AcceptedLimits {
    const char* name;
    const char* lower;
    const char* upper;
};

class LimitsAccepted : public RunHarness, public ::testing::WithParamInterface<AcceptedLimits> {};

TEST_P(LimitsAccepted, StartTheRun)
{
    pages[0] = page({"a.jpg"});
    // Exactly 200 KB, so the rows with 200 as a limit also show that both bounds are inclusive.
    image("a.jpg", 200 * 1024);
    settings.lowerKb = QString::fromLatin1(GetParam().lower);
    settings.upperKb = QString::fromLatin1(GetParam().upper);
    start();
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_EQ(pageStarts(), (std::vector<int>{0, 20}));
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("1-a.jpg")});
}

// An upper limit of 0 means none. Taken as a number, it would lie below the lower limits of 100
// and 200, and no picture could pass.
INSTANTIATE_TEST_SUITE_P(Table, LimitsAccepted, ::testing::Values(
    AcceptedLimits{"no_upper_limit_any_lower", "100", "0"},
    AcceptedLimits{"no_upper_limit_largest_lower", "200", "0"},
    AcceptedLimits{"lower_equal_to_upper", "200", "200"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Twenty pages without a picture in a row --------------------------------------------------

struct BarrenCase {
    const char* name;
    int matchingPage;    // the page whose image meets the limits; -1: none
    bool gifsOnly;       // every link is a GIF and GIF is not wanted, no size limit
    std::vector<int> asked;
    int taken;
};

class BarrenPages : public RunHarness, public ::testing::WithParamInterface<BarrenCase> {};

TEST_P(BarrenPages, EndTheRunAfterTwentyInARow)
{
    // Forty pages are more than any row asks for, so the end comes from the rule and not from a
    // lack of pages. Each page has a link of its own, so none looks like a repeat of the one
    // before.
    for (int k = 0; k < 40; ++k) {
        const QByteArray name = "p" + QByteArray::number(k) + (GetParam().gifsOnly ? ".gif" : ".jpg");
        pages[k] = page({name});
        image(name, k == GetParam().matchingPage ? 200 * 1024 : 1024);
    }
    if (GetParam().gifsOnly)
        settings.gif = false;
    else
        settings.lowerKb = QStringLiteral("100");
    start();
    EXPECT_EQ(pageStarts(), GetParam().asked);
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages()[0].startsWith(QStringLiteral("На 20 страницах результатов подряд")))
        << messages()[0].toStdString();
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_EQ(statusText(), completed(GetParam().taken));
    EXPECT_EQ(counter(), GetParam().taken);
    EXPECT_TRUE(idle());
}

// Pages are 20 results apart, so three pages start at 0, 20 and 40.
std::vector<int> startsOfPages(int count)
{
    std::vector<int> starts;
    for (int k = 0; k < count; ++k)
        starts.push_back(k * 20);
    return starts;
}

// In the last row pages 0 to 4 bring nothing and page 5 stores a picture, which sets the count
// back to zero. Pages 6 to 25 are then the twenty in a row: 26 pages asked for and one file taken.
INSTANTIATE_TEST_SUITE_P(Table, BarrenPages, ::testing::Values(
    BarrenCase{"sizes_below_the_lower_limit", -1, false, startsOfPages(20), 0},
    BarrenCase{"formats_not_wanted", -1, true, startsOfPages(20), 0},
    BarrenCase{"a_picture_on_the_sixth_page_starts_the_count_again", 5, false, startsOfPages(26), 1}),
    [](const auto& row) { return std::string(row.param.name); });

// --- A service that cannot be reached -----------------------------------------------------------

struct UnreachableCase {
    const char* name;
    const char* service;
    bool nameNotFound;   // else: nothing listens on the port
};

class UnreachableService : public ServiceRun, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableService, IsNamedInOneRussianSentenceAndTheWindowIsIdle)
{
    // The .invalid domain is reserved and never resolves, so no real host can answer by chance.
    const QString host = GetParam().nameNotFound ? QStringLiteral("no-such.invalid") : QStringLiteral("127.0.0.1");
    const std::uint16_t closed = LoopbackServer::closedPort();
    webSite = GetParam().nameNotFound ? QStringLiteral("http://no-such.invalid") : QStringLiteral("http://127.0.0.1:%1").arg(closed);
    record.name(QStringLiteral("127.0.0.1:%1").arg(closed), QStringLiteral("closed"));
    record.name(QStringLiteral("port %1").arg(closed), QStringLiteral("closed port"));
    const SearchService& service = *ServiceCatalog::Find(QString::fromLatin1(GetParam().service));
    choose(service);
    start();
    ASSERT_EQ(errors().size(), 1);
    const QStringList lines = errors()[0].split(u'\n');
    ASSERT_EQ(lines.size(), 2) << errors()[0].toStdString();
    const QString what = GetParam().nameNotFound ? QStringLiteral("имя %1 не найдено").arg(host)
                                                 : QStringLiteral("нет соединения с %1").arg(host);
    EXPECT_EQ(lines[0], QStringLiteral("Не удалось связаться со службой «%1»: %2.").arg(service.title(), what));
    EXPECT_TRUE(lines[1].contains(host)) << "libcurl's own words: " << lines[1].toStdString();
    // A percent sign would betray an encoded address as well as a placeholder left unfilled.
    EXPECT_FALSE(errors()[0].contains(u'%')) << "no address, percent-encoded or not";
    EXPECT_FALSE(errors()[0].contains(QStringLiteral("http://")));
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_TRUE(listLines().isEmpty());
    EXPECT_TRUE(folder.entries().isEmpty());
    EXPECT_EQ(statusText(), kIdle);
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Table, UnreachableService, ::testing::Values(
    UnreachableCase{"bing_name_not_found", "bing", true},
    UnreachableCase{"commons_name_not_found", "wikimedia", true},
    UnreachableCase{"openverse_name_not_found", "openverse", true},
    UnreachableCase{"bing_refused", "bing", false},
    UnreachableCase{"commons_refused", "wikimedia", false},
    UnreachableCase{"openverse_refused", "openverse", false}),
    [](const auto& row) { return std::string(row.param.name); });

// A page's connect time-out is two minutes, too long to wait for here: the reply it leaves is read
// by each service as the run would read it.
class TimedOutService : public ::testing::TestWithParam<const char*> {};

TEST_P(TimedOutService, IsNamedInOneRussianSentence)
{
    const SearchService& service = *ServiceCatalog::Find(QString::fromLatin1(GetParam()));
    // Only the fields of a failed transfer are set. failureText carries the address and curlText
    // does not; the report expected below is made of the host and curlText, so the address must
    // not slip in.
    HttpReply reply;
    reply.failure = GetFailure::TimedOut;
    reply.host = QStringLiteral("api.example.org");
    reply.curlText = QStringLiteral("Connection timed out after 120001 milliseconds");
    reply.failureText = reply.curlText + QStringLiteral(" (https://api.example.org/search?q=%63%61%74)");
    const PageReading reading = service.read(reply, PageCursor(), PictureWishes());
    EXPECT_EQ(reading.refusal, QStringLiteral("Не удалось связаться со службой «%1»: api.example.org не ответил вовремя.\n"
                                              "Connection timed out after 120001 milliseconds").arg(service.title()));
    // A refusal brings neither pictures nor a next page, which leaves the run nothing to go on
    // with.
    EXPECT_TRUE(reading.images.empty());
    EXPECT_FALSE(reading.next.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, TimedOutService, ::testing::Values("bing", "wikimedia", "openverse"),
                         [](const auto& row) { return std::string(row.param); });

} // namespace
