// The offline try-out: its sample service answers in the shapes of all four services, and a run of
// each from the real window brings the twelve sample pictures, captioned with the query.
#include "Admission.h"
#include "IdHTTP.h"
#include "PictureSize.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace {

const QString kSampleDir = QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tryout");

// The sample service of scripts/tryout.sh, on a free port, for the whole test program.
class SampleService final {
public:
    SampleService()
    {
        process_.setReadChannel(QProcess::StandardError);
        const QString portFile = scratch_.file(QStringLiteral("port"));
        process_.start(QStringLiteral("python3"), {kSampleDir + QStringLiteral("/serve.py"), QStringLiteral("--port-file"), portFile});
        for (int i = 0; i < 200 && TempFolder::read(portFile).isEmpty(); ++i)
            QTest::qWait(25);
        port_ = TempFolder::read(portFile).toInt();
    }
    ~SampleService()
    {
        process_.kill();
        process_.waitForFinished();
    }
    SampleService(const SampleService&) = delete;
    SampleService& operator=(const SampleService&) = delete;

    QString site() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    int port() const { return port_; }
    bool started() const { return port_ > 0; }

    // What the service wrote on its standard error since last asked; with `line`, waits (bounded)
    // until a line holding it has come.
    QString errors(const QString& line = QString())
    {
        for (int i = 0; i < 400 && !line.isEmpty() && !errors_.contains(line); ++i) {
            process_.waitForReadyRead(25);
            errors_ += QString::fromUtf8(process_.readAllStandardError());
        }
        errors_ += QString::fromUtf8(process_.readAllStandardError());
        return std::exchange(errors_, QString());
    }

private:
    TempFolder scratch_;
    QProcess process_;
    int port_ = 0;
    QString errors_;
};

SampleService& sampleService()
{
    static SampleService service;
    return service;
}

// The body the sample service answers at `link`.
QByteArray served(const QString& link)
{
    IdHTTP http;
    CurlMulti engine;
    const HttpReply reply = http.Request(engine, IdHTTP::PlainRequest(link));
    EXPECT_EQ(reply.status, 200) << link.toStdString();
    return reply.body;
}

class TryOut : public ::testing::TestWithParam<const char*> {};

TEST_P(TryOut, EveryServiceBringsTheTwelveSamplePictures)
{
    const SampleService& service = sampleService();
    ASSERT_TRUE(service.started()) << "python3 tryout/serve.py did not start";
    const SearchService& chosen = *ServiceCatalog::Find(QString::fromLatin1(GetParam()));
    TForm1::ServiceSites sites;
    for (const SearchService* each : ServiceCatalog::Services())
        sites.insert(each->key(), each->key() == u"classic" ? service.site().mid(7) : service.site());
    TForm1 form(chosen, sites);
    ScriptedDialogs dialogs;
    TempFolder folder;
    form.setDialogs(dialogs);
    WindowControls::pickTargetFolder(form, dialogs, folder.path());
    WindowControls::retype(form, "Edit1", QStringLiteral("cat"));
    WindowControls::retype(form, "Edit2", QStringLiteral("12"));
    form.show();
    WindowControls::click(form, "Button1");

    EXPECT_TRUE(dialogs.errors.empty()) << ScriptedDialogs::textsOf(dialogs.errors).join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form.statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 12"));
    QStringList files = QDir(folder.file(QStringLiteral("cat"))).entryList(QDir::Files, QDir::Name);
    const bool credited = chosen.key() != u"classic";
    EXPECT_EQ(files.removeAll(kSourcesFileName), credited ? 1 : 0);
    EXPECT_EQ(files.size(), 12) << files.join(u' ').toStdString();
    // Each file is the picture the service answered, captioned with the query.
    for (const QString& file : files) {
        const QString sample = service.site() + QStringLiteral("/img/cat/") + file.section(u'-', 1);
        EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("cat/") + file)), served(sample)) << file.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Services, TryOut, ::testing::Values("classic", "bing", "wikimedia", "openverse"),
                         [](const auto& row) { return std::string(row.param); });

struct WishesRow {
    const char* name;
    const char* service;
    PictureWishes wishes;
    QStringList found;   // the pictures of the first page, as the service's reading gives them
    std::optional<QStringList> passing = std::nullopt;   // those the run's on-sight rule lets through; none: all
};
void PrintTo(const WishesRow& row, std::ostream* os) { *os << row.name; }

