// The window commands: folder, clear, save, preview and the web page, and the picture's rules.
#include "BuildSettings.h"
#include "Failures.h"
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using WindowControls::control;

// A 1 x 1 red GIF image.
const char SmallGif[] = "R0lGODlhAQABAIAAAP8AAAAAACwAAAAAAQABAAACAkQBADs=";

// Each test gets its own window, shown on screen, with a scripted set of dialogs in place of real
// ones and an empty temporary folder. Tests drive the window in two ways, by calling runContext()
// as a run would or by clicking its controls by name, then read the result back from the widgets,
// the dialogs' records and the folder.
class CommandsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>(QStringLiteral("127.0.0.1:9"));
        // The dialogs are replaced before anything can be clicked, so no command opens a real
        // modal dialog that would stop the test waiting for a user.
        form->setDialogs(dialogs);
        form->show();
        // Row rectangles and mouse clicks need a window that is really laid out. A fatal failure
        // here also makes the test framework skip the test's body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Writes a picture of the given size in the given format under the given name.
    QString picture(const QString& name, const char* format, QSize size = {300, 200},
                    QColor color = Qt::red) const
    {
        // The size and colour arguments have no effect on a GIF: the fixed image above is written
        // instead.
        if (qstrcmp(format, "GIF") == 0)  // Qt reads GIF but cannot write it
            return rawFile(name, QByteArray::fromBase64(SmallGif));
        // A QImage made from a size starts with undefined pixels, so the fill must come before the
        // save.
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = temp.file(name);
        // EXPECT, not ASSERT: the fatal form returns without a value, which a function returning a
        // QString cannot do. The same holds in rawFile().
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }

    // Writes the bytes as they are, so a test can give a file content that does not match its
    // extension, or none. The file is closed when the local QFile goes out of scope, before the
    // caller uses the path.
    QString rawFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = temp.file(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QLabel* preview() const { return control<QLabel>(*form, "Image1"); }
    QListWidget* list() const { return control<QListWidget>(*form, "ListBox1"); }
    QImage shown() const { return preview()->pixmap().toImage(); }

    void clickLine(int row) { WindowControls::clickLine(*form, row); }

    // The order of these members matters. They are destroyed from last to first, so the window
    // goes before the dialogs it refers to and before the folder its files are in.
    TempFolder temp;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

// One file to load and what the preview should then hold. A row that expects a failure gives {}
// for shownSize, an invalid QSize, which counts as empty.
struct PictureRow {
    const char* name;
    const char* format;  // the file's real content
    QSize size;
    QSize shownSize;     // empty: the load fails
    const char* message; // the failure's message, when fixed
};
// The test framework finds this by the row's type and prints the name in its reports instead of
// the struct's raw bytes.
void PrintTo(const PictureRow& row, std::ostream* os) { *os << row.name; }

class Picture : public CommandsFixture, public ::testing::WithParamInterface<PictureRow> {};

TEST_P(Picture, LoadsByExtensionFittedToTheBoxOrFailsKeepingThePrevious)
{
    const PictureRow& row = GetParam();
    // A blue picture goes in first. A failed load then has something to keep, and a successful one
    // must turn the middle of the box from blue to red.
    form->runContext().previewFile(picture(QStringLiteral("before.png"), "PNG", {20, 20}, Qt::blue));
    // Copies of a pixmap share its cache key, and a newly loaded one gets another. An equal key
    // later means the very same picture is still there, not one that merely looks like it.
    const qint64 before = preview()->pixmap().cacheKey();

    const QString path = picture(QString::fromUtf8(row.name), row.format, row.size);
    if (row.shownSize.isEmpty()) {
        // Caught by hand rather than with EXPECT_THROW, because the message has to be read too.
        // Rows with a null message accept any text, as long as the type is Failure.
        try {
            form->runContext().previewFile(path);
            ADD_FAILURE() << "loaded";
        } catch (const Failure& failure) {
            if (row.message) {
                EXPECT_EQ(failure.message(), QString::fromUtf8(row.message));
            }
        }
        EXPECT_EQ(preview()->pixmap().cacheKey(), before);
        return;
    }
    form->runContext().previewFile(path);
    EXPECT_EQ(preview()->pixmap().size(), row.shownSize);
    EXPECT_EQ(preview()->alignment(), Qt::AlignLeft | Qt::AlignTop);
    // The middle pixel is well inside the picture whatever its shape. The colour limits are loose
    // because JPEG does not give back the exact red that was saved.
    const QColor middle = shown().pixelColor(row.shownSize.width() / 2, row.shownSize.height() / 2);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.blue(), 60);
}

