// The folder and save pickers as a user sees them: the window's own commands open Qt's file
// dialogs in the Carbon style with Qt's texts in Russian; their lists must read well.
// A grab paints the widgets with the raster engine on any platform; the lists came out the same
// to the pixel on Xvfb as offscreen, so these run offscreen like the rest of the suite.
#include "Contrast.h"
#include "QtTranslations.h"
#include "TempFolder.h"
#include "TestPrinting.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "VisualStyle.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using WindowControls::control;

// One listed line as painted: its ground (the commonest colour of its cell), its text (the pixel
// right of the icon that stands out most from the ground) and how many pixels are not ground.
struct PaintedLine {
    QColor ground;
    QColor text;
    int inkPixels = 0;
};

PaintedLine paintedLine(const QImage& shot, QRect cell)
{
    QHash<QRgb, int> counts;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    PaintedLine line;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            line.ground = QColor::fromRgb(it.key());
        }
    }
    line.text = line.ground;
    // The icon is square and no taller than the line; the name starts right of it.
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left() + cell.height() + 2; x <= cell.right(); ++x) {
            const QColor pixel = QColor::fromRgb(shot.pixel(x, y));
            if (pixel == line.ground)
                continue;
            ++line.inkPixels;
            if (contrastRatio(pixel, line.ground) > contrastRatio(line.text, line.ground))
                line.text = pixel;
        }
    }
    return line;
}

// QFileSystemModel's columns: name, size, type, date.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// What the user saw of one open file dialog.
struct SeenDialog {
    QString title;
    QString folder;                     // where it opened
    QImage dialogShot;
    QHash<QString, PaintedLine> lines;  // by listed name
    QStringList listed;
    QStringList readTexts;              // labels, buttons, tool tips and column captions
    QString acceptText;
    QString cancelText;
    QStringList dates;                  // the date column's texts
    QStringList sizes;                  // the size column's texts, of files
    QStringList cutTexts;               // those of them their column is too narrow for
};

// The dialog's list of files and folders, whichever of its two views is showing.
QAbstractItemView* fileView(QFileDialog* dialog)
{
    for (const char* name : {"listView", "treeView"}) {
        auto* view = dialog->findChild<QAbstractItemView*>(QLatin1String(name));
        if (view && view->isVisible())
            return view;
    }
    return nullptr;
}

QStringList listedNames(const QAbstractItemView* view)
{
    QStringList names;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
        names.append(model->index(row, 0, view->rootIndex()).data().toString());
    return names;
}

SeenDialog see(QFileDialog* dialog, QAbstractItemView* view)
{
    SeenDialog seen;
    seen.title = dialog->windowTitle();
    seen.folder = dialog->directory().absolutePath();
    seen.dialogShot = dialog->grab().toImage();
    seen.listed = listedNames(view);
    const QImage viewShot = view->viewport()->grab().toImage();
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        const QRect cell = view->visualRect(index) & viewShot.rect();
        if (!view->selectionModel()->isSelected(index) && !cell.isEmpty())
            seen.lines.insert(index.data().toString(), paintedLine(viewShot, cell));
    }
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible())
            seen.readTexts.append(label->text());
    }
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible())
            seen.readTexts << button->text() << button->toolTip();
    }
    if (const auto* tree = qobject_cast<const QTreeView*>(view)) {
        for (int column = 0; column < tree->model()->columnCount(); ++column) {
            if (!tree->header()->isSectionHidden(column))
                seen.readTexts.append(tree->model()->headerData(column, Qt::Horizontal).toString());
        }
        // A folder's kind, in the type column; a file's kind is the system's, in the user's locale.
        if (const auto* files = qobject_cast<const QFileSystemModel*>(tree->model());
            files && !tree->header()->isSectionHidden(kTypeColumn)) {
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                if (files->isDir(index))
                    seen.readTexts.append(index.siblingAtColumn(kTypeColumn).data().toString());
            }
        }
        // The item's text keeps a focus frame's margin and a pixel on either side.
        const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        for (const auto& [column, texts] : {std::pair<int, QStringList*>{kDateColumn, &seen.dates}, {kSizeColumn, &seen.sizes}}) {
            if (tree->header()->isSectionHidden(column))
                continue;
            for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
                const QString text = model->index(row, column, view->rootIndex()).data().toString();
                if (text.isEmpty())
                    continue;   // a folder's size
                texts->append(text);
                if (tree->fontMetrics().horizontalAdvance(text) + margins > tree->header()->sectionSize(column))
                    seen.cutTexts.append(text);
            }
        }
    }
    const auto* buttons = dialog->findChild<QDialogButtonBox*>();
    for (QAbstractButton* button : buttons->buttons()) {
        const QDialogButtonBox::ButtonRole role = buttons->buttonRole(button);
        if (role == QDialogButtonBox::AcceptRole)
            seen.acceptText = button->text();
        else if (role == QDialogButtonBox::RejectRole)
            seen.cancelText = button->text();
    }
    return seen;
}

