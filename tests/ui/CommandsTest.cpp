// The window commands: folder, clear, save, preview and the web page, and the picture's rules.
#include "BuildSettings.h"
#include "Failures.h"
#include "ScriptedDialogs.h"
#include "TempFolder.h"
#include "Unit1.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A 1 x 1 red GIF image.
const char SmallGif[] = "R0lGODlhAQABAIAAAP8AAAAAACwAAAAAAQABAAACAkQBADs=";

class CommandsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>(QStringLiteral("127.0.0.1:9"));
        form->setDialogs(dialogs);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Writes a picture of the given size in the given format under the given name.
    QString picture(const QString& name, const char* format, QSize size = {300, 200},
                    QColor color = Qt::red) const
    {
        if (qstrcmp(format, "GIF") == 0)  // Qt reads GIF but cannot write it
            return rawFile(name, QByteArray::fromBase64(SmallGif));
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = temp.file(name);
        EXPECT_TRUE(image.save(path, format)) << name.toStdString();
        return path;
    }

    QString rawFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = temp.file(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QImage shown() const { return form->Image1->pixmap().toImage(); }

    void clickLine(int row)
    {
        const QRect rect = form->ListBox1->visualItemRect(form->ListBox1->item(row));
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
    }

    TempFolder temp;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

struct PictureRow {
    const char* name;
    const char* format;  // the file's real content
    QSize size;
    QSize shownSize;     // empty: the load fails
    const char* message; // the failure's message, when fixed
};
void PrintTo(const PictureRow& row, std::ostream* os) { *os << row.name; }

class Picture : public CommandsFixture, public ::testing::WithParamInterface<PictureRow> {};

TEST_P(Picture, LoadsByExtensionFittedToTheBoxOrFailsKeepingThePrevious)
{
    const PictureRow& row = GetParam();
    form->runContext().previewFile(picture(QStringLiteral("before.png"), "PNG", {20, 20}, Qt::blue));
    const qint64 before = form->Image1->pixmap().cacheKey();

    const QString path = picture(QString::fromUtf8(row.name), row.format, row.size);
    if (row.shownSize.isEmpty()) {
        try {
            form->runContext().previewFile(path);
            ADD_FAILURE() << "loaded";
        } catch (const Failure& failure) {
            if (row.message) {
                EXPECT_EQ(failure.message(), QString::fromUtf8(row.message));
            }
        }
        EXPECT_EQ(form->Image1->pixmap().cacheKey(), before);
        return;
    }
    form->runContext().previewFile(path);
    EXPECT_EQ(form->Image1->pixmap().size(), row.shownSize);
    EXPECT_EQ(form->Image1->alignment(), Qt::AlignLeft | Qt::AlignTop);
    const QColor middle = shown().pixelColor(row.shownSize.width() / 2, row.shownSize.height() / 2);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.blue(), 60);
}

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
    const qint64 before = form->Image1->pixmap().cacheKey();
    EXPECT_THROW(form->runContext().previewFile(rawFile(QStringLiteral("broken.png"), "not a picture")), Failure);
    EXPECT_THROW(form->runContext().previewFile(temp.file(QStringLiteral("missing.jpg"))), Failure);
    EXPECT_THROW(form->runContext().previewFile(rawFile(QStringLiteral("empty.jpg"), QByteArray())), Failure);
    EXPECT_EQ(form->Image1->pixmap().cacheKey(), before);
}

TEST_F(CommandsFixture, ListKeepsItsLinesIndexAndRecords)
{
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/1.jpg")));
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    form->runContext().appendListLine(QStringLiteral("http://a/2.jpg"));
    form->runContext().attachPathToLastLine(QStringLiteral("/tmp/x/2-2.jpg"));
    EXPECT_TRUE(form->runContext().listContains(QStringLiteral("http://a/1.jpg")));
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("HTTP://a/1.jpg")));
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/1.jp")));
    ASSERT_EQ(form->ListBox1->count(), 2);
    EXPECT_FALSE(form->ListBox1->item(0)->data(TForm1::PathRecordRole).isValid());
    EXPECT_EQ(form->ListBox1->item(1)->data(TForm1::PathRecordRole).toStringList(),
              PathRecord{QStringLiteral("/tmp/x/2-2.jpg")});
    EXPECT_EQ(form->ListBox1->visualItemRect(form->ListBox1->item(0)).height(), 13);
}