// The expected sizes fit a box of 161 by 153 with the proportions kept and fractions dropped. 300
// x 200 is limited by width: 200 * 161 / 300 = 107.3, so 107. 50 x 100 is limited by height: 50 *
// 153 / 100 = 76.5, so 76. A small picture is enlarged: 10 x 10 becomes 153 x 153.
INSTANTIATE_TEST_SUITE_P(Extensions, Picture, ::testing::Values(
    PictureRow{"wide.png", "PNG", {300, 200}, {161, 107}, nullptr},
    PictureRow{"tall.PNG", "PNG", {100, 400}, {38, 153}, nullptr},
    PictureRow{"small.png", "PNG", {10, 10}, {153, 153}, nullptr},
    PictureRow{"photo.jpg", "JPEG", {644, 612}, {161, 153}, nullptr},
    PictureRow{"photo.JpEg", "JPEG", {322, 306}, {161, 153}, nullptr},
    PictureRow{"plain.bmp", "BMP", {161, 153}, {161, 153}, nullptr},
    PictureRow{"scan.tif", "TIFF", {50, 100}, {76, 153}, nullptr},
    PictureRow{"anim.gif", "GIF", {40, 40}, {}, "Unknown picture file extension (.gif)"},
    PictureRow{"anim.GiF", "GIF", {40, 40}, {}, "Unknown picture file extension (.GiF)"},
    PictureRow{"image.webp", "PNG", {40, 40}, {}, "Unknown picture file extension (.webp)"},
    PictureRow{"a.png.txt", "PNG", {40, 40}, {}, "Unknown picture file extension (.txt)"},
    PictureRow{"noextension", "PNG", {40, 40}, {}, "Unknown picture file extension (.)"},
    // The extension chooses the decoder, not the content.
    PictureRow{"really-png.jpg", "PNG", {40, 40}, {}, nullptr},
    PictureRow{"really-jpeg.png", "JPEG", {40, 40}, {}, nullptr}));

TEST_F(CommandsFixture, BrokenOrMissingFileFailsAndKeepsThePicture)
{
    form->runContext().previewFile(picture(QStringLiteral("good.png"), "PNG"));
    const qint64 before = preview()->pixmap().cacheKey();
    // Three ways to fail behind an accepted extension: bytes that do not decode, no file at all,
    // and a file of zero length. The key is compared once, after the three, so none of them may
    // touch the picture.
    EXPECT_THROW(form->runContext().previewFile(rawFile(QStringLiteral("broken.png"), "not a picture")), Failure);
    EXPECT_THROW(form->runContext().previewFile(temp.file(QStringLiteral("missing.jpg"))), Failure);
    EXPECT_THROW(form->runContext().previewFile(rawFile(QStringLiteral("empty.jpg"), QByteArray())), Failure);
    EXPECT_EQ(preview()->pixmap().cacheKey(), before);
}

TEST_F(CommandsFixture, ListKeepsItsLinesIndexAndRecords)
{
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/1.jpg")));
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    form->runContext().appendListLine(QStringLiteral("http://a/2.jpg"));
    // The path goes to the line appended last, so the first line must stay without a record; the
    // checks below look at both.
    form->runContext().attachPathToLastLine(QStringLiteral("/tmp/x/2-2.jpg"));
    EXPECT_TRUE(form->runContext().listContains(QStringLiteral("http://a/1.jpg")));
    // The lookup compares whole lines exactly: another letter case does not match, and neither
    // does a beginning of a listed line.
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("HTTP://a/1.jpg")));
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/1.jp")));
    ASSERT_EQ(list()->count(), 2);
    // An invalid QVariant is how Qt reports a role that was never set, which differs from an empty
    // list of paths.
    EXPECT_FALSE(list()->item(0)->data(TForm1::PathRecordRole).isValid());
    EXPECT_EQ(list()->item(1)->data(TForm1::PathRecordRole).toStringList(),
              PathRecord{QStringLiteral("/tmp/x/2-2.jpg")});
    EXPECT_EQ(list()->visualItemRect(list()->item(0)).height(), 13);
}