// Watches from inside the dialog's own loop: once a file dialog is up and its list shows every
// wanted name, keeps what it shows and closes it, as Cancel would. Gives up, closing whatever
// is open, when nothing of the kind comes within the deadline.
class DialogWatch final {
public:
    explicit DialogWatch(QStringList wanted)
        : wanted_(std::move(wanted))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }

    const std::optional<SeenDialog>& seen() const { return seen_; }

private:
    void poll()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QAbstractItemView* view = dialog && dialog->isVisible() ? fileView(dialog) : nullptr;
        const QStringList listed = view ? listedNames(view) : QStringList();
        const bool ready = view && std::all_of(wanted_.cbegin(), wanted_.cend(),
                                               [&](const QString& name) { return listed.contains(name); });
        if (ready)
            seen_ = see(dialog, view);
        if (ready || deadline_.hasExpired()) {
            timer_.stop();
            if (dialog)
                dialog->reject();
        }
    }

    QStringList wanted_;
    QTimer timer_;
    QDeadlineTimer deadline_{30000};
    std::optional<SeenDialog> seen_;
};

struct DialogRow {
    const char* name;
    const char* command;   // the button that opens the dialog
    QStringList listed;
    QStringList notListed;
    const char* screenshot;  // its file name when SNAPCOMBER_SCREENSHOTS names a folder for it
};

