// Where a downloaded image may land. The input is a query (up to the first line feed) and a link:
// the query goes through the real Start with the sub-folder option, the link through
// FileNameFromURL and the local file name composition. Nothing may be created outside the
// target folder or its one query sub-folder.
#include "ClassicService.h"
#include "FuzzSupport.h"
#include "LoopbackServer.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace {

QStringList entriesOf(const QString& folder);

struct Rig {
    LoopbackServer server;   // the search service: every results page is empty
    QTemporaryDir root;      // holds the target folder, so escapes upward show too
    QString target;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    // What the target folder held while the run asked for its first page.
    std::mutex seenLock;
    std::optional<QStringList> seenDuringRun;

    Rig()
    {
        fuzz::StartApplication();
        target = root.filePath(QStringLiteral("target"));
        server.route("/search", LoopbackServer::Handler([this](const LoopbackServer::Request&) {
            std::lock_guard guard(seenLock);
            if (!seenDuringRun)
                seenDuringRun = entriesOf(target);
            return LoopbackServer::ok("<html></html>");
        }));
        QDir().mkpath(target);
        form = std::make_unique<TForm1>(server.hostAndPort());
        form->setDialogs(dialogs);
        WindowControls::pickTargetFolder(*form, dialogs, target);
        WindowControls::setTicked(*form, "sCheckBox1", true);
        WindowControls::retype(*form, "Edit2", QStringLiteral("1"));
    }
};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

void emptyFolder(const QString& folder)
{
    for (const QString& name : entriesOf(folder)) {
        const QString path = folder + u'/' + name;
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    const QString input = fuzz::Utf8Text(data, size);
    const qsizetype split = input.indexOf(u'\n');
    QString query = split < 0 ? input : input.left(split);
    const QString link = split < 0 ? QString() : input.mid(split + 1);

    // FileNameFromURL: the text after the last "/", never a path.
    const QString name = FileNameFromURL(link);
    if (name.contains(u'/') || (!name.isEmpty() && !link.endsWith(name)))
        fuzz::Fail("FileNameFromURL gives the text after the last slash", link);
    if (link.contains(u'/') ? link.size() - name.size() - 1 != link.lastIndexOf(u'/') : name != link)
        fuzz::Fail("FileNameFromURL stops at the last slash", link);

    // The query's sub-folder through the real Start; the results page holds no link.
    rig.dialogs.messages.clear();
    rig.dialogs.errors.clear();
    {
        std::lock_guard guard(rig.seenLock);
        rig.seenDuringRun.reset();
    }
    // Pasted, as any text can be; typed keys would be read as keys (Enter, Tab).
    auto* queryField = WindowControls::control<QLineEdit>(*rig.form, "Edit1");
    WindowControls::paste(queryField, query);
    query = queryField->text();   // what the field took of it is what Start reads
    WindowControls::click(*rig.form, "Button1");
    // A settings check (an empty query) stops Start before it touches the query folder.
    if (!rig.dialogs.messages.empty() && rig.dialogs.messages.front().text == QStringLiteral("Проверти введенные данные")) {
        emptyFolder(rig.target);
        return 0;
    }
    QStringList seen;
    {
        std::lock_guard guard(rig.seenLock);
        seen = rig.seenDuringRun.value_or(QStringList());
    }
    const QStringList aboveTarget = entriesOf(rig.root.path());
    if (aboveTarget != QStringList{QStringLiteral("target")})
        fuzz::Fail("Start creates nothing beside the target folder", query);
    // While the run went on, its sub-folder was the query, one folder inside the target folder.
    if (seen.size() > 1 || (seen.size() == 1 && (seen.first() != query || !rig.dialogs.messages.empty())))
        fuzz::Fail("the sub-folder is one folder inside the target folder, named as the query", query);
    // A run that found nothing takes its empty sub-folder away again.
    if (!entriesOf(rig.target).isEmpty())
        fuzz::Fail("no empty sub-folder is left behind", query);
    if (!rig.form->settingsEnabled() || WindowControls::control(*rig.form, "Button2")->isEnabled())
        fuzz::Fail("the window is idle after the run", query);

    // The local file name of the first image, composed as the harvest composes it.
    const QString queryFolder = seen.isEmpty() ? QString() : seen.first() + u'/';
    const QString folder = rig.target + u'/' + queryFolder;
    if (!queryFolder.isEmpty())
        QDir(rig.target).mkdir(seen.first());
    const QString fileName = folder + QStringLiteral("1-") + name;
    QFile file(fileName);
    // A NUL would cut the name short at the system call; the download refuses such names itself.
    if (!name.contains(QChar(0)) && file.open(QIODevice::WriteOnly)) {
        file.close();
        const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
        if (QFileInfo(fileName).canonicalPath() != canonicalFolder
            || !entriesOf(folder).contains(QFileInfo(fileName).fileName()))
            fuzz::Fail("the image file lands in its folder", link);
    }
    if (entriesOf(rig.root.path()) != QStringList{QStringLiteral("target")})
        fuzz::Fail("nothing lands beside the target folder", entriesOf(rig.root.path()).join(u'|'));

    emptyFolder(rig.target);
    return 0;
}