TEST_F(CommandsFixture, AppendingScrollsToTheEndWithoutSelectingOrPreviewing)
{
    form->runContext().previewFile(picture(QStringLiteral("shown.png"), "PNG"));
    const qint64 before = preview()->pixmap().cacheKey();
    // Sixty lines are more than the list can show at once, so the last one is visible only if
    // appending scrolled down to it.
    for (int i = 1; i <= 60; ++i)
        form->runContext().appendListLine(QStringLiteral("http://host/%1.jpg").arg(i));
    // Lets pending layout and scrolling work run before positions are measured.
    QApplication::processEvents();
    EXPECT_EQ(list()->currentRow(), -1);
    EXPECT_TRUE(list()->selectedItems().isEmpty());
    const QRect last = list()->visualItemRect(list()->item(59));
    EXPECT_TRUE(list()->viewport()->rect().contains(last));
    EXPECT_EQ(preview()->pixmap().cacheKey(), before);
}

TEST_F(CommandsFixture, ClickingALinePreviewsItsFileOrClears)
{
    const QString png = picture(QStringLiteral("1-cat.png"), "PNG");
    const QString gif = picture(QStringLiteral("2-anim.gif"), "GIF");
    const QString gone = picture(QStringLiteral("3-gone.jpg"), "JPEG");
    QFile::remove(gone);
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    // The spaces and line break around the path must not prevent the load: the first click below
    // expects this line's picture.
    form->runContext().attachPathToLastLine(QStringLiteral("  ") + png + QStringLiteral("\r\n"));
    form->runContext().appendListLine(QStringLiteral("http://a/only-listed.jpg"));
    form->runContext().appendListLine(QStringLiteral("http://a/anim.gif"));
    form->runContext().attachPathToLastLine(gif);
    form->runContext().appendListLine(QStringLiteral("http://a/gone.jpg"));
    form->runContext().attachPathToLastLine(gone);

    // A line without a saved picture says so; a GIF, saved but not shown, leaves the box empty.
    const QString noPicture = QStringLiteral("Нет сохранённого изображения");
    // Row 0, which has a picture, is clicked before each row that has none. An empty box after
    // rows 1, 2 and 3 therefore shows that the click cleared it, not that it was empty already.
    const struct {
        int row;
        bool shows;
        QString said;
    } clicks[] = {{0, true, {}}, {1, false, noPicture}, {0, true, {}}, {2, false, {}}, {0, true, {}}, {3, false, noPicture}};
    for (const auto& click : clicks) {
        clickLine(click.row);
        EXPECT_EQ(list()->currentRow(), click.row);
        EXPECT_EQ(!preview()->pixmap().isNull(), click.shows) << "row " << click.row;
        EXPECT_EQ(preview()->text(), click.said) << "row " << click.row;
    }

    // Arrow keys change the line too.
    clickLine(1);
    EXPECT_TRUE(preview()->pixmap().isNull());
    QTest::keyClick(list(), Qt::Key_Up);
    EXPECT_EQ(list()->currentRow(), 0);
    EXPECT_FALSE(preview()->pixmap().isNull());
    // Lines whose file could not be shown were clicked above, and none of them may raise an error
    // dialog.
    EXPECT_TRUE(dialogs.errors.empty());
}

// A Ctrl+click on the selected line leaves no line selected: the preview clears.
TEST_F(CommandsFixture, NoLineSelectedClearsThePreview)
{
    const QString png = picture(QStringLiteral("1-cat.png"), "PNG");
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    form->runContext().attachPathToLastLine(png);
    clickLine(0);
    // Without a picture here, the empty preview at the end would prove nothing.
    ASSERT_FALSE(preview()->pixmap().isNull());
    const QRect rect = list()->visualItemRect(list()->item(0));
    // In Qt the selection and the current row are separate things, so the test checks the
    // selection itself before it looks at the preview.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    ASSERT_TRUE(list()->selectedItems().isEmpty());
    EXPECT_TRUE(preview()->pixmap().isNull());
}

// The preview follows a change of line, not each click. The label is emptied behind the window's
// back, and a second click on the same line must leave it empty.
TEST_F(CommandsFixture, ClickingTheSelectedLineAgainDoesNotReload)
{
    const QString png = picture(QStringLiteral("1-cat.png"), "PNG");
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    form->runContext().attachPathToLastLine(png);
    clickLine(0);
    ASSERT_FALSE(preview()->pixmap().isNull());
    preview()->clear();   // by the test: a reload would show the picture again
    clickLine(0);
    EXPECT_TRUE(preview()->pixmap().isNull());
}