// One folder for the suite, the window's target folder: both dialogs open in it.
class FileDialogsSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt keeps a file dialog's last state in the user's settings; these runs keep theirs apart.
        settings_ = new TempFolder;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings_->path()));
        folder_ = new TempFolder;
        for (const char* name : {"Кошки", "Море", "Собаки"})
            ASSERT_TRUE(QDir(folder_->path()).mkdir(QString::fromUtf8(name)));
        for (const char* name : {"Отчёт за май.txt", "notes.txt", "photo.jpg"}) {
            QFile file(folder_->file(QString::fromUtf8(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(ApplyVisualStyle(*qApp, QStringLiteral("Carbon")));
        // The suite runs in the C locale: Russian comes whatever the user's locale says.
        ASSERT_TRUE(InstallQtTranslations(*qApp))
            << "qtbase_ru missing from " << QtTranslationsFolder().toStdString()
            << " (Debian: qt6-translations-l10n)";
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        delete settings_;
    }

    static inline TempFolder* settings_ = nullptr;
    static inline TempFolder* folder_ = nullptr;
};

class FileDialogs : public FileDialogsSuite, public ::testing::WithParamInterface<DialogRow> {};

// Chooses the folder as a user does, the picker answered by a script, then gives the window its
// real dialogs back.
void chooseTargetFolder(TForm1& form, const TempFolder& folder)
{
    Dialogs& own = form.dialogs();
    ScriptedDialogs picker;
    form.setDialogs(picker);
    WindowControls::pickTargetFolder(form, picker, folder.path());
    form.setDialogs(own);
}

TEST_P(FileDialogs, ListNamesReadWellAndQtTextsAreRussian)
{
    const DialogRow& row = GetParam();
    TForm1 form(QStringLiteral("127.0.0.1:9"));
    chooseTargetFolder(form, *folder_);
    form.runContext().appendListLine(QStringLiteral("http://a/1.jpg"));   // an empty list is not saved
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    DialogWatch watch(row.listed);
    QTest::mouseClick(control(form, row.command), Qt::LeftButton);
    ASSERT_TRUE(watch.seen()) << "no file dialog listed the folder in time";
    const SeenDialog& seen = *watch.seen();
    if (const QByteArray shots = qgetenv("SNAPCOMBER_SCREENSHOTS"); !shots.isEmpty())
        seen.dialogShot.save(QDir(QFile::decodeName(shots)).filePath(QLatin1String(row.screenshot)));

    EXPECT_EQ(seen.folder, QDir(folder_->path()).absolutePath()) << "the dialog opens in the target folder";
    for (const QString& name : row.notListed)
        EXPECT_FALSE(seen.listed.contains(name)) << name.toStdString();
    ASSERT_FALSE(seen.lines.isEmpty());
    for (auto line = seen.lines.cbegin(); line != seen.lines.cend(); ++line) {
        EXPECT_GE(line->inkPixels, 10) << line.key().toStdString() << ": no text drawn";
        EXPECT_GE(contrastRatio(line->text, line->ground), 4.5)
            << line.key().toStdString() << ": " << line->text.name().toStdString() << " on "
            << line->ground.name().toStdString();
    }

    // Dates as a Russian reader writes them, and whole: 18.12.2024 17:39.
    ASSERT_FALSE(seen.dates.isEmpty()) << "the dialog shows no date column";
    const QRegularExpression russianDate(QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{4} \\d{1,2}:\\d{2}$"));
    for (const QString& date : seen.dates)
        EXPECT_TRUE(russianDate.match(date).hasMatch()) << date.toStdString();
    // Sizes too: the files here are empty.
    for (const QString& size : seen.sizes)
        EXPECT_EQ(size, QStringLiteral("0 Б"));
    EXPECT_TRUE(seen.cutTexts.isEmpty()) << "cut short: " << seen.cutTexts.join(u' ').toStdString();

    EXPECT_EQ(seen.cancelText, QStringLiteral("Отмена"));
    for (const char* english : {"Choose", "Save", "Open"})
        EXPECT_NE(QString(seen.acceptText).remove(u'&'), QString::fromLatin1(english));
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    EXPECT_FALSE(seen.title.contains(latin)) << seen.title.toStdString();
    for (const QString& text : seen.readTexts)
        EXPECT_FALSE(text.contains(latin)) << "English left: " << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    WindowCommands, FileDialogs,
    ::testing::Values(
        DialogRow{"folder", "sButton1",
                  {QStringLiteral("Кошки"), QStringLiteral("Море"), QStringLiteral("Собаки")},
                  {QStringLiteral("Отчёт за май.txt"), QStringLiteral("notes.txt"), QStringLiteral("photo.jpg")},
                  "dialog-folder.png"},
        DialogRow{"save", "sButton3",
                  {QStringLiteral("Кошки"), QStringLiteral("Море"), QStringLiteral("Собаки"),
                   QStringLiteral("Отчёт за май.txt"), QStringLiteral("notes.txt")},
                  {QStringLiteral("photo.jpg")},
                  "dialog-save.png"}),
    [](const ::testing::TestParamInfo<DialogRow>& row) { return std::string(row.param.name); });

struct ReplaceRow {
    const char* name;
    const char* typed;      // what the user types into the save dialog
    bool answer;            // the answer to the overwrite question
    int dialogs;            // the save dialogs that come up: a no to the window's question opens it again
};
void PrintTo(const ReplaceRow& row, std::ostream* os) { *os << row.name; }

class SaveOverAFile : public FileDialogsSuite, public ::testing::WithParamInterface<ReplaceRow> {};

// Types a name into the real save dialog and answers the overwrite question that comes up, from
// inside their own loops; whatever is still open afterwards is cancelled.
TEST_P(SaveOverAFile, QtAsksInRussianAndReplacesOnlyOnYes)
{
    const ReplaceRow& row = GetParam();
    const QString existing = folder_->file(QStringLiteral("список.txt"));
    const QByteArray old = "http://old/1.jpg\r\n";
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    TForm1 form(QStringLiteral("127.0.0.1:9"));
    chooseTargetFolder(form, *folder_);
    form.runContext().appendListLine(QStringLiteral("http://new/2.jpg"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    QStringList questions;
    QStringList offered;   // the name each save dialog offered as it came up
    QPointer<QFileDialog> current;
    bool typed = false;
    bool acceptCalled = false;
    QDeadlineTimer deadline(30000);
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            questions.append(box->text());
            box->button(row.answer ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->isVisible()) {
            if (dialog != current) {
                current = dialog;
                offered.append(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text());
                EXPECT_EQ(dialog->directory().absolutePath(), QDir(folder_->path()).absolutePath());
            }
            if (!typed && fileView(dialog)) {
                typed = true;
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(folder_->file(QString::fromUtf8(row.typed)));
                // Out of this slot, so that this watch goes on inside the question's own loop.
                QTimer::singleShot(0, dialog, [&acceptCalled, dialog] {
                    acceptCalled = true;
                    static_cast<QDialog*>(dialog)->accept();   // the file dialog's own accept, which asks
                });
            } else if (acceptCalled) {
                dialog->reject();   // the user said no and leaves the dialog
            }
        }
        if (auto* open = qobject_cast<QDialog*>(modal); open && deadline.hasExpired())
            open->reject();
    });
    watcher.start(10);
    QTest::mouseClick(control<QPushButton>(form, "sButton3"), Qt::LeftButton);
    watcher.stop();

    ASSERT_TRUE(typed) << "no save dialog came up";
    // The first opens in the target folder; one opened again offers the name the user typed.
    QStringList wanted(1);
    if (row.dialogs > 1)
        wanted.append(QString::fromUtf8(row.typed));
    EXPECT_EQ(offered, wanted);
    const QString expected = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                                 .arg(QStringLiteral("список.txt"));
    EXPECT_EQ(questions, QStringList{expected});
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    EXPECT_FALSE(QString(expected).remove(QStringLiteral("список.txt")).contains(latin))
        << "the question is not Russian: " << expected.toStdString();
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), row.answer ? QByteArray("http://new/2.jpg\r\n") : old);
    file.close();
    QFile::remove(existing);
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, SaveOverAFile,
    ::testing::Values(
        // The dialog asks about the name as typed; the window about the name it adds ".txt" to.
        ReplaceRow{"typed_whole_yes", "список.txt", true, 1}, ReplaceRow{"typed_whole_no", "список.txt", false, 1},
        ReplaceRow{"ending_added_yes", "список", true, 1}, ReplaceRow{"ending_added_no", "список", false, 2}),
    [](const ::testing::TestParamInfo<ReplaceRow>& row) { return std::string(row.param.name); });

// Without the translation file the program goes on, in English dialogs, and says nothing.
TEST(QtTranslations, AMissingFileIsSilent)
{
    TempFolder empty;
    static QStringList said;
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { said.append(message); });
    const bool installed = InstallQtTranslations(*qApp, empty.path());
    qInstallMessageHandler(previous);
    EXPECT_FALSE(installed);
    EXPECT_TRUE(said.isEmpty()) << said.join(u'\n').toStdString();
}

} // namespace