class TryOutWishes : public ::testing::TestWithParam<WishesRow> {};

// The sample service honours a licence and a minimum size where the service it stands for does,
// and tells the sizes and licences that service tells.
TEST_P(TryOutWishes, HonoursTheFiltersTheServiceHonours)
{
    const WishesRow& row = GetParam();
    const SampleService& service = sampleService();
    ASSERT_TRUE(service.started()) << "python3 tryout/serve.py did not start";
    const SearchService& chosen = *ServiceCatalog::Find(QString::fromLatin1(row.service));
    const QString site = chosen.key() == u"classic" ? service.site().mid(7) : service.site();
    const PageRequest request = chosen.request(site, QStringLiteral("cat"), PageCursor(), row.wishes);
    IdHTTP http;
    CurlMulti engine;
    const PageReading reading = chosen.read(http.Request(engine, request), PageCursor(), row.wishes);

    EXPECT_TRUE(reading.refusal.isEmpty()) << reading.refusal.toStdString();
    RunSettings settings;
    settings.choice.service = &chosen;
    settings.wishes = row.wishes;
    const Admission admission(settings);
    QStringList names;
    QStringList passing;
    QStringList licences;
    for (const FoundImage& image : reading.images) {
        const QString name = image.link.section(u'/', -1);
        if (names.contains(name))
            continue;
        names.append(name);
        if (admission.judgeOnSight(image) != Admission::OnSight::Licence)
            passing.append(name);
        QFile file(kSampleDir + QStringLiteral("/img/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const bool told = chosen.key() == u"wikimedia" || chosen.key() == u"openverse";
        EXPECT_EQ(image.pixels, told ? PictureSize(file) : std::nullopt) << name.toStdString();
        if (image.credits)
            licences.append(image.credits->licence);
    }
    names.sort();
    QStringList expected = row.found;
    expected.sort();
    EXPECT_EQ(names, expected);
    passing.sort();
    expected = row.passing.value_or(row.found);
    expected.sort();
    EXPECT_EQ(passing, expected);
    if (chosen.key() == u"wikimedia" || chosen.key() == u"openverse") {
        licences.removeDuplicates();
        EXPECT_GT(licences.size(), 1) << "each picture names its own licence";
    }
}

const QStringList kEvery{QStringLiteral("sunset.jpg"), QStringLiteral("sea.jpg"), QStringLiteral("forest.png"),
                         QStringLiteral("desert.jpg"), QStringLiteral("night.gif"), QStringLiteral("rose.jpg"),
                         QStringLiteral("ice.png"), QStringLiteral("aurora.jpg"), QStringLiteral("lava.gif"),
                         QStringLiteral("fog.png"), QStringLiteral("dune.jpg"), QStringLiteral("field.jpg")};
// Neither "NC" nor "ND" in their licences.
const QStringList kChangeAndSell{QStringLiteral("sunset.jpg"), QStringLiteral("forest.png"), QStringLiteral("rose.jpg"),
                                 QStringLiteral("ice.png"), QStringLiteral("lava.gif"), QStringLiteral("field.jpg")};
// No "NC" in their licences.
const QStringList kSell = kChangeAndSell + QStringList{QStringLiteral("desert.jpg"), QStringLiteral("dune.jpg")};
// At least 800 × 600 pixels.
const QStringList kLarge{QStringLiteral("sunset.jpg"), QStringLiteral("sea.jpg"), QStringLiteral("desert.jpg"),
                         QStringLiteral("aurora.jpg"), QStringLiteral("dune.jpg"), QStringLiteral("field.jpg")};

INSTANTIATE_TEST_SUITE_P(Filters, TryOutWishes, ::testing::Values(
    // The classic page names neither licence nor size: the run checks each picture's own header.
    WishesRow{"classic_any_licence_large", "classic", {LicenceChoice::ShareModifyCommercial, 800, 600}, kEvery},
    WishesRow{"bing_no_wishes", "bing", {}, kEvery},
    WishesRow{"bing_change_and_sell", "bing", {LicenceChoice::ShareModifyCommercial, 200, 150}, kChangeAndSell},
    WishesRow{"bing_sell", "bing", {LicenceChoice::ShareCommercial, 0, 0}, kSell},
    WishesRow{"bing_free_only", "bing", {LicenceChoice::Share, 0, 0}, kEvery},
    WishesRow{"bing_large", "bing", {LicenceChoice::Any, 800, 600}, kLarge},
    WishesRow{"bing_large_change_and_sell", "bing", {LicenceChoice::ShareModifyCommercial, 800, 600},
              {QStringLiteral("sunset.jpg"), QStringLiteral("field.jpg")}},
    // Commons searches by size; it lists every licence, and the run lets through those the choice
    // allows (the row "wikimedia_sell" once had the reading leave NC and ND alike out: six).
    WishesRow{"wikimedia_large", "wikimedia", {LicenceChoice::Any, 800, 600}, kLarge},
    WishesRow{"wikimedia_sell", "wikimedia", {LicenceChoice::ShareCommercial, 0, 0}, kEvery, kSell},
    WishesRow{"wikimedia_change_and_sell", "wikimedia", {LicenceChoice::ShareModifyCommercial, 0, 0}, kEvery,
              kChangeAndSell},
    WishesRow{"wikimedia_free_only", "wikimedia", {LicenceChoice::Share, 0, 0}, kEvery},
    // Openverse filters by licence; the size is the run's to check, from the sizes it tells.
    WishesRow{"openverse_change_and_sell", "openverse", {LicenceChoice::ShareModifyCommercial, 0, 0}, kChangeAndSell},
    WishesRow{"openverse_sell", "openverse", {LicenceChoice::ShareCommercial, 0, 0}, kSell},
    WishesRow{"openverse_large", "openverse", {LicenceChoice::Any, 800, 600}, kEvery}),
    [](const auto& row) { return std::string(row.param.name); });

struct RunRow {
    const char* name;
    const char* service;
    int licence;         // its row in «Лицензия»
    const char* width;   // «Размер не меньше»
    const char* height;
    QStringList saved;
    int otherLicence = 0;   // counted «не та лицензия»
};
void PrintTo(const RunRow& row, std::ostream* os) { *os << row.name; }

class TryOutRun : public ::testing::TestWithParam<RunRow> {};

// From the window, as a user tries the choices: only the pictures that meet them are saved.
TEST_P(TryOutRun, SavesOnlyThePicturesTheChoicesAdmit)
{
    const RunRow& row = GetParam();
    const SampleService& service = sampleService();
    ASSERT_TRUE(service.started()) << "python3 tryout/serve.py did not start";
    TForm1::ServiceSites sites;
    for (const SearchService* each : ServiceCatalog::Services())
        sites.insert(each->key(), each->key() == u"classic" ? service.site().mid(7) : service.site());
    TForm1 form(*ServiceCatalog::Find(QString::fromLatin1(row.service)), sites);
    ScriptedDialogs dialogs;
    TempFolder folder;
    form.setDialogs(dialogs);
    WindowControls::pickTargetFolder(form, dialogs, folder.path());
    WindowControls::retype(form, "Edit1", QStringLiteral("cat"));
    WindowControls::retype(form, "Edit2", QStringLiteral("12"));
    WindowControls::setTicked(form, "sCheckBox1", false);
    WindowControls::choose(form, "sComboBox2", row.licence);
    WindowControls::retype(form, "Edit4", QString::fromLatin1(row.width));
    WindowControls::retype(form, "Edit5", QString::fromLatin1(row.height));
    form.show();
    WindowControls::click(form, "Button1");

    EXPECT_TRUE(dialogs.errors.empty()) << ScriptedDialogs::textsOf(dialogs.errors).join(u'\n').toStdString();
    QStringList saved;
    for (const QString& file : QDir(folder.path()).entryList(QDir::Files, QDir::Name)) {
        if (file != kSourcesFileName)
            saved.append(file.section(u'-', 1));
    }
    saved.sort();
    QStringList expected = row.saved;
    expected.sort();
    EXPECT_EQ(saved, expected);
    const QString summary = WindowControls::control(form, "sLabel12")->accessibleDescription();
    EXPECT_EQ(summary.contains(QStringLiteral("не та лицензия")), row.otherLicence > 0) << summary.toStdString();
    if (row.otherLicence > 0) {
        EXPECT_TRUE(summary.contains(QStringLiteral("не та лицензия %1").arg(row.otherLicence))) << summary.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, TryOutRun, ::testing::Values(
    RunRow{"bing_large", "bing", 0, "800", "600", kLarge},
    RunRow{"classic_large", "classic", 0, "800", "600", kLarge},
    RunRow{"openverse_change_and_sell", "openverse", 3, "0", "0", kChangeAndSell},
    // Of the six large ones, four say NC or ND (sea, aurora; desert, dune).
    RunRow{"wikimedia_large_change_and_sell", "wikimedia", 3, "800", "600",
           {QStringLiteral("sunset.jpg"), QStringLiteral("field.jpg")}, 4},
    // Every sample picture may be shared; NC ones are not for sale (sea, night, aurora, fog).
    RunRow{"wikimedia_free_only", "wikimedia", 1, "0", "0", kEvery},
    RunRow{"wikimedia_sell", "wikimedia", 2, "0", "0", kSell, 4}),
    [](const auto& row) { return std::string(row.param.name); });

// Each picture is captioned with the query it was found for: its foot is drawn anew, the rest of it
// is the sample's own, in its own format and size.
TEST(TryOutPictures, AreCaptionedWithTheQuery)
{
    const SampleService& service = sampleService();
    ASSERT_TRUE(service.started()) << "python3 tryout/serve.py did not start";
    for (const QString& name : kEvery) {
        SCOPED_TRACE(name.toStdString());
        const QImage sample(kSampleDir + QStringLiteral("/img/") + name);
        ASSERT_FALSE(sample.isNull());
        QByteArray bodies[2];
        QImage images[2];
        const QString queries[2] = {QStringLiteral("%D1%81%D0%BE%D0%B1%D0%B0%D0%BA%D0%B0"), QStringLiteral("cat")};
        for (int i = 0; i < 2; ++i) {
            bodies[i] = served(service.site() + QStringLiteral("/img/") + queries[i] + u'/' + name);
            QBuffer buffer(&bodies[i]);
            QImageReader reader(&buffer);
            EXPECT_EQ(reader.format(), name.endsWith(u".jpg") ? "jpeg" : name.section(u'.', 1).toLatin1());
            images[i] = reader.read().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(images[i].size(), sample.size()) << reader.errorString().toStdString();
        }
        EXPECT_EQ(served(service.site() + QStringLiteral("/img/cat/") + name), bodies[1]) << "the same query, the same bytes";
        // Above its sun the picture is the sample's, pixel for pixel; at its foot the captions differ.
        const QImage expected = sample.convertToFormat(QImage::Format_RGB32);
        const int height = sample.height();
        for (int y = 0; y < height * 2 / 5; ++y) {
            ASSERT_EQ(std::memcmp(images[0].constScanLine(y), expected.constScanLine(y), 4 * std::size_t(sample.width())), 0)
                << "row " << y;
        }
        int differing = 0;
        for (int y = height * 3 / 4; y < height; ++y) {
            for (int x = 0; x < sample.width(); ++x)
                differing += images[0].pixel(x, y) != images[1].pixel(x, y) ? 1 : 0;
        }
        EXPECT_GT(differing, sample.width() * height / 200) << "the two queries' captions look the same";
    }
}

// A client that drops its connection mid-answer is told of in one line, without a traceback, and
// the service goes on answering.
TEST(TryOutService, TellsOfADroppedConnectionInOneLine)
{
    SampleService& service = sampleService();
    ASSERT_TRUE(service.started()) << "python3 tryout/serve.py did not start";
    service.errors();
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const char request[] = "GET /img/cat/field.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(client, request, sizeof request - 1, 0), static_cast<ssize_t>(sizeof request - 1));
    const timeval patience{60, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    char first[64];
    ASSERT_GT(recv(client, first, sizeof first, 0), 0) << "no answer began";
    // The service names the client by its address: other runs' dropped connections may be told of too.
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&from), &length), 0);
    const QString address = QStringLiteral("127.0.0.1:%1 ").arg(ntohs(from.sin_port));
    const QString mine = address + QStringLiteral("dropped the connection");
    // Closed with a reset, as a program that gives up on a picture does.
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    close(client);

    const QString errors = service.errors(mine);
    const QStringList told = errors.split(u'\n').filter(address);
    ASSERT_EQ(told.size(), 1) << errors.toStdString();
    EXPECT_TRUE(told[0] == QStringLiteral("serve.py: ") + mine + QStringLiteral(" (ConnectionResetError)")
                || told[0] == QStringLiteral("serve.py: ") + mine + QStringLiteral(" (BrokenPipeError)"))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Traceback"))) << errors.toStdString();
    EXPECT_FALSE(served(service.site() + QStringLiteral("/img/cat/rose.jpg")).isEmpty());
}

} // namespace