TEST_F(CommandsFixture, ClearEmptiesListRecordsAndIndexButNotPreviewOrCounter)
{
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    form->runContext().attachPathToLastLine(picture(QStringLiteral("1-cat.png"), "PNG"));
    form->runContext().appendListLine(QStringLiteral("http://a/dog.png"));
    clickLine(0);
    form->runContext().setCounterText(QStringLiteral("Загружено: 2"));
    const qint64 before = preview()->pixmap().cacheKey();
    // A null pixmap has a fixed key of its own, so a different key confirms that a picture is
    // showing before the list is cleared.
    ASSERT_NE(before, QPixmap().cacheKey());

    WindowControls::click(*form, "sButton2");
    EXPECT_EQ(list()->count(), 0);
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/cat.png")));
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/dog.png")));
    EXPECT_EQ(preview()->pixmap().cacheKey(), before);
    EXPECT_EQ(control<QLabel>(*form, "sLabel7")->text(), QStringLiteral("Загружено: 2"));

    // Appending a line that was there before the clear shows that the list and its index still
    // work together afterwards.
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    EXPECT_TRUE(form->runContext().listContains(QStringLiteral("http://a/cat.png")));
    EXPECT_EQ(list()->count(), 1);
}

// A list to save: the name picked in the dialog, the name the file should get, the list's lines
// and the exact bytes expected in the file.
struct SaveRow {
    const char* chosen;
    const char* written;
    std::vector<const char*> lines;
    QByteArray bytes;
};
void PrintTo(const SaveRow& row, std::ostream* os) { *os << row.chosen; }

class Save : public CommandsFixture, public ::testing::WithParamInterface<SaveRow> {};

TEST_P(Save, WritesEveryLineWithCrLfUnderTheNameEndingInTxt)
{
    const SaveRow& row = GetParam();
    for (const char* line : row.lines) {
        form->runContext().appendListLine(QString::fromUtf8(line));
        // Each line gets a path record as well. The exact byte comparison below then shows that
        // records stay out of the saved file.
        form->runContext().attachPathToLastLine(QStringLiteral("/not/written.jpg"));
    }
    WindowControls::pickTargetFolder(*form, dialogs, temp.path());
    dialogs.nextSaveFile = temp.file(QString::fromUtf8(row.chosen));
    WindowControls::click(*form, "sButton3");
    EXPECT_EQ(dialogs.saveFilter, QStringLiteral("*.txt"));
    EXPECT_EQ(dialogs.saveStarts, QStringList{temp.slashed()}) << "the dialog opens in the target folder";
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(dialogs.replaceQuestions.empty());
    EXPECT_EQ(form->statusText(),
              QStringLiteral("Список ссылок сохранён в файл «%1»").arg(temp.file(QString::fromUtf8(row.written))));
    // The folder must hold this one file and nothing else, so a file under the name without its
    // ending would be noticed too.
    EXPECT_EQ(temp.entries(), QStringList{QString::fromUtf8(row.written)});
    EXPECT_EQ(TempFolder::read(temp.file(QString::fromUtf8(row.written))), row.bytes);
    EXPECT_EQ(list()->count(), static_cast<int>(row.lines.size()));
}

// The ending is added unless the name already ends in .txt in either letter case. LINKS.TXT stays
// as it is, links.v2 becomes links.v2.txt, and links.txt.bak becomes links.txt.bak.txt because
// only the very end counts. The last row shows that percent escapes are written as listed, not
// decoded.
INSTANTIATE_TEST_SUITE_P(Lists, Save, ::testing::Values(
    SaveRow{"links", "links.txt", {"http://a/1.jpg", "http://b/2.png"},
            "http://a/1.jpg\r\nhttp://b/2.png\r\n"},
    SaveRow{"links.txt", "links.txt", {"http://a/1.jpg"}, "http://a/1.jpg\r\n"},
    SaveRow{"LINKS.TXT", "LINKS.TXT", {"http://a/1.jpg"}, "http://a/1.jpg\r\n"},
    SaveRow{"links.v2", "links.v2.txt", {"http://a/1.jpg"}, "http://a/1.jpg\r\n"},
    SaveRow{"links.txt.bak", "links.txt.bak.txt", {"http://a/1.jpg"}, "http://a/1.jpg\r\n"},
    SaveRow{"one", "one.txt", {"http://host/%D1%84.gif"}, "http://host/%D1%84.gif\r\n"}));