TEST_F(CommandsFixture, AppendingScrollsToTheEndWithoutSelectingOrPreviewing)
{
    form->runContext().previewFile(picture(QStringLiteral("shown.png"), "PNG"));
    const qint64 before = form->Image1->pixmap().cacheKey();
    for (int i = 1; i <= 60; ++i)
        form->runContext().appendListLine(QStringLiteral("http://host/%1.jpg").arg(i));
    QApplication::processEvents();
    EXPECT_EQ(form->ListBox1->currentRow(), -1);
    EXPECT_TRUE(form->ListBox1->selectedItems().isEmpty());
    const QRect last = form->ListBox1->visualItemRect(form->ListBox1->item(59));
    EXPECT_TRUE(form->ListBox1->viewport()->rect().contains(last));
    EXPECT_EQ(form->Image1->pixmap().cacheKey(), before);
}

TEST_F(CommandsFixture, ClickingALinePreviewsItsFileOrClears)
{
    const QString png = picture(QStringLiteral("1-cat.png"), "PNG");
    const QString gif = picture(QStringLiteral("2-anim.gif"), "GIF");
    const QString gone = picture(QStringLiteral("3-gone.jpg"), "JPEG");
    QFile::remove(gone);
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    form->runContext().attachPathToLastLine(QStringLiteral("  ") + png + QStringLiteral("\r\n"));
    form->runContext().appendListLine(QStringLiteral("http://a/only-listed.jpg"));
    form->runContext().appendListLine(QStringLiteral("http://a/anim.gif"));
    form->runContext().attachPathToLastLine(gif);
    form->runContext().appendListLine(QStringLiteral("http://a/gone.jpg"));
    form->runContext().attachPathToLastLine(gone);

    const struct {
        int row;
        bool shows;
    } clicks[] = {{0, true}, {1, false}, {0, true}, {2, false}, {0, true}, {3, false}};
    for (const auto& click : clicks) {
        clickLine(click.row);
        EXPECT_EQ(form->ListBox1->currentRow(), click.row);
        EXPECT_EQ(!form->Image1->pixmap().isNull(), click.shows) << "row " << click.row;
    }

    // Arrow keys change the line too.
    clickLine(1);
    EXPECT_TRUE(form->Image1->pixmap().isNull());
    QTest::keyClick(form->ListBox1, Qt::Key_Up);
    EXPECT_EQ(form->ListBox1->currentRow(), 0);
    EXPECT_FALSE(form->Image1->pixmap().isNull());
    EXPECT_TRUE(dialogs.errors.empty());
}

// A Ctrl+click on the selected line leaves no line selected: the preview clears.
TEST_F(CommandsFixture, NoLineSelectedClearsThePreview)
{
    const QString png = picture(QStringLiteral("1-cat.png"), "PNG");
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    form->runContext().attachPathToLastLine(png);
    clickLine(0);
    ASSERT_FALSE(form->Image1->pixmap().isNull());
    const QRect rect = form->ListBox1->visualItemRect(form->ListBox1->item(0));
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
    ASSERT_TRUE(form->ListBox1->selectedItems().isEmpty());
    EXPECT_TRUE(form->Image1->pixmap().isNull());
}

TEST_F(CommandsFixture, ClickingTheSelectedLineAgainDoesNotReload)
{
    const QString png = picture(QStringLiteral("1-cat.png"), "PNG");
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    form->runContext().attachPathToLastLine(png);
    clickLine(0);
    ASSERT_FALSE(form->Image1->pixmap().isNull());
    form->Image1->clear();
    clickLine(0);
    EXPECT_TRUE(form->Image1->pixmap().isNull());
}

