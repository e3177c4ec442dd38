// The pictures the user wants: the licence in each service's request, pictures too small by what
// the service tells or by their own header, repeats within a run and of the folder. (The three
// choices locked while a run goes on: WholeRunTest.cpp of the window's tests.)
#include "RunHarness.h"

#include "PictureDigests.h"
#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "TestPrinting.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <semaphore>
#include <tuple>

namespace {

// Rows print by their name.
using ::PrintTo;

QString completed(int count)
{
    return QStringLiteral("Загрузка завершена | Загружено файлов %1").arg(count);
}

// Real picture bytes, as a host would send them.
QByteArray picture(int width, int height, const char* format, QColor colour = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray png(int width, int height, QColor colour = Qt::darkCyan) { return picture(width, height, "PNG", colour); }
QByteArray jpeg(int width, int height) { return picture(width, height, "JPEG"); }

QByteArray endingOf(const QByteArray& name) { return name.mid(name.lastIndexOf('.') + 1); }

QByteArray mimeOf(const QByteArray& name)
{
    return endingOf(name) == "png" ? "image/png" : endingOf(name) == "gif" ? "image/gif" : "image/jpeg";
}

const SearchService& serviceOf(const char* key)
{
    return *ServiceCatalog::Find(QString::fromLatin1(key));
}

// One picture a service offers on its first page.
struct Offered {
    QByteArray name;
    QByteArray bytes;
    int width = 0;    // as the service tells it; 0: not told
    int height = 0;
    QByteArray licence = "CC BY 4.0";
};

class Wishes : public ServiceRun {
protected:
    // The service chosen in the window, offering these pictures on its first page and nothing after.
    void offer(const char* key, const std::vector<Offered>& offered)
    {
        std::vector<QByteArray> names;
        std::vector<CommonsFile> files;
        QList<QByteArray> results;
        for (const Offered& o : offered) {
            server.route("/img/" + o.name, LoopbackServer::ok(o.bytes, mimeOf(o.name)));
            names.push_back(o.name);
            files.push_back({o.name, static_cast<int>(o.bytes.size()), mimeOf(o.name), o.width, o.height, o.licence});
            const QByteArray type = '"' + endingOf(o.name) + '"';
            results << openverseResult(o.name, type.constData(), QByteArray::number(o.bytes.size()).constData(), o.width,
                                       o.height);
        }
        pages[0] = page(names);
        const QByteArray bing = bingPage(names);
        server.route("/images/async", LoopbackServer::Handler([bing](const LoopbackServer::Request& r) {
            return LoopbackServer::ok(r.target.contains("&first=1&") ? bing : QByteArray("<div></div>"));
        }));
        commonsPages({commonsReply(files, 1, false)});
        openversePages({results});
        choose(serviceOf(key));
    }

    void wish(int width, int height)
    {
        settings.minWidth = QString::number(width);
        settings.minHeight = QString::number(height);
    }

    // The files the run wrote, sources.tsv aside, sorted by name.
    QStringList pictures() const
    {
        QStringList found = folder.entries();
        found.removeAll(kSourcesFileName);
        return found;
    }

    // The file names sources.tsv credits, in its order.
    QStringList credited() const
    {
        QStringList names;
        const QList<QByteArray> lines = sources().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (!lines[i].isEmpty())
                names << QString::fromUtf8(lines[i]).section(u'\t', 0, 0);
        }
        return names;
    }

    // What each run must show of the pictures it wrote, in the order it numbered them.
    void expectWritten(const char* key, const QStringList& written)
    {
        QStringList sorted = written;
        sorted.sort();
        EXPECT_EQ(pictures(), sorted);
        EXPECT_EQ(counter(), written.size());
        EXPECT_EQ(statusText(), completed(static_cast<int>(written.size())));
        // The classic pages name no credits.
        if (QByteArray(key) != "classic") {
            EXPECT_EQ(credited(), written);
        }
        EXPECT_TRUE(errors().isEmpty()) << errors().join(u'\n').toStdString();
        EXPECT_TRUE(idle());
    }
};

// --- The licence and the smallest size in each service's request ------------------------------

struct RequestCase {
    const char* name;
    const char* service;
    int licence;           // the licence choice's index
    int width;
    int height;
    QByteArray path;       // of the service's requests
    QByteArray tail;       // how the first request's target ends
};

class WishesInTheRequest : public Wishes, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(WishesInTheRequest, ReachTheServiceInItsOwnTerms)
{
    // (The window keeps the licence chosen when another service is: WholeRunTest.cpp of the window's tests.)
    settings.licence = static_cast<LicenceChoice>(GetParam().licence);
    offer(GetParam().service, {});
    wish(GetParam().width, GetParam().height);
    start();
    const auto asked = requestsTo(GetParam().path);
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked[0].target.endsWith(GetParam().tail)) << asked[0].target.constData();
    if (!GetParam().tail.contains("lic")) {
        EXPECT_FALSE(asked[0].target.contains("licen")) << asked[0].target.constData();
    }
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Table, WishesInTheRequest, ::testing::Values(
    RequestCase{"bing_any", "bing", 0, 0, 0, "/images/async", "&mkt=en-US&mmasync=1"},
    RequestCase{"bing_share", "bing", 1, 0, 0, "/images/async", "&mmasync=1&qft=+filterui:licenseType-Any"},
    RequestCase{"bing_commercial", "bing", 2, 0, 0, "/images/async", "&mmasync=1&qft=+filterui:license-L2_L3_L4"},
    RequestCase{"bing_modify", "bing", 3, 0, 0, "/images/async", "&mmasync=1&qft=+filterui:license-L2_L3"},
    // One side only sends no size filter: the picture's own header decides.
    RequestCase{"bing_modify_and_width", "bing", 3, 640, 0, "/images/async", "&mmasync=1&qft=+filterui:license-L2_L3"},
    RequestCase{"bing_height", "bing", 0, 0, 480, "/images/async", "&mkt=en-US&mmasync=1"},
    RequestCase{"bing_modify_and_size", "bing", 3, 640, 480, "/images/async",
                "&mmasync=1&qft=+filterui:license-L2_L3+filterui:imagesize-custom_640_480"},
    RequestCase{"openverse_any", "openverse", 0, 0, 0, "/v1/images/", "&page=1&page_size=20"},
    RequestCase{"openverse_share", "openverse", 1, 0, 0, "/v1/images/", "&page=1&page_size=20"},
    RequestCase{"openverse_commercial", "openverse", 2, 0, 0, "/v1/images/", "&page_size=20&license_type=commercial"},
    RequestCase{"openverse_modify", "openverse", 3, 0, 0, "/v1/images/",
                "&page_size=20&license_type=commercial%2Cmodification"},
    RequestCase{"commons_modify", "wikimedia", 3, 0, 0, "/w/api.php", "drawing%20%63%61%74&gsroffset=0"},
    RequestCase{"commons_modify_and_size", "wikimedia", 3, 640, 480, "/w/api.php",
                "drawing%20filew%3A%3E640%20fileh%3A%3E480%20%63%61%74&gsroffset=0"}),
    [](const auto& row) { return std::string(row.param.name); });