struct ReplaceRow {
    const char* name;
    const char* chosen;
    const char* existing;   // the file already in the folder
    bool answer;            // the user's answer to the question
    const char* asked;      // the file the question names; nullptr: none asked
    bool replaced;
    int dialogs;            // the save dialogs opened: a no to the window's question opens it again
};
void PrintTo(const ReplaceRow& row, std::ostream* os) { *os << row.name; }

class SaveOverAFile : public CommandsFixture, public ::testing::WithParamInterface<ReplaceRow> {};

TEST_P(SaveOverAFile, ReplacesItOnlyAfterTheUserSaysYes)
{
    const ReplaceRow& row = GetParam();
    // Much longer than the 16 bytes of the new list, so any old tail left behind after a
    // replacement would show in the comparison.
    const QByteArray old(451, 'x');
    rawFile(QString::fromUtf8(row.existing), old);
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    dialogs.replaceAnswer = row.answer;
    dialogs.nextSaveFile = temp.file(QString::fromUtf8(row.chosen));
    WindowControls::click(*form, "sButton3");
    EXPECT_TRUE(dialogs.errors.empty());
    if (row.asked)
        EXPECT_EQ(dialogs.replaceQuestions, std::vector<QString>{temp.file(QString::fromUtf8(row.asked))});
    else
        EXPECT_TRUE(dialogs.replaceQuestions.empty());
    // The file the list should end up in: links gives links.txt, and a name that already has the
    // ending is kept.
    const QString saved = temp.file(QString::fromUtf8(row.chosen).endsWith(QLatin1String(".txt"))
                                        ? QString::fromUtf8(row.chosen)
                                        : QString::fromUtf8(row.chosen) + QStringLiteral(".txt"));
    const QByteArray expected = row.replaced ? QByteArray("http://a/1.jpg\r\n") : old;
    // The dialog opened again offers the name as the user chose it.
    EXPECT_EQ(dialogs.saveStarts.size(), row.dialogs);
    if (row.dialogs > 1) {
        EXPECT_EQ(dialogs.saveStarts.back(), temp.file(QString::fromUtf8(row.chosen)));
    }
    // The status line may report a saved list only when the file was written, so after a no it
    // must not start this way.
    EXPECT_EQ(form->statusText().startsWith(QStringLiteral("Список ссылок сохранён")), row.replaced);
    // In most rows the old file is also the target, which holds the new list after a yes and the
    // old bytes after a no. In the row where a bare links exists, the target is links.txt beside
    // it, so both files are read.
    if (saved == temp.file(QString::fromUtf8(row.existing))) {
        EXPECT_EQ(TempFolder::read(saved), expected);
    } else {
        EXPECT_EQ(TempFolder::read(temp.file(QString::fromUtf8(row.existing))), old) << "another file is never touched";
        EXPECT_EQ(TempFolder::read(saved), expected);
    }
}

// For txt_added_no the user picks links, is asked about links.txt and says no. The save dialog
// then opens a second time, starting from links, and the old file stays. In chosen_with_txt_no the
// no ends the command after one dialog.
INSTANTIATE_TEST_SUITE_P(Answers, SaveOverAFile, ::testing::Values(
    // The dialog asks about the name as chosen; the window about the name it adds ".txt" to.
    ReplaceRow{"chosen_with_txt_yes", "links.txt", "links.txt", true, "links.txt", true, 1},
    ReplaceRow{"chosen_with_txt_no", "links.txt", "links.txt", false, "links.txt", false, 1},
    ReplaceRow{"txt_added_yes", "links", "links.txt", true, "links.txt", true, 1},
    ReplaceRow{"txt_added_no", "links", "links.txt", false, "links.txt", false, 2},
    ReplaceRow{"bare_name_exists", "links", "links", true, "links", true, 1}),
    [](const ::testing::TestParamInfo<ReplaceRow>& row) { return std::string(row.param.name); });

