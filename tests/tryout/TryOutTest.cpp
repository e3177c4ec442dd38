// The offline try-out: its sample service answers in the shapes of all four services, and a run of
// each from the real window brings the twelve sample pictures.
#include "Admission.h"
#include "IdHTTP.h"
#include "PictureSize.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "TempFolder.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

namespace {

const QString kSampleDir = QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tryout");

// The sample service of scripts/tryout.sh, on a free port, for the whole test program.
class SampleService final {
public:
    SampleService()
    {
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
    bool started() const { return port_ > 0; }

private:
    TempFolder scratch_;
    QProcess process_;
    int port_ = 0;
};

SampleService& sampleService()
{
    static SampleService service;
    return service;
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
    form.sLabel4->setText(folder.slashed());
    form.Edit1->setText(QStringLiteral("cat"));
    form.Edit2->setText(QStringLiteral("12"));
    form.show();
    form.Button1Click();

    EXPECT_TRUE(dialogs.errors.empty()) << ScriptedDialogs::textsOf(dialogs.errors).join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(form.statusText(), QStringLiteral("Загрузка завершена | Загружено файлов 12"));
    QStringList files = QDir(folder.file(QStringLiteral("cat"))).entryList(QDir::Files, QDir::Name);
    const bool credited = chosen.key() != u"classic";
    EXPECT_EQ(files.removeAll(kSourcesFileName), credited ? 1 : 0);
    EXPECT_EQ(files.size(), 12) << files.join(u' ').toStdString();
    for (const QString& file : files) {
        const QString sample = kSampleDir + QStringLiteral("/img/") + file.section(u'-', 1);
        EXPECT_EQ(TempFolder::read(folder.file(QStringLiteral("cat/") + file)), TempFolder::read(sample)) << file.toStdString();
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
    form.sLabel4->setText(folder.slashed());
    form.Edit1->setText(QStringLiteral("cat"));
    form.Edit2->setText(QStringLiteral("12"));
    form.sCheckBox1->setChecked(false);
    form.sComboBox2->setCurrentIndex(row.licence);
    form.Edit4->setText(QString::fromLatin1(row.width));
    form.Edit5->setText(QString::fromLatin1(row.height));
    form.show();
    form.Button1Click();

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
    const QString summary = form.sLabel12->accessibleDescription();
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

} // namespace