// Commons asks nothing of a licence: each file is taken at its licence's word, one meaning for each
// choice, and a file the choice does not allow is never asked for and is counted under its reason.
// Moved from a test that left NC and ND out for every choice but «Любая», «Свободная» included.
struct CommonsLicenceCase {
    const char* name;
    int licence;                       // the licence choice's index
    QStringList written;
    std::vector<const char*> refused;  // never asked for, counted «не та лицензия»
};

class CommonsLicence : public Wishes, public ::testing::WithParamInterface<CommonsLicenceCase> {};

TEST_P(CommonsLicence, RefusesAndCountsWhatTheChoiceDoesNotAllow)
{
    const CommonsLicenceCase& row = GetParam();
    settings.licence = static_cast<LicenceChoice>(row.licence);
    offer("wikimedia", {{"by.png", png(10, 10), 0, 0, "CC BY 4.0"},
                        {"nc.png", png(10, 10), 0, 0, "CC BY-NC 4.0"},
                        {"nd.png", png(10, 10), 0, 0, "CC BY-ND 3.0"},
                        {"ncsa.png", png(10, 10), 0, 0, "CC BY-NC-SA 2.0"},
                        {"pd.png", png(10, 10), 0, 0, "Public domain"}});
    start();
    expectWritten("wikimedia", row.written);
    for (const char* name : row.refused)
        EXPECT_EQ(imageRequests(name), 0) << name;
    EXPECT_EQ(listLines().size(), row.written.size()) << "a picture never asked for is not listed";
    const QString summary = this->summary();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Сохранено %1 из 100 · ").arg(row.written.size()))) << summary.toStdString();
    const QString refused = QStringLiteral("не та лицензия %1").arg(row.refused.size());
    EXPECT_EQ(summary.contains(refused), !row.refused.empty()) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QRegularExpression(QStringLiteral("не подошли [1-9]")))) << summary.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, CommonsLicence, ::testing::Values(
    CommonsLicenceCase{"any", 0, {QStringLiteral("1-by.png"), QStringLiteral("2-nc.png"), QStringLiteral("3-nd.png"),
                                  QStringLiteral("4-ncsa.png"), QStringLiteral("5-pd.png")}, {}},
    // Every one of them may be shared: Creative Commons or public domain.
    CommonsLicenceCase{"share", 1, {QStringLiteral("1-by.png"), QStringLiteral("2-nc.png"), QStringLiteral("3-nd.png"),
                                    QStringLiteral("4-ncsa.png"), QStringLiteral("5-pd.png")}, {}},
    // ND allows commercial use.
    CommonsLicenceCase{"commercial", 2, {QStringLiteral("1-by.png"), QStringLiteral("2-nd.png"), QStringLiteral("3-pd.png")},
                       {"nc.png", "ncsa.png"}},
    CommonsLicenceCase{"modify", 3, {QStringLiteral("1-by.png"), QStringLiteral("2-pd.png")}, {"nc.png", "nd.png", "ncsa.png"}}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Pictures too small by the size the service tells -----------------------------------------

struct SizeCase {
    const char* name;
    int width;
    int height;
    QStringList written;
    std::vector<const char*> neverAsked;
};

class AnnouncedTooSmall : public Wishes, public ::testing::WithParamInterface<std::tuple<const char*, SizeCase>> {};

TEST_P(AnnouncedTooSmall, IsNeverRequested)
{
    const char* key = std::get<0>(GetParam());
    const SizeCase& row = std::get<1>(GetParam());
    offer(key, {{"big.png", png(300, 300), 300, 300},
                {"narrow.png", png(50, 300), 50, 300},
                {"short.png", png(300, 50), 300, 50},
                {"exact.png", png(100, 100), 100, 100}});
    wish(row.width, row.height);
    start();
    expectWritten(key, row.written);
    for (const char* name : row.neverAsked)
        EXPECT_EQ(imageRequests(name), 0) << name;
    EXPECT_EQ(listLines().size(), row.written.size()) << "a picture never asked for is not listed";
}

INSTANTIATE_TEST_SUITE_P(Table, AnnouncedTooSmall, ::testing::Combine(
    ::testing::Values("wikimedia", "openverse"),
    ::testing::Values(
        SizeCase{"width_and_height", 100, 100, {QStringLiteral("1-big.png"), QStringLiteral("2-exact.png")},
                 {"narrow.png", "short.png"}},
        SizeCase{"width_only", 100, 0,
                 {QStringLiteral("1-big.png"), QStringLiteral("2-short.png"), QStringLiteral("3-exact.png")},
                 {"narrow.png"}},
        SizeCase{"height_only", 0, 100,
                 {QStringLiteral("1-big.png"), QStringLiteral("2-narrow.png"), QStringLiteral("3-exact.png")},
                 {"short.png"}})),
    [](const auto& row) { return std::string(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name; });

// --- Pictures too small by their own header ----------------------------------------------------

class HeaderTooSmall : public Wishes, public ::testing::WithParamInterface<std::tuple<const char*, SizeCase>> {};

TEST_P(HeaderTooSmall, IsDroppedAndItsNumberGoesToTheNext)
{
    const char* key = std::get<0>(GetParam());
    const SizeCase& row = std::get<1>(GetParam());
    // No service tells these sizes: only the pictures' own headers do. The classic pages are read
    // ending by ending, JPEG before PNG: the order here is the same for every service.
    offer(key, {{"tiny.jpg", jpeg(20, 20)}, {"wide.jpg", jpeg(200, 150)}, {"strip.png", png(300, 40)},
                {"tall.png", png(150, 200)}});
    wish(row.width, row.height);
    start();
    expectWritten(key, row.written);
    // Every picture was fetched and listed; a dropped one has no file attached.
    ASSERT_EQ(listLines().size(), 4);
    int attached = 0;
    for (int line = 0; line < 4; ++line)
        attached += pathRecordOf(line).isEmpty() ? 0 : 1;
    EXPECT_EQ(attached, row.written.size());
    EXPECT_TRUE(pathRecordOf(0).isEmpty()) << "tiny.jpg";
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderTooSmall, ::testing::Combine(
    ::testing::Values("classic", "bing", "openverse"),
    ::testing::Values(
        SizeCase{"width_and_height", 100, 100, {QStringLiteral("1-wide.jpg"), QStringLiteral("2-tall.png")}, {}},
        SizeCase{"width_only", 100, 0,
                 {QStringLiteral("1-wide.jpg"), QStringLiteral("2-strip.png"), QStringLiteral("3-tall.png")}, {}})),
    [](const auto& row) { return std::string(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name; });

// --- Repeats -------------------------------------------------------------------------------------

struct RepeatCase {
    const char* name;
    bool noRepeats;
    bool copyInFolder;     // a copy of a.png's picture is in the folder before Start, as mine.png
    QStringList written;
};

class Repeats : public Wishes, public ::testing::WithParamInterface<std::tuple<const char*, RepeatCase>> {};

TEST_P(Repeats, AreDroppedOnlyWhenNoRepeatsIsTicked)
{
    const char* key = std::get<0>(GetParam());
    const RepeatCase& row = std::get<1>(GetParam());
    const QByteArray red = png(40, 30, Qt::red);
    const QByteArray blue = png(40, 30, Qt::blue);
    if (row.copyInFolder) {
        QFile mine(folder.file(QStringLiteral("mine.png")));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write(red);
        offer(key, {{"a.png", red}, {"c.png", blue}});
    } else {
        offer(key, {{"a.png", red}, {"b.png", red}, {"c.png", blue}});
    }
    settings.noRepeats = row.noRepeats;
    start();
    QStringList expected = row.written;
    if (row.copyInFolder)
        expected << QStringLiteral("mine.png");
    expected.sort();
    EXPECT_EQ(pictures(), expected);
    EXPECT_EQ(counter(), row.written.size());
    EXPECT_EQ(TempFolder::read(folder.file(row.written.back())), blue) << "the last number is the blue picture's";
    if (QByteArray(key) != "classic") {
        EXPECT_EQ(credited(), row.written);
    }
    if (row.copyInFolder) {
        EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("mine.png"))), red);
    }
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Table, Repeats, ::testing::Combine(
    ::testing::Values("classic", "openverse"),
    ::testing::Values(
        RepeatCase{"within_the_run", true, false, {QStringLiteral("1-a.png"), QStringLiteral("2-c.png")}},
        RepeatCase{"within_the_run_unticked", false, false,
                   {QStringLiteral("1-a.png"), QStringLiteral("2-b.png"), QStringLiteral("3-c.png")}},
        RepeatCase{"of_the_folder", true, true, {QStringLiteral("1-c.png")}},
        RepeatCase{"of_the_folder_unticked", false, true, {QStringLiteral("1-a.png"), QStringLiteral("2-c.png")}})),
    [](const auto& row) { return std::string(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name; });

// --- The folder listed at Start ------------------------------------------------------------------

struct ListingCase {
    const char* name;
    bool held;             // the listing waits until the status shows, so the first picture waits for it
    bool stopWhenShown;    // Stop is pressed once the listing's status shows
    bool repeat;           // the picture offered is a copy of one in the folder
    bool statusShown;
    QStringList written;
};

class FolderListing : public Wishes, public ::testing::WithParamInterface<ListingCase> {};

// The folder is listed beside the first page's request; a picture that must wait for the listing
// shows the listing's status only once the wait is long enough to be seen, and Stop ends the wait.
TEST_P(FolderListing, ShowsItsStatusOnlyWhenAPictureWaitsLongAndStopsOnStop)
{
    const ListingCase& row = GetParam();
    const QString listing = QStringLiteral("Проверяем изображения в папке…");
    QStringList mine;
    for (int i = 0; i < 3; ++i) {
        mine << QStringLiteral("mine%1.png").arg(i);
        QFile file(folder.file(mine.back()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png(10 + i, 10));
    }
    offer("openverse", {{"a.png", row.repeat ? png(11, 10) : png(40, 30, Qt::red)}});
    settings.noRepeats = true;
    settings.secondsPerFile = 1000;   // the most the window takes

    // While the listing is held, the clock moves 30 ms at each pass of the window's events; else it
    // stands still. Every timer of the run reads it, so it moves with the window, not with the reads.
    // Shared with the listing's thread, which may still be waking when the test's frame is gone.
    const auto release = std::make_shared<std::binary_semaphore>(0);
    std::atomic<bool> holding = row.held;
    bool released = !row.held;
    if (row.held)
        *listingHold = [release] { release->acquire(); };
    std::uint32_t now = 0;
    clock.set([&now] { return now; });
    const auto letGo = [&] {
        if (released)
            return;
        released = true;
        holding = false;
        release->release();
    };

    // The status at every pass of event processing, as the user could see it.
    QStringList statuses;
    recorder->onEachPass([&] {
        if (holding)
            now += 30;
        const QString status = statusText();
        if (statuses.isEmpty() || statuses.back() != status)
            statuses << status;
        if (status == listing && !released) {
            if (row.stopWhenShown)
                stop();
            letGo();
        }
    });
    start();
    letGo();

    EXPECT_EQ(statuses.contains(listing), row.statusShown) << statuses.join(u'\n').toStdString();
    EXPECT_EQ(requestsTo("/v1/images/").size(), 1u) << "the listing holds back no page";
    QStringList expected = mine + row.written;
    expected.sort();
    EXPECT_EQ(pictures(), expected);
    EXPECT_EQ(counter(), row.written.size());
    EXPECT_TRUE(errors().isEmpty());
    EXPECT_TRUE(idle());
}

INSTANTIATE_TEST_SUITE_P(Table, FolderListing, ::testing::Values(
    ListingCase{"not_waited_for", false, false, false, false, {QStringLiteral("1-a.png")}},
    ListingCase{"waited_for", true, false, false, true, {QStringLiteral("1-a.png")}},
    ListingCase{"waited_for_a_repeat", true, false, true, true, {}},
    ListingCase{"stopped_while_waited_for", true, true, false, true, {}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