TEST_F(CommandsFixture, SavingAnEmptyListSaysSoAndWritesNothing)
{
    // A name is ready in case the dialog did open, so an empty folder at the end shows that the
    // command stopped before it.
    dialogs.nextSaveFile = temp.file(QStringLiteral("links"));
    WindowControls::click(*form, "sButton3");
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("Список ссылок пуст: сохранять нечего.")});
    EXPECT_EQ(dialogs.messages[0].title, TForm1::ApplicationTitle());
    EXPECT_TRUE(dialogs.saveFilter.isEmpty()) << "no file dialog is opened";
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(CommandsFixture, SaveCancelledWritesNothing)
{
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    // An empty file name is how the script cancels the dialog.
    dialogs.nextSaveFile.clear();
    WindowControls::click(*form, "sButton3");
    EXPECT_TRUE(temp.entries().isEmpty());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(CommandsFixture, SaveThatCannotCreateTheFileReportsPathAndReason)
{
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    // The folder in this path does not exist, so creating the file fails in the system.
    dialogs.nextSaveFile = temp.file(QStringLiteral("no-such-folder/links"));
    WindowControls::click(*form, "sButton3");
    ASSERT_EQ(dialogs.errors.size(), 1u);
    const QString text = dialogs.errors[0].text;
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("test_ui_commands"));
    // The message must name the full path with .txt added, that is, the file that was really tried
    // rather than the name as chosen.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot create file \"%1\". ")
                                    .arg(temp.file(QStringLiteral("no-such-folder/links.txt")))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("No such file or directory"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u'.'));
    // After the failure the list and the window are still there, so the user can save again
    // elsewhere.
    EXPECT_EQ(list()->count(), 1);
    EXPECT_TRUE(form->isVisible());
}

struct FolderRow {
    const char* chosen;   // "" cancels
    const char* shown;    // nullptr: unchanged
};
void PrintTo(const FolderRow& row, std::ostream* os) { *os << '"' << row.chosen << '"'; }

class Folder : public CommandsFixture, public ::testing::WithParamInterface<FolderRow> {};

TEST_P(Folder, PickerSetsTheTargetFolderWithATrailingSlash)
{
    const QLabel* shownFolder = control<QLabel>(*form, "sLabel4");
    // Read before the click: it is both the folder the picker should start in and the expected
    // result when the picker is cancelled.
    const QString before = shownFolder->text();
    dialogs.nextFolder = QString::fromUtf8(GetParam().chosen);
    WindowControls::click(*form, "sButton1");
    EXPECT_EQ(dialogs.folderTitle, QStringLiteral("Выберите директорию"));
    EXPECT_EQ(dialogs.folderStart, before) << "the picker opens in the target folder";
    const QString expected = GetParam().shown ? QString::fromUtf8(GetParam().shown) : before;
    EXPECT_EQ(form->typedSettings().targetFolder, expected);
    // The label must be at least as wide as the path drawn in its font, or a long path would be
    // cut off.
    EXPECT_GE(shownFolder->width(), shownFolder->fontMetrics().horizontalAdvance(expected));
}

// One slash is added when the path lacks it and none when it is there, so the root stays a single
// slash. The last row cancels and expects the earlier folder.
INSTANTIATE_TEST_SUITE_P(Choices, Folder, ::testing::Values(
    FolderRow{"/home/user/Картинки", "/home/user/Картинки/"},
    FolderRow{"/srv/images/", "/srv/images/"},
    FolderRow{"/", "/"},
    FolderRow{"", nullptr}));

// A target folder removed since it was chosen: the dialogs open in the nearest folder above it.
TEST_F(CommandsFixture, DialogsOpenInTheNearestFolderStillThere)
{
    // Two levels below the temporary folder, neither of them created, so the search for a starting
    // folder has to climb past both.
    const QString gone = temp.file(QStringLiteral("gone/deeper"));
    WindowControls::pickTargetFolder(*form, dialogs, gone);
    // The setting keeps the folder as chosen. Falling back concerns just the place where the
    // dialogs open.
    ASSERT_EQ(form->typedSettings().targetFolder, gone + u'/');
    // The picker is cancelled this time, which leaves the target folder as it was for the save
    // dialog checked below.
    dialogs.nextFolder.clear();
    WindowControls::click(*form, "sButton1");
    EXPECT_EQ(dialogs.folderStart, temp.path());
    // With an empty list the save command would stop at its message and open no dialog.
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    WindowControls::click(*form, "sButton3");
    EXPECT_EQ(dialogs.saveStarts, QStringList{temp.path()});
}