TEST_F(CommandsFixture, ClearEmptiesListRecordsAndIndexButNotPreviewOrCounter)
{
    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    form->runContext().attachPathToLastLine(picture(QStringLiteral("1-cat.png"), "PNG"));
    form->runContext().appendListLine(QStringLiteral("http://a/dog.png"));
    clickLine(0);
    form->runContext().setCounterText(QStringLiteral("Загружено: 2"));
    const qint64 before = form->Image1->pixmap().cacheKey();
    ASSERT_NE(before, QPixmap().cacheKey());

    QTest::mouseClick(form->sButton2, Qt::LeftButton);
    EXPECT_EQ(form->ListBox1->count(), 0);
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/cat.png")));
    EXPECT_FALSE(form->runContext().listContains(QStringLiteral("http://a/dog.png")));
    EXPECT_EQ(form->Image1->pixmap().cacheKey(), before);
    EXPECT_EQ(form->sLabel7->text(), QStringLiteral("Загружено: 2"));

    form->runContext().appendListLine(QStringLiteral("http://a/cat.png"));
    EXPECT_TRUE(form->runContext().listContains(QStringLiteral("http://a/cat.png")));
    EXPECT_EQ(form->ListBox1->count(), 1);
}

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
        form->runContext().attachPathToLastLine(QStringLiteral("/not/written.jpg"));
    }
    dialogs.nextSaveFile = temp.file(QString::fromUtf8(row.chosen));
    QTest::mouseClick(form->sButton3, Qt::LeftButton);
    EXPECT_EQ(dialogs.saveFilter, QStringLiteral("*.txt"));
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(dialogs.replaceQuestions.empty());
    EXPECT_EQ(temp.entries(), QStringList{QString::fromUtf8(row.written)});
    EXPECT_EQ(TempFolder::read(temp.file(QString::fromUtf8(row.written))), row.bytes);
    EXPECT_EQ(form->ListBox1->count(), static_cast<int>(row.lines.size()));
}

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
};
void PrintTo(const ReplaceRow& row, std::ostream* os) { *os << row.name; }

class SaveOverAFile : public CommandsFixture, public ::testing::WithParamInterface<ReplaceRow> {};

TEST_P(SaveOverAFile, ReplacesItOnlyAfterTheUserSaysYes)
{
    const ReplaceRow& row = GetParam();
    const QByteArray old(451, 'x');
    rawFile(QString::fromUtf8(row.existing), old);
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    dialogs.replaceAnswer = row.answer;
    dialogs.nextSaveFile = temp.file(QString::fromUtf8(row.chosen));
    QTest::mouseClick(form->sButton3, Qt::LeftButton);
    EXPECT_TRUE(dialogs.errors.empty());
    if (row.asked)
        EXPECT_EQ(dialogs.replaceQuestions, std::vector<QString>{temp.file(QString::fromUtf8(row.asked))});
    else
        EXPECT_TRUE(dialogs.replaceQuestions.empty());
    const QString saved = temp.file(QString::fromUtf8(row.chosen).endsWith(QLatin1String(".txt"))
                                        ? QString::fromUtf8(row.chosen)
                                        : QString::fromUtf8(row.chosen) + QStringLiteral(".txt"));
    const QByteArray expected = row.replaced ? QByteArray("http://a/1.jpg\r\n") : old;
    if (saved == temp.file(QString::fromUtf8(row.existing))) {
        EXPECT_EQ(TempFolder::read(saved), expected);
    } else {
        EXPECT_EQ(TempFolder::read(temp.file(QString::fromUtf8(row.existing))), old) << "another file is never touched";
        EXPECT_EQ(TempFolder::read(saved), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SaveOverAFile, ::testing::Values(
    // The dialog asks about the name as chosen; the window about the name it adds ".txt" to.
    ReplaceRow{"chosen_with_txt_yes", "links.txt", "links.txt", true, "links.txt", true},
    ReplaceRow{"chosen_with_txt_no", "links.txt", "links.txt", false, "links.txt", false},
    ReplaceRow{"txt_added_yes", "links", "links.txt", true, "links.txt", true},
    ReplaceRow{"txt_added_no", "links", "links.txt", false, "links.txt", false},
    ReplaceRow{"bare_name_exists", "links", "links", true, "links", true}),
    [](const ::testing::TestParamInfo<ReplaceRow>& row) { return std::string(row.param.name); });

TEST_F(CommandsFixture, SavingAnEmptyListSaysSoAndWritesNothing)
{
    dialogs.nextSaveFile = temp.file(QStringLiteral("links"));
    QTest::mouseClick(form->sButton3, Qt::LeftButton);
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("Список ссылок пуст: сохранять нечего.")});
    EXPECT_EQ(dialogs.messages[0].title, TForm1::ApplicationTitle());
    EXPECT_TRUE(dialogs.saveFilter.isEmpty()) << "no file dialog is opened";
    EXPECT_TRUE(temp.entries().isEmpty());
}

