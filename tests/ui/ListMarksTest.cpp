// The list with a line of every mark, in the program's style at the window's size: each reason
// is drawn beside its link, whole, and reads well on its line's ground; a selected line keeps it.
#include "Contrast.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "WindowControls.h"
#include "VisualStyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using WindowControls::control;

using Kind = LinkOutcome::Kind;

// What painted() found in one part of a line: the line's ground colour, the colour in that part
// furthest from it in contrast, and how many pixels differ from the ground at all.
struct Painted {
    QColor ground;
    QColor ink;        // the pixel that stands out most from the ground
    int inkPixels = 0;
};

// The ground is the most frequent colour of the whole cell and not of the part, so a part crowded
// with text is still measured against the line's own background. Both rectangles are in pixels of
// the shot and must lie inside it.
Painted painted(const QImage& shot, QRect cell, QRect part)
{
    QHash<QRgb, int> counts;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x)
            ++counts[shot.pixel(x, y)];
    }
    Painted seen;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            seen.ground = QColor::fromRgb(it.key());
        }
    }
    // Starting from the ground means a part with no ink gives back the ground itself as its ink,
    // with a count of zero. The comparison is exact, so the softened edges of letters count as ink
    // too.
    seen.ink = seen.ground;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            const QColor pixel = QColor::fromRgb(shot.pixel(x, y));
            if (pixel == seen.ground)
                continue;
            ++seen.inkPixels;
            if (contrastRatio(pixel, seen.ground) > contrastRatio(seen.ink, seen.ground))
                seen.ink = pixel;
        }
    }
    return seen;
}

class ListMarks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ApplyVisualStyle(*qApp, QStringLiteral("Carbon"))); }
};

TEST_F(ListMarks, EveryReasonIsDrawnBesideItsLinkAndReadsWell)
{
    TForm1 form(QStringLiteral("127.0.0.1:9"));
    const struct {
        const char* link;
        LinkOutcome outcome;
    } lines[] = {
        {"https://upload.example.org/wiki/cat-on-a-long-path/with/many/parts/3-cat.jpg",
         {Kind::Saved, QStringLiteral("Сохранено: 3-cat.jpg")}},
        {"https://img.example.net/cat.jpg", {Kind::Repeat, QStringLiteral("Повтор файла 1-cat.jpg")}},
        {"https://img.example.net/tiny.png", {Kind::TooSmall, QStringLiteral("Меньше заданного размера: 320 × 200")}},
        {"https://img.example.net/huge.png", {Kind::Unwanted, QStringLiteral("Не подходит по размеру: 12 KB")}},
        {"https://gone.example.com/cat.gif", {Kind::Failed, QStringLiteral("Сервер ответил: 404 Not Found")}},
        {"https://slow.example.com/cat.jpg", {Kind::Failed, QStringLiteral("Время на файл истекло")}},
        {"https://late.example.com/cat.jpg", {Kind::Stopped, QStringLiteral("Остановлено")}},
    };
    // A mark goes to the line appended last, so each outcome has to follow its own link at once;
    // two appends in a row would leave the first line unmarked.
    for (const auto& line : lines) {
        form.runContext().appendListLine(QString::fromLatin1(line.link));
        form.runContext().markLastLine(line.outcome);
    }
    form.runContext().appendListLine(QStringLiteral("https://img.example.net/only-listed.jpg"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QListWidget* list = control<QListWidget>(form, "ListBox1");

    // The first pass checks all seven marked lines with none chosen by the test. The second
    // selects row 4, the 404 answer, and checks that row alone.
    for (const bool selected : {false, true}) {
        if (selected)
            list->setCurrentRow(4);
        // Pending layout and repaint events are handled before the shot, so the picture and the
        // item rectangles read below agree.
        QApplication::processEvents();
        const QImage shot = form.grab().toImage();
        ASSERT_EQ(shot.size(), form.size() * shot.devicePixelRatio());
        if (const QByteArray folder = qgetenv("SNAPCOMBER_SCREENSHOTS"); !folder.isEmpty() && !selected)
            shot.save(QDir(QFile::decodeName(folder)).filePath(QStringLiteral("list-marks.png")));
        for (int row = 0; row < static_cast<int>(std::size(lines)); ++row) {
            if (selected && row != 4)
                continue;
            const QString reason = lines[row].outcome.reason;
            const QRect item = list->visualItemRect(list->item(row));
            // visualItemRect() answers in the viewport's coordinates while the shot is of the
            // whole window, hence the mapping to the form.
            const QRect cell(list->viewport()->mapTo(&form, item.topLeft()), item.size());
            const int reasonWidth = list->fontMetrics().horizontalAdvance(reason);
            const QRect reasonPart(cell.right() - reasonWidth - 2, cell.top(), reasonWidth + 2, cell.height());
            // The link's part begins 2 pixels after the square icon and stops 14 pixels short of
            // the reason's part: it starts at left + height + 2, and its width gives up 16.
            const QRect linkPart(cell.left() + cell.height() + 2, cell.top(), reasonPart.left() - cell.left() - cell.height() - 16,
                                 cell.height());
            const QRect iconPart(cell.left(), cell.top(), cell.height(), cell.height());
            const Painted text = painted(shot, cell, reasonPart);
            const std::string where = reason.toStdString() + (selected ? " (selected)" : "");
            // Two and a half pixels are asked for each character, rounded down: the 11 letters of
            // the shortest reason need at least 27.
            EXPECT_GE(text.inkPixels, 10 * reason.size() / 4) << where << ": not drawn";
            // A selected line is in the style's selection colours, as every selected line is.
            if (!selected) {
                EXPECT_GE(contrastRatio(text.ink, text.ground), 4.5)
                    << where << ": " << text.ink.name().toStdString() << " on " << text.ground.name().toStdString();
            }
            EXPECT_GE(painted(shot, cell, linkPart).inkPixels, 20) << where << ": the link gave way entirely";
            EXPECT_GE(painted(shot, cell, iconPart).inkPixels, 6) << where << ": no mark";
            // Drawn as the reason, whole: the ink reaches no further left than its own width.
            const QRect beforeReason(reasonPart.left() - 10, cell.top(), 8, cell.height());
            // The strip is 8 pixels wide and ends 2 pixels before the reason's part. Ink in it
            // would come from a link running into the reason or from a reason wider than its
            // measured text.
            EXPECT_EQ(painted(shot, cell, beforeReason).inkPixels, 0) << where << ": cut or crowded";
        }
    }
    // The unmarked line draws no reason.
    const QRect item = list->visualItemRect(list->item(static_cast<int>(std::size(lines))));
    const QRect cell(list->viewport()->mapTo(&form, item.topLeft()), item.size());
    const QImage shot = form.grab().toImage();
    // Row 7 follows the seven marked lines. Its last 120 pixels must be bare ground, which also
    // requires its own link to end before them.
    EXPECT_EQ(painted(shot, cell, QRect(cell.right() - 120, cell.top(), 120, cell.height())).inkPixels, 0);
}

} // namespace
