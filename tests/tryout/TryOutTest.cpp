// The offline try-out: its sample service answers in the shapes of all four services, and a run of
// each from the real window brings the twelve sample pictures.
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

// Whatever a licence and a minimum size add to a request, the sample service answers with its twelve
// pictures, telling the sizes their own headers tell where the service it stands for tells sizes.
TEST_P(TryOut, AnswersWhateverTheWishesAddToARequest)
{
    const SampleService& service = sampleService();
    ASSERT_TRUE(service.started()) << "python3 tryout/serve.py did not start";
    const SearchService& chosen = *ServiceCatalog::Find(QString::fromLatin1(GetParam()));
    const QString site = chosen.key() == u"classic" ? service.site().mid(7) : service.site();
    const PictureWishes wishes{LicenceChoice::ShareModifyCommercial, 200, 150};
    const PageRequest request = chosen.request(site, QStringLiteral("cat"), PageCursor(), wishes);
    IdHTTP http;
    CurlMulti engine;
    const PageReading reading = chosen.read(http.Request(engine, request), PageCursor(), wishes);

    EXPECT_TRUE(reading.refusal.isEmpty()) << reading.refusal.toStdString();
    QStringList names;
    for (const FoundImage& image : reading.images) {
        const QString name = image.link.section(u'/', -1);
        names.append(name);
        QFile file(kSampleDir + QStringLiteral("/img/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const bool told = chosen.key() == u"wikimedia" || chosen.key() == u"openverse";
        EXPECT_EQ(image.pixels, told ? PictureSize(file) : std::nullopt) << name.toStdString();
    }
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 12) << names.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, TryOut, ::testing::Values("classic", "bing", "wikimedia", "openverse"),
                         [](const auto& row) { return std::string(row.param); });

} // namespace