TEST_F(CommandsFixture, SaveCancelledWritesNothing)
{
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    dialogs.nextSaveFile.clear();
    QTest::mouseClick(form->sButton3, Qt::LeftButton);
    EXPECT_TRUE(temp.entries().isEmpty());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(CommandsFixture, SaveThatCannotCreateTheFileReportsPathAndReason)
{
    form->runContext().appendListLine(QStringLiteral("http://a/1.jpg"));
    dialogs.nextSaveFile = temp.file(QStringLiteral("no-such-folder/links"));
    QTest::mouseClick(form->sButton3, Qt::LeftButton);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    const QString text = dialogs.errors[0].text;
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("test_ui_commands"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot create file \"%1\". ")
                                    .arg(temp.file(QStringLiteral("no-such-folder/links.txt")))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("No such file or directory"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(u'.'));
    EXPECT_EQ(form->ListBox1->count(), 1);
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
    const QString before = form->sLabel4->text();
    dialogs.nextFolder = QString::fromUtf8(GetParam().chosen);
    QTest::mouseClick(form->sButton1, Qt::LeftButton);
    EXPECT_EQ(dialogs.folderTitle, QStringLiteral("Выберите директорию"));
    const QString expected = GetParam().shown ? QString::fromUtf8(GetParam().shown) : before;
    EXPECT_EQ(form->typedSettings().targetFolder, expected);
    EXPECT_GE(form->sLabel4->width(), form->sLabel4->fontMetrics().horizontalAdvance(expected));
}

INSTANTIATE_TEST_SUITE_P(Choices, Folder, ::testing::Values(
    FolderRow{"/home/user/Картинки", "/home/user/Картинки/"},
    FolderRow{"/srv/images/", "/srv/images/"},
    FolderRow{"/", "/"},
    FolderRow{"", nullptr}));

TEST_F(CommandsFixture, WebLabelOpensTheProgramsPage)
{
    QTest::mouseClick(form->sWebLabel1, Qt::LeftButton);
    ASSERT_EQ(dialogs.openedUrls.size(), 1u);
    EXPECT_EQ(dialogs.openedUrls[0], QUrl(QString::fromLatin1(BuildSettings::WebPage)));
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(CommandsFixture, WebLabelWithNoBrowserSaysSoAndGivesTheAddress)
{
    dialogs.desktopOpensUrls = false;
    QTest::mouseClick(form->sWebLabel1, Qt::LeftButton);
    EXPECT_EQ(dialogs.openedUrls.size(), 1u);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, TForm1::ApplicationTitle());
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Не удалось открыть страничку программы")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QString::fromLatin1(BuildSettings::WebPage)));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(CommandsFixture, TitleIsTheProgramNameCapitalised)
{
    EXPECT_EQ(TForm1::ApplicationTitle(), QStringLiteral("test_ui_commands"));
}

} // namespace