TEST_F(CommandsFixture, WebLabelOpensTheProgramsPage)
{
    WindowControls::click(*form, "sWebLabel1");
    ASSERT_EQ(dialogs.openedUrls.size(), 1u);
    EXPECT_EQ(dialogs.openedUrls[0], QUrl(QString::fromLatin1(BuildSettings::WebPage)));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(CommandsFixture, WebLabelWithNoBrowserSaysSoAndGivesTheAddress)
{
    dialogs.desktopOpensUrls = false;
    WindowControls::click(*form, "sWebLabel1");
    // The page is still tried once; the message comes because that attempt failed, and it carries
    // the address for the user to open by hand.
    EXPECT_EQ(dialogs.openedUrls.size(), 1u);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, TForm1::ApplicationTitle());
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Не удалось открыть страничку программы")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QString::fromLatin1(BuildSettings::WebPage)));
    EXPECT_TRUE(dialogs.errors.empty());
}

// A run's lines as the preview shows them: the file a line saved, the saved file a repeat repeats,
// and a word where a line has no picture.
TEST(PreviewAfterARun, ARepeatShowsTheFileItRepeatsAndALineWithoutAPictureSaysSo)
{
    // The picture is built in memory so that two addresses can serve identical bytes, which is
    // what makes the second one a repeat.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(&buffer, "JPEG"));
    }
    LoopbackServer server;
    QByteArray page = "<html>";
    // Three pictures on the page, but routes for just two of them below: gone.jpg has none, which
    // gives a line without a picture.
    for (const char* name : {"sea.jpg", "copy.jpg", "gone.jpg"})
        page += "<img src=\"" + server.url(QStringLiteral("/img/")).toLatin1() + name + "\">";
    server.route("/search", LoopbackServer::ok(page + "</html>"));
    server.route("/img/sea.jpg", LoopbackServer::ok(jpeg, "image/jpeg"));
    server.route("/img/copy.jpg", LoopbackServer::ok(jpeg, "image/jpeg"));   // the same bytes: a repeat
    TempFolder folder;
    ScriptedDialogs dialogs;
    TForm1 form(server.hostAndPort());
    form.setDialogs(dialogs);
    WindowControls::pickTargetFolder(form, dialogs, folder.path());
    WindowControls::retype(form, "Edit1", QStringLiteral("sea"));
    WindowControls::retype(form, "Edit2", QStringLiteral("3"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The lines are read right after this with no further wait, so the test relies on the click
    // returning once the run is over.
    WindowControls::click(form, "Button1");

    // Fatal on a wrong count, because item(1) would be null in a shorter list and the next check
    // reads through it.
    ASSERT_EQ(WindowControls::listLines(form).size(), 3) << dialogs.errorTexts().join(u'\n').toStdString();
    const QListWidget* list = control<QListWidget>(form, "ListBox1");
    ASSERT_EQ(list->item(1)->toolTip(), QStringLiteral("Повтор файла 1-sea.jpg"));
    // The run saves into a folder named after the search word, and the repeat leaves no second
    // file there. Its line must therefore show 1-sea.jpg.
    ASSERT_EQ(QDir(folder.file(QStringLiteral("sea"))).entryList(QDir::Files), QStringList{QStringLiteral("1-sea.jpg")});
    const QLabel* preview = control<QLabel>(form, "Image1");
    const struct {
        int row;
        bool picture;
    } clicks[] = {{0, true}, {2, false}, {1, true}, {2, false}};
    for (const auto& click : clicks) {
        WindowControls::clickLine(form, click.row);
        EXPECT_EQ(!preview->pixmap().isNull(), click.picture) << "line " << click.row;
        EXPECT_EQ(preview->text(), click.picture ? QString() : QStringLiteral("Нет сохранённого изображения"))
            << "line " << click.row;
        if (click.picture) {
            const QImage shown = preview->pixmap().toImage();
            EXPECT_GT(shown.pixelColor(shown.width() / 2, shown.height() / 2).red(), 200) << "line " << click.row;
        }
    }
}

TEST_F(CommandsFixture, TitleIsTheProgramNameCapitalised)
{
    EXPECT_EQ(TForm1::ApplicationTitle(), QStringLiteral("test_ui_commands"));
}

} // namespace
