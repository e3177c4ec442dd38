// The window's controls, captions, initial state and the behaviour runs rely on.
#include "BuildSettings.h"
#include "Dialogs.h"
#include "Failures.h"
#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyleOptionComboBox>
#include <QIcon>
#include <QImage>
#include <QAbstractItemView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using WindowControls::control;

// One expected control for ControlTable. Like the other row types below, it feeds a parameterised
// test, where each row runs as a test of its own on a fresh window. The geometry is relative to
// the parent, and a null caption differs from an empty one: the empty one demands that the control
// shows no text.
struct ControlRow {
    const char* name;
    const char* parent;
    QRect geometry;
    const char* caption;   // nullptr: no caption to compare
    int checked;           // -1: not a check box
    bool enabled;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// row type. Without it a failing row would be printed as raw bytes instead of the control's name.
void PrintTo(const ControlRow& row, std::ostream* os) { *os << row.name; }

// Gives each test its own window, shown and exposed, with scripted dialogs in place of real boxes,
// so no state passes from one test to the next.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same argument takes the loopback server's host and port in CloseDuringARun; here it
        // keeps the window pointed at this machine.
        form = std::make_unique<TForm1>(QStringLiteral("127.0.0.1:9"));
        // Must come before a test acts on the window: a real modal box would wait for a user and
        // hold the test up, whereas the scripted one records what it was asked to show.
        form->setDialogs(dialogs);
        form->show();
        // Focus, key presses and grabbed images depend on a window that is really on screen. A
        // fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // unexposed window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Declared before form, hence destroyed after it: the window goes on using this object
    // throughout the test, and members are destroyed in reverse order.
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
};

class ControlTable : public WindowFixture, public ::testing::WithParamInterface<ControlRow> {};

// Reads the text a control shows through the first matching base class; check boxes and push
// buttons both come under QAbstractButton. A widget of another kind gives a null string, which
// compares equal to an empty one, so the rows for the list and the bars use nullptr to skip the
// comparison.
QString captionOf(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    // text() includes a prefix and a suffix, where value() would not, so the expected "30" also
    // says that the box shows neither.
    if (auto* spin = qobject_cast<const QSpinBox*>(widget))
        return spin->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    return {};
}

TEST_P(ControlTable, HasItsParentGeometryCaptionAndState)
{
    const ControlRow& row = GetParam();
    // findChild searches the whole tree below the window, so a control in a nested group is found
    // by its name alone; the check of the parent then tells whether it sits in the right place.
    const auto* widget = form->findChild<QWidget*>(QLatin1String(row.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(row.parent));
    // A caption keeps its designed width unless the installed font needs more room.
    const bool grows = qobject_cast<const QLabel*>(widget) || qobject_cast<const QCheckBox*>(widget);
    // The expected width is the larger of the designed one and the size hint. For sLabel1,
    // designed 35 wide, a hint of 40 makes 40 the expected width, while a hint of 30 leaves it at
    // 35. Other kinds of control must match their row exactly.
    const int width = grows && row.geometry.width() > 0
                          ? std::max(row.geometry.width(), widget->sizeHint().width())
                          : row.geometry.width();
    // Image1 is a label too, so the growth rule would otherwise apply to it. It is recognised by
    // its rectangle, so a change of that row in the table has to be repeated here.
    if (row.geometry != QRect(16, 8, 161, 153))  // the picture box never grows
        EXPECT_EQ(widget->geometry(), QRect(row.geometry.topLeft(), QSize(width, row.geometry.height())));
    else
        EXPECT_EQ(widget->geometry(), row.geometry);
    if (row.caption) {
        EXPECT_EQ(captionOf(widget), QString::fromUtf8(row.caption));
    }
    if (row.checked >= 0) {
        // The cast is not tested for null, so a row may give 0 or 1 only for a real check box; -1
        // keeps other controls away from this line.
        EXPECT_EQ(qobject_cast<const QCheckBox*>(widget)->isChecked(), row.checked == 1);
    }
    EXPECT_EQ(widget->isEnabled(), row.enabled);
    // isVisible() is true only when the ancestors are shown as well, which is why the fixture
    // shows the window before any row is compared.
    EXPECT_TRUE(widget->isVisible());
}

// To place a nested control in the window, add up the origins of its parents: sButton2 at (17, 26)
// lies in sGroupBox2 at (272, 280), itself in sGroupBox1 at (194, 0), which gives (483, 306). The
// three rows at the bottom must stay stacked: 394 + 180 = 574, 574 + 17 = 591 and 591 + 19 = 610,
// the window's height.
INSTANTIATE_TEST_SUITE_P(EveryControl, ControlTable, ::testing::Values(
    ControlRow{"Image1", "Form1", {16, 8, 161, 153}, "", -1, true},
    ControlRow{"sWebLabel1", "Form1", {16, 186, 151, 16}, "Страничка программы", -1, true},
    ControlRow{"sLabel7", "Form1", {16, 167, 68, 13}, "Загружено: 0", -1, true},
    ControlRow{"sGroupBox1", "Form1", {194, 0, 467, 357}, "Настройки", -1, true},
    ControlRow{"sLabel1", "sGroupBox1", {399, 38, 35, 13}, "Запрос", -1, true},
    ControlRow{"Edit1", "sGroupBox1", {16, 35, 377, 21}, "", -1, true},
    ControlRow{"Edit2", "sGroupBox1", {16, 68, 121, 21}, "0", -1, true},
    ControlRow{"sLabel2", "sGroupBox1", {143, 71, 130, 13}, "Количество изображений", -1, true},
    ControlRow{"Edit33", "sGroupBox1", {16, 96, 121, 21}, "0", -1, true},
    ControlRow{"sLabel5", "sGroupBox1", {143, 99, 157, 13}, "Размер файла не менее(КБайт)", -1, true},
    ControlRow{"Edit3", "sGroupBox1", {16, 123, 121, 21}, "0", -1, true},
    ControlRow{"sLabel3", "sGroupBox1", {143, 126, 157, 13}, "Размер файла не более(КБайт)", -1, true},
    ControlRow{"CheckBox1", "sGroupBox1", {16, 150, 38, 20}, "JPG", 1, true},
    ControlRow{"CheckBox2", "sGroupBox1", {65, 150, 37, 20}, "GIF", 1, true},
    ControlRow{"CheckBox3", "sGroupBox1", {113, 151, 40, 20}, "PNG", 1, true},
    ControlRow{"sButton1", "sGroupBox1", {16, 176, 145, 25}, "Директория загрузки", -1, true},
    ControlRow{"sCheckBox1", "sGroupBox1", {16, 207, 267, 20},
               "Создать отдельную папку для данного запроса", 1, true},
    ControlRow{"sSpinEdit1", "sGroupBox1", {16, 240, 121, 22}, "30", -1, true},
    ControlRow{"sLabel6", "sGroupBox1", {143, 243, 206, 13}, "Максимум сек. на закачку одного файла", -1, true},
    ControlRow{"sCheckBox2", "sGroupBox1", {16, 267, 156, 20}, "Загружать только URL", 0, true},
    ControlRow{"Button1", "sGroupBox1", {16, 306, 75, 25}, "Старт", -1, true},
    ControlRow{"sGroupBox2", "sGroupBox1", {272, 280, 185, 65}, "Найденные URL", -1, true},
    ControlRow{"sButton2", "sGroupBox2", {17, 26, 75, 25}, "Очистить", -1, true},
    ControlRow{"sButton3", "sGroupBox2", {98, 26, 75, 25}, "Сохранить", -1, true},
    ControlRow{"Button2", "Form1", {210, 363, 75, 25}, "Стоп", -1, false},
    ControlRow{"ListBox1", "Form1", {0, 394, 669, 180}, nullptr, -1, true},
    ControlRow{"ProgressBar1", "Form1", {0, 574, 669, 17}, nullptr, -1, true},
    ControlRow{"StatusBar1", "Form1", {0, 591, 669, 19}, nullptr, -1, true},
    ControlRow{"sLabel8", "Form1", {16, 208, 161, 13}, "Поисковая служба", -1, true},
    ControlRow{"sComboBox1", "Form1", {16, 224, 161, 22}, "Google (классический)", -1, true},
    ControlRow{"sLabel12", "Form1", {16, 362, 188, 30}, "", -1, true}));

TEST_F(WindowFixture, ServiceChoiceOffersTheFourServicesUnderItsCaption)
{
    QComboBox* services = control<QComboBox>(*form, "sComboBox1");
    QStringList items;
    for (int i = 0; i < services->count(); ++i)
        items << services->itemText(i);
    // The order matters as well as the names, because tests below choose a service by its index.
    EXPECT_EQ(items, (QStringList{QStringLiteral("Bing"), QStringLiteral("Wikimedia Commons"), QStringLiteral("Openverse"),
                                  QStringLiteral("Google (классический)")}));
    EXPECT_EQ(services->accessibleName(), QStringLiteral("Поисковая служба"));
    // The buddy relation ties the label to the box, and SpokenName relies on it when it asks for
    // the labels of this field.
    EXPECT_EQ(control<QLabel>(*form, "sLabel8")->buddy(), services);
    WindowControls::choose(*form, "sComboBox1", 2);
    // Compares addresses, not contents: the choice must refer to the catalogue's own Openverse
    // object rather than to a copy or an equal one.
    EXPECT_EQ(form->searchChoice().service, &ServiceCatalog::Openverse());
    EXPECT_EQ(form->searchChoice().site, ServiceCatalog::Openverse().defaultSite());
}

// Uses no fixture, because the window has to be built with its default arguments: given no
// address, it must take both the service and the site from the build's settings.
TEST(ServiceChoice, OpensWithTheServiceTheBuildNames)
{
    TForm1 form;
    EXPECT_EQ(control<QComboBox>(form, "sComboBox1")->currentData().toString(), QString::fromLatin1(BuildSettings::SearchService));
    EXPECT_EQ(form.searchChoice().service->key(), QString::fromLatin1(BuildSettings::SearchService));
    // With no address passed to the constructor, the site has to be the default of whichever
    // service was selected.
    EXPECT_EQ(form.searchChoice().site, form.searchChoice().service->defaultSite());
}

TEST_F(WindowFixture, WindowIsFixedWithoutMaximiseAndStartsIdle)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Snapcomber"));
    // Equal minimum and maximum sizes are what fixes the window; the current size is checked too,
    // since it is the one the table's coordinates were laid out for.
    EXPECT_EQ(form->size(), QSize(669, 610));
    EXPECT_EQ(form->minimumSize(), QSize(669, 610));
    EXPECT_EQ(form->maximumSize(), QSize(669, 610));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(form->font().pixelSize(), 11);
    // QFontInfo reports the family really in use after font matching, while QFont would only
    // repeat the one asked for. The result therefore depends on the fonts installed, and several
    // families are accepted.
    const QString family = QFontInfo(form->font()).family();
    // DejaVu is matched by its beginning, so that a variant such as "DejaVu Sans Condensed" passes
    // as well.
    EXPECT_TRUE(family == u"Tahoma" || family == u"Liberation Sans" || family.startsWith(u"DejaVu Sans"))
        << family.toStdString();

    EXPECT_EQ(form->statusText(), QStringLiteral("Готов к работе"));
    EXPECT_EQ(control<QLabel>(*form, "StatusPanel1")->alignment(), Qt::AlignCenter);
    // The 20 pixels leave room for the bar's margins and spacing around the panel.
    EXPECT_GE(control<QLabel>(*form, "StatusPanel1")->width(), control<QStatusBar>(*form, "StatusBar1")->width() - 20)
        << "the only panel spans the whole bar";
    EXPECT_FALSE(control<QStatusBar>(*form, "StatusBar1")->isSizeGripEnabled());
    EXPECT_EQ(control<QListWidget>(*form, "ListBox1")->count(), 0);
    EXPECT_TRUE(control<QLabel>(*form, "Image1")->pixmap().isNull());
    EXPECT_EQ(control<QProgressBar>(*form, "ProgressBar1")->value(), 0);
    EXPECT_FALSE(control<QPushButton>(*form, "Button2")->isEnabled());
}

TEST_F(WindowFixture, TargetFolderIsTheProgramsOwnFolderWithSlash)
{
    // The slash at the end is part of the value: the label and the setting must both carry it, so
    // that a file name can be appended directly.
    const QString expected = QCoreApplication::applicationDirPath() + u'/';
    const QLabel* shown = control<QLabel>(*form, "sLabel4");
    EXPECT_EQ(shown->text(), expected);
    EXPECT_EQ(form->typedSettings().targetFolder, expected);
    // This label has no row in the control table, because its text and width depend on where the
    // test program lies; only its position is fixed.
    EXPECT_EQ(shown->pos(), QPoint(167, 181));
    // The label has to be wide enough for the whole path, however long, or its end would be cut
    // off.
    EXPECT_GE(shown->width(), shown->fontMetrics().horizontalAdvance(expected));
}

TEST_F(WindowFixture, FontsOfTheBoldControls)
{
    EXPECT_TRUE(control<QPushButton>(*form, "Button1")->font().bold());
    EXPECT_TRUE(control<QPushButton>(*form, "Button2")->font().bold());
    EXPECT_TRUE(control<QGroupBox>(*form, "sGroupBox1")->font().bold());
    EXPECT_TRUE(control<QGroupBox>(*form, "sGroupBox2")->font().bold());
    // Qt widgets inherit the font of their parent, so the controls inside the two bold groups
    // would turn bold too unless their own weight is set back. ListBox1 lies outside the groups
    // and covers the window's own font.
    for (const char* plain : {"Edit1", "sButton1", "sButton2", "sLabel1", "ListBox1"})
        EXPECT_FALSE(control(*form, plain)->font().bold()) << plain;

    const QLabel* webLabel = control<QLabel>(*form, "sWebLabel1");
    const QFont web = webLabel->font();
    EXPECT_TRUE(web.bold());
    EXPECT_TRUE(web.underline());
    // Larger than the 11 pixels of the window's font, so the size has to be set on this label
    // itself.
    EXPECT_EQ(web.pixelSize(), 13);
    EXPECT_EQ(webLabel->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(webLabel->toolTip(), QString::fromLatin1(BuildSettings::WebPage));
}

TEST_F(WindowFixture, TabKeyWalksTheControlsInTheirOrderAndSkipsTheList)
{
    // The list begins with Button2 because the walk starts there. It also holds controls that are
    // disabled at the start, such as Button2 and sComboBox2: the focus chain contains them, though
    // the Tab key skips them.
    const QStringList expected = {
        QStringLiteral("Button2"),    QStringLiteral("Edit1"),      QStringLiteral("Edit2"),
        QStringLiteral("Edit33"),     QStringLiteral("Edit3"),      QStringLiteral("CheckBox1"),
        QStringLiteral("CheckBox2"),  QStringLiteral("CheckBox3"),  QStringLiteral("sButton1"),
        QStringLiteral("sCheckBox1"), QStringLiteral("sSpinEdit1"), QStringLiteral("sCheckBox2"),
        QStringLiteral("Button1"),    QStringLiteral("sButton2"),   QStringLiteral("sButton3"),
        QStringLiteral("sComboBox1"), QStringLiteral("sComboBox2"), QStringLiteral("Edit4"),
        QStringLiteral("Edit5"),      QStringLiteral("sCheckBox3")};
    QStringList walked;
    QWidget* const stop = control(*form, "Button2");
    QWidget* widget = stop;
    // nextInFocusChain() runs in a circle, so the walk ends on returning to its first widget. A do
    // loop is needed, as the end condition already holds before the first step.
    do {
        // The chain also holds labels, unnamed helpers and Qt's inner widgets, such as the line
        // edit inside a spin box, whose names start with "qt_". Only named controls that accept
        // Tab are compared.
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->objectName().isEmpty()
            && !widget->objectName().startsWith(u"qt_"))
            walked << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != stop);
    EXPECT_EQ(walked, expected);
    EXPECT_FALSE(control(*form, "ListBox1")->focusPolicy() & Qt::TabFocus);
    // The list can still take the focus by a click, though the Tab key passes it by.
    EXPECT_TRUE(control(*form, "ListBox1")->focusPolicy() & Qt::ClickFocus);

    // With Stop disabled, Tab from the last settings control reaches the service choice and the
    // choices under it (the licence is unavailable with the classic service), then comes round to
    // the query.
    control(*form, "sButton3")->setFocus();
    for (const char* next : {"sComboBox1", "Edit4", "Edit5", "sCheckBox3", "Edit1"}) {
        // The key goes to whichever widget has the focus now, so each step starts from the result
        // of the one before, and a single wrong stop throws off the steps after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), control(*form, next)) << next;
    }
}

// The text left in the edit after typing into an emptied field; typed and expected are UTF-8.
struct TypingRow {
    const char* edit;
    const char* typed;
    const char* expected;
};
void PrintTo(const TypingRow& row, std::ostream* os) { *os << row.edit << " <- " << row.typed; }

class DigitsOnly : public WindowFixture, public ::testing::WithParamInterface<TypingRow> {};

TEST_P(DigitsOnly, TypingKeepsOnlyDigitsUpToTen)
{
    auto* edit = control<QLineEdit>(*form, GetParam().edit);
    edit->setFocus();
    edit->selectAll();
    // The number fields open with "0". Without clearing them first, typing "12" would not leave
    // the expected "12".
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(edit->text(), QString::fromUtf8(GetParam().expected));
}

// In "a1b2 -3+x$4" the letters, the space and the signs are dropped one by one, which leaves 1234.
// "0x10" loses just its x and keeps the leading zero, and of fifteen digits the first ten stay.
// The Edit1 row is the counterpart: the query field takes letters and spaces as they come.
INSTANTIATE_TEST_SUITE_P(Edits, DigitsOnly, ::testing::Values(
    TypingRow{"Edit2", "12", "12"},
    TypingRow{"Edit2", "a1b2 -3+x$4", "1234"},
    TypingRow{"Edit33", "0x10", "010"},
    TypingRow{"Edit3", "123456789012345", "1234567890"},
    TypingRow{"Edit1", "a1 b", "a1 b"}));

TEST_F(WindowFixture, TypedNonLatinLettersAreRefused)
{
    QLineEdit* count = control<QLineEdit>(*form, "Edit2");
    count->setFocus();
    count->selectAll();
    // The second character is an Arabic-Indic digit, which Unicode classes as a digit, so a filter
    // built on QChar::isDigit() would let it in. The final 7 shows that events sent this way do
    // reach the field, so the two refusals mean something.
    for (const QString& typed : {QStringLiteral("ф"), QStringLiteral("٣"), QStringLiteral("7")}) {
        // The event is built by hand so that it carries the letter as its text with no matching
        // key code, as a non-Latin keyboard layout may deliver it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(count, &press);
    }
    EXPECT_EQ(count->text(), QStringLiteral("7"));
}

// The digit filter works on key presses, so a paste goes round it and the raw text reaches
// typedSettings(). Code that reads these numbers must therefore expect text that is no number at
// all.
TEST_F(WindowFixture, PastedTextIsNotChecked)
{
    for (const char* name : {"Edit2", "Edit33", "Edit3"}) {
        QLineEdit* edit = control<QLineEdit>(*form, name);
        edit->setFocus();
        edit->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("$1F x"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->text(), QStringLiteral("$1F x"));
        // Editing keys still work.
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Backspace turns "$1F x" into "$1F ", which shows that the filter lets editing keys
        // through even when the field holds characters it would refuse as typed.
        EXPECT_FALSE(edit->text().endsWith(u'x'));
    }
    // The settings hand on the fields' text unparsed and unchanged, here "$1F " with its space at
    // the end.
    EXPECT_EQ(form->typedSettings().wanted, control<QLineEdit>(*form, "Edit2")->text());
    EXPECT_EQ(form->typedSettings().lowerKb, control<QLineEdit>(*form, "Edit33")->text());
    EXPECT_EQ(form->typedSettings().upperKb, control<QLineEdit>(*form, "Edit3")->text());
}

// The seconds that typedSettings() must report once the text has been typed into the emptied spin
// box.
struct SpinRow {
    const char* typed;
    int seconds;
};
void PrintTo(const SpinRow& row, std::ostream* os) { *os << '"' << row.typed << '"'; }

class SpinEdit : public WindowFixture, public ::testing::WithParamInterface<SpinRow> {};

TEST_P(SpinEdit, ReadsTheTypedValueOrOne)
{
    QSpinBox* seconds = control<QSpinBox>(*form, "sSpinEdit1");
    seconds->setFocus();
    // Ctrl+A and Backspace empty the box by way of its own key handling, as a user would. The
    // opening 30 must be gone, or the typed digits would be mixed with it.
    QTest::keyClick(seconds, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(seconds, Qt::Key_Backspace);
    QTest::keyClicks(seconds, QString::fromUtf8(GetParam().typed));
    // Read while the box still has the focus, so the value has to be right without the user
    // leaving the field first.
    EXPECT_EQ(form->typedSettings().secondsPerFile, GetParam().seconds);
}

// For "5000" the first three digits give 500; a fourth would make 5000, above the maximum of 1000,
// so it is refused and 500 remains. In "45x" the x is refused in the same way, and empty or purely
// alphabetic input reads as 1.
INSTANTIATE_TEST_SUITE_P(Texts, SpinEdit, ::testing::Values(
    SpinRow{"", 1},
    SpinRow{"abc", 1},
    SpinRow{"7", 7},
    SpinRow{"1000", 1000},
    SpinRow{"45x", 45},
    // Beyond the bounds: a zero reads as the least, a digit past the most is refused as typed.
    SpinRow{"0", 1},
    SpinRow{"5000", 500}));

TEST_F(WindowFixture, SpinEditStaysWithinOneToThousand)
{
    QSpinBox* seconds = control<QSpinBox>(*form, "sSpinEdit1");
    EXPECT_EQ(form->typedSettings().secondsPerFile, 30);
    EXPECT_EQ(seconds->minimum(), 1);
    EXPECT_EQ(seconds->maximum(), 1000);
    // A value past the bounds cannot be typed (see the table above): the bounds are typed, then
    // stepped past, where the value was once set past them by hand.
    WindowControls::retype(seconds, QStringLiteral("1000"));
    EXPECT_EQ(form->typedSettings().secondsPerFile, 1000);
    // A step up at the maximum must neither go past it nor wrap round to 1; the step down from 1
    // below checks the other end.
    QTest::keyClick(seconds, Qt::Key_Up);
    EXPECT_EQ(form->typedSettings().secondsPerFile, 1000);
    WindowControls::retype(seconds, QStringLiteral("1"));
    EXPECT_EQ(form->typedSettings().secondsPerFile, 1);
    QTest::keyClick(seconds, Qt::Key_Down);
    EXPECT_EQ(form->typedSettings().secondsPerFile, 1);
}

// Locking must not look like disabling: the controls keep their appearance and their enabled
// state, yet refuse keys, clicks and focus. The test compares images before, during and after the
// lock, then tries each way in, and at the end checks that unlocking brings the input back.
TEST_F(WindowFixture, LockedSettingsRefuseInputAndFocusButKeepTheirLook)
{
    QGroupBox* group = control<QGroupBox>(*form, "sGroupBox1");
    QLineEdit* query = control<QLineEdit>(*form, "Edit1");
    QLineEdit* count = control<QLineEdit>(*form, "Edit2");
    // The search is recursive: it also returns the buttons inside sGroupBox2 and inner widgets
    // such as the spin box's line edit.
    const auto inside = group->findChildren<QWidget*>();
    // The loops below would pass over an empty or short list without a failure, so the number of
    // widgets is asserted first.
    ASSERT_GE(inside.size(), 22);
    control(*form, "ListBox1")->setFocus();   // the looks compared are those without the focus
    // Grabs the widgets in the order of inside, so the same index means the same widget in both
    // sets of images.
    const auto looks = [&] {
        std::vector<QImage> images;
        for (QWidget* widget : inside)
            images.push_back(widget->grab().toImage());
        return images;
    };
    const std::vector<QImage> controlsBefore = looks();
    // Only the strip with the group's caption is grabbed. The controls below it are compared one
    // by one, and the caption is the one part expected to change.
    const QImage captionBefore = group->grab(QRect(0, 0, 120, 14)).toImage();
    // The query gets the focus so that the lock has something to take away; the images were
    // grabbed before this, because a focused field looks different.
    query->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), query);

    form->setSettingsEnabled(false);
    EXPECT_FALSE(form->settingsEnabled());
    EXPECT_NE(QApplication::focusWidget(), query);
    // Calling setEnabled(false) on the group would disable its children and grey them, so the lock
    // has to refuse input by another means.
    for (const QWidget* widget : inside)
        EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    const std::vector<QImage> controlsLocked = looks();
    for (qsizetype i = 0; i < inside.size(); ++i)
        EXPECT_TRUE(controlsLocked[static_cast<std::size_t>(i)] == controlsBefore[static_cast<std::size_t>(i)])
            << inside[i]->objectName().toStdString() << " keeps its look";
    EXPECT_NE(group->grab(QRect(0, 0, 120, 14)).toImage(), captionBefore) << "the caption is drawn greyed";

    // The events go straight to the widgets, whether or not these have the focus, so it is the
    // refusal of input itself that is tested and not just the lost focus.
    QTest::keyClicks(query, QStringLiteral("cats"));
    QTest::mouseClick(control(*form, "CheckBox1"), Qt::LeftButton);
    QTest::mouseClick(count, Qt::LeftButton);
    QTest::mouseClick(control(*form, "sButton2"), Qt::LeftButton);
    // A click from the program itself passes no input filter: Start's own guard refuses it.
    control<QPushButton>(*form, "Button1")->click();
    // The query is still empty, so none of the typed letters got in.
    EXPECT_EQ(form->typedSettings().query, QString());
    EXPECT_TRUE(form->typedSettings().jpg);
    EXPECT_FALSE(count->hasFocus());
    EXPECT_EQ(form->statusText(), QStringLiteral("Готов к работе")) << "Start did not run";
    // With an empty query Start would have shown its message about the entered data, so an empty
    // list confirms that the program's click did nothing.
    EXPECT_TRUE(dialogs.messages.empty());

    // Tab walks past the locked controls to the ones outside.
    form->runContext().setStopEnabled(true);
    // Button2 is disabled when the window opens and could not take the focus, hence the call that
    // enables it first.
    control(*form, "Button2")->setFocus();
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_FALSE(group->isAncestorOf(QApplication::focusWidget()));
    }

    // Outside the group stays available during a run.
    EXPECT_TRUE(control(*form, "ListBox1")->isEnabled());
    EXPECT_TRUE(control(*form, "sWebLabel1")->isEnabled());

    form->setSettingsEnabled(true);
    // The strip must match the first image exactly, so unlocking leaves no trace of the grey
    // caption.
    EXPECT_EQ(group->grab(QRect(0, 0, 120, 14)).toImage(), captionBefore);
    QTest::keyClicks(query, QStringLiteral("cats"));
    EXPECT_EQ(form->typedSettings().query, QStringLiteral("cats"));
    // The field still holds its opening "0"; the x is filtered out and the 5 is added at the end,
    // giving "05". This shows in one step that typing works again and that the lock did not alter
    // the text.
    QTest::keyClicks(count, QStringLiteral("x5"));
    EXPECT_EQ(count->text(), QStringLiteral("05")) << "the digit filter is back";
    QLineEdit* lower = control<QLineEdit>(*form, "Edit33");
    QTest::mouseClick(lower, Qt::LeftButton);
    EXPECT_TRUE(lower->hasFocus());
}

// Turns the mouse wheel one notch down over the widget.
void wheelDown(QWidget* widget)
{
    // The middle of the widget, so that the position of the event lies inside it whatever its
    // size.
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Qt counts wheel turns in eighths of a degree, and an ordinary notch is 15 degrees, which
    // gives 120; the minus sign turns the wheel towards the user.
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent() delivers the event at once and through the installed event filters, so the
    // caller can check the outcome on the next line.
    QApplication::sendEvent(widget, &wheel);
}

// The service box lies outside sGroupBox1, so its lock is tested apart from that of the settings
// group, with the same demands: unchanged look, a greyed caption, no input and no Tab stop.
TEST_F(WindowFixture, LockedServiceChoiceRefusesInputAndFocusButKeepsItsLook)
{
    QComboBox* choice = control<QComboBox>(*form, "sComboBox1");
    QLabel* caption = control<QLabel>(*form, "sLabel8");
    // Index 1 has a neighbour on both sides, so a wheel turn or an arrow key that slipped through
    // would visibly move the choice.
    WindowControls::choose(*form, "sComboBox1", 1);
    // The focus is moved away before the grab, because the locked box is compared without focus
    // and a focus frame would make the images differ.
    control(*form, "ListBox1")->setFocus();
    const QImage lookBefore = choice->grab().toImage();
    const QImage captionBefore = caption->grab().toImage();
    choice->setFocus();

    form->setSettingsEnabled(false);
    EXPECT_FALSE(choice->hasFocus());
    EXPECT_TRUE(choice->isEnabled());
    EXPECT_EQ(choice->grab().toImage(), lookBefore) << "the choice keeps its look";
    EXPECT_NE(caption->grab().toImage(), captionBefore) << "its caption is drawn greyed";
    QTest::mouseClick(choice, Qt::LeftButton);
    EXPECT_FALSE(choice->view()->isVisible()) << "no list opens";
    wheelDown(choice);
    QTest::keyClick(choice, Qt::Key_Down);
    // The wheel and the Down key have both been tried by now; either of them getting through would
    // have moved the index off 1.
    EXPECT_EQ(choice->currentIndex(), 1);
    EXPECT_FALSE(choice->focusPolicy() & Qt::TabFocus);

    form->setSettingsEnabled(true);
    EXPECT_EQ(caption->grab().toImage(), captionBefore);
    EXPECT_TRUE(choice->focusPolicy() & Qt::TabFocus);
    // The same wheel turn that was refused above now moves the choice from 1 to 2, so the earlier
    // refusal came from the lock and not from a faulty event.
    wheelDown(choice);
    EXPECT_EQ(choice->currentIndex(), 2) << "the wheel works again";
}

TEST_F(WindowFixture, StopDisablesItsButtonAndRunsEvenWhenDisabled)
{
    QWidget* stop = control(*form, "Button2");
    form->runContext().setStopEnabled(true);
    EXPECT_TRUE(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(stop->isEnabled());

    // The run asks for Stop's handler itself (as Close does), whether the button is enabled or not.
    form->Button2Click();
    // Calling the handler while the button is already disabled must leave it disabled: the handler
    // may run twice without harm to the button's state.
    EXPECT_FALSE(stop->isEnabled());
    form->runContext().setStopEnabled(true);
    form->Button2Click();
    EXPECT_FALSE(stop->isEnabled());
}

// Position and maximum as a run sets them, the position expected after it is held within the
// bounds, and whether the bar then counts as complete.
struct ProgressRow {
    std::int32_t maximum;
    std::int32_t position;
    std::int32_t stored;
    bool full;
};
void PrintTo(const ProgressRow& row, std::ostream* os) { *os << row.maximum << '/' << row.position; }

class Progress : public WindowFixture, public ::testing::WithParamInterface<ProgressRow> {};

TEST_P(Progress, PositionStaysBetweenZeroAndMaximum)
{
    const ProgressRow& row = GetParam();
    // The maximum goes first, because the position is held to the maximum in force when it is set.
    form->runContext().setProgressMaximum(row.maximum);
    form->runContext().setProgressPosition(row.position);
    EXPECT_EQ(form->runContext().progressPosition(), row.stored);
    // The bar may lag behind the stored position, as PendingProgressShowsWhenEventsAreProcessed
    // allows for, so the pending value is pushed out before the widget is read.
    form->runContext().flushProgress();
    const QProgressBar* bar = control<QProgressBar>(*form, "ProgressBar1");
    // QProgressBar shows an endless busy animation when its minimum and maximum are both 0. A run
    // with a maximum of 0 must therefore still give the bar a real range.
    EXPECT_GT(bar->maximum(), bar->minimum()) << "never the busy indicator";
    EXPECT_EQ(bar->value(), row.stored);
    EXPECT_EQ(bar->value() == bar->maximum(), row.full);
}

// A position of 150 out of 100 is stored as 100, and -5 as 0. With a maximum of 0 a position of 7
// is stored as 0 and the bar is not full, since its own maximum stays above its value. The last
// two rows reach the largest 32-bit value, where arithmetic on the position could overflow.
INSTANTIATE_TEST_SUITE_P(Bounds, Progress, ::testing::Values(
    ProgressRow{100, 50, 50, false},
    ProgressRow{100, 100, 100, true},
    ProgressRow{100, 150, 100, true},
    ProgressRow{100, -5, 0, false},
    ProgressRow{0, 0, 0, false},
    ProgressRow{0, 7, 0, false},
    ProgressRow{2147483647, 2147483647, 2147483647, true},
    ProgressRow{2147483647, 1073741824, 1073741824, false}));

TEST_F(WindowFixture, NegativeMaximumIsRefused)
{
    form->runContext().setProgressMaximum(10);
    form->runContext().setProgressPosition(4);
    EXPECT_THROW(form->runContext().setProgressMaximum(-1), Failure);
    // The refusal must leave the earlier state as it was: the position is still 4 after the
    // exception.
    EXPECT_EQ(form->runContext().progressPosition(), 4);
}

TEST_F(WindowFixture, LoweringTheMaximumBringsThePositionDown)
{
    form->runContext().setProgressMaximum(1000);
    form->runContext().setProgressPosition(800);
    form->runContext().setProgressMaximum(300);
    // The stored 800 would lie outside the new bound of 300, so lowering the maximum has to pull
    // it down to 300 rather than wait for the next position.
    EXPECT_EQ(form->runContext().progressPosition(), 300);
    // No flushProgress() comes first: the change of maximum has to reach the bar by itself.
    EXPECT_EQ(control<QProgressBar>(*form, "ProgressBar1")->value(), 300);
}

TEST_F(WindowFixture, PendingProgressShowsWhenEventsAreProcessed)
{
    form->runContext().setProgressMaximum(1000);
    for (int position = 1; position <= 1000; ++position)
        form->runContext().setProgressPosition(position);
    // The stored position is up to date at once, even while the drawing of the bar is still put
    // off.
    EXPECT_EQ(form->runContext().progressPosition(), 1000);
    // The lambda runs anew on each try, processing events and reading the bar again until it shows
    // 1000 or the time runs out; a single read could come too early.
    QTRY_COMPARE(([this] {
                     form->runContext().processEvents();
                     return control<QProgressBar>(*form, "ProgressBar1")->value();
                 }()),
                 1000);
}

TEST_F(WindowFixture, ProcessEventsHandlesPendingClicks)
{
    form->runContext().setStopEnabled(true);
    // A queued call is only posted to the event loop, so the click takes place when events are
    // processed and not on this line. This is how a user's click on Stop waits while a run is
    // busy.
    QMetaObject::invokeMethod(control<QPushButton>(*form, "Button2"), "click", Qt::QueuedConnection);
    QTRY_VERIFY(([this] {
        form->runContext().processEvents();
        return !control<QPushButton>(*form, "Button2")->isEnabled();
    }()));
}

TEST_F(WindowFixture, StatusAndCounterTexts)
{
    form->runContext().setStatusText(QStringLiteral("Загрузка страницы 3"));
    EXPECT_EQ(form->statusText(), QStringLiteral("Загрузка страницы 3"));
    form->runContext().setCounterText(QStringLiteral("Загружено: 123456"));
    const QLabel* counter = control<QLabel>(*form, "sLabel7");
    EXPECT_EQ(counter->text(), QStringLiteral("Загружено: 123456"));
    // The label was designed 68 pixels wide for "Загружено: 0". It has to grow with the number, or
    // the last digits would be cut off.
    EXPECT_GE(counter->width(), counter->fontMetrics().horizontalAdvance(counter->text()));
}

TEST_F(WindowFixture, PlainMessageHasTheTitleAndNoIcon)
{
    form->runContext().showMessage(QStringLiteral("Введите запрос"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // Plain messages and error reports are recorded in separate lists, so a message sent down the
    // wrong path shows up here.
    EXPECT_TRUE(dialogs.errors.empty());
    // The title is not the window's own "Snapcomber" but the one that the error reports carry as
    // well.
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("test_ui_window"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Введите запрос"));
}

// A message as it is raised and the text the user must see for it, both in UTF-8.
struct ReportRow {
    const char* message;
    const char* shown;
};
void PrintTo(const ReportRow& row, std::ostream* os) { *os << '"' << row.message << '"'; }

class ErrorReport : public WindowFixture, public ::testing::WithParamInterface<ReportRow> {};

TEST_P(ErrorReport, ShowsTheMessageByTheReportRuleUnderTheTitle)
{
    form->ShowErrorReport(QString::fromUtf8(GetParam().message));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].title, QStringLiteral("test_ui_window"));
    EXPECT_EQ(dialogs.errors[0].text, QString::fromUtf8(GetParam().shown));
}

// The rows spell out the rule: a full stop is added after a letter, Latin or Cyrillic, while a
// message that already ends in a full stop or an exclamation mark stays as it is. The quotation
// marks inside the second message are left alone.
INSTANTIATE_TEST_SUITE_P(Messages, ErrorReport, ::testing::Values(
    ReportRow{"Connection refused", "Connection refused."},
    ReportRow{"''x'' is not a valid integer value", "''x'' is not a valid integer value."},
    ReportRow{"Already ends.", "Already ends."},
    ReportRow{"Ends with a bang!", "Ends with a bang!"},
    ReportRow{"Ошибка", "Ошибка."}));

TEST_F(WindowFixture, ErrorReportPassesItsDetailsOn)
{
    form->ShowErrorReport(QStringLiteral("Не удалось связаться со службой «Bing»: имя www.bing.com не найдено."),
                          QStringLiteral("Could not resolve host: www.bing.com"));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].text, QStringLiteral("Не удалось связаться со службой «Bing»: имя www.bing.com не найдено."));
    // The text already ends in a full stop and stays unchanged; the details end without one, and
    // none may be added to them.
    EXPECT_EQ(dialogs.errors[0].details, QStringLiteral("Could not resolve host: www.bing.com"));
}

struct FolderRefusalRow {
    const char* name;
    bool folderMissing;     // else the query's folder is there already
    const char* focused;    // where the user mends it
};
void PrintTo(const FolderRefusalRow& row, std::ostream* os) { *os << row.name; }

class FolderRefusal : public WindowFixture, public ::testing::WithParamInterface<FolderRefusalRow> {
protected:
    // A new temporary folder for each row, so the "cat" folder made for one row cannot be found by
    // another.
    TempFolder temp;
};

// After the message the focus is where the folder is mended, so that Space does not start again.
TEST_P(FolderRefusal, LeavesTheFocusWhereItIsMended)
{
    const FolderRefusalRow& row = GetParam();
    // The folder "gone" is never created, so the chosen target is truly missing in that row.
    const QString target = row.folderMissing ? temp.file(QStringLiteral("gone")) : temp.path();
    // Start makes a folder named after the query while sCheckBox1 is ticked, as it is when the
    // window opens. Making "cat" beforehand causes the clash with the query typed below; in the
    // other row the left side is true and mkdir() is not called.
    ASSERT_TRUE(row.folderMissing || QDir(temp.path()).mkdir(QStringLiteral("cat")));
    WindowControls::pickTargetFolder(*form, dialogs, target);
    WindowControls::retype(*form, "Edit1", QStringLiteral("cat"));
    WindowControls::retype(*form, "Edit2", QStringLiteral("5"));
    WindowControls::click(*form, "Button1");

    ASSERT_EQ(dialogs.messages.size(), 1u);
    if (row.folderMissing) {
        // The message shows the target with a slash at its end: a target of /tmp/t/gone appears as
        // «/tmp/t/gone/».
        EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Папка «%1/» не найдена").arg(target)))
            << dialogs.messages[0].text.toStdString();
    } else {
        EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Отдельная директория по данному запросу не может быть создана!")))
            << dialogs.messages[0].text.toStdString();
    }
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), QLatin1String(row.focused));
    // Choosing the target above went through the folder dialog as well. Clearing the recorded
    // title makes sure that a title seen after the key press comes from that key press.
    dialogs.folderTitle.clear();
    // Space presses a focused button. Had the focus stayed on Start, a user dismissing the message
    // with Space could set off the same run again; in Edit1 the key merely types a space, and on
    // sButton1 it opens the folder picker.
    QTest::keyClick(focused, Qt::Key_Space);
    EXPECT_EQ(dialogs.messages.size(), 1u) << "Space started the run again";
    if (row.folderMissing) {
        EXPECT_EQ(dialogs.folderTitle, QStringLiteral("Выберите директорию")) << "Space opens the folder picker";
    }
}

// The name of each row becomes part of the test's name, so it must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, FolderRefusal, ::testing::Values(
    FolderRefusalRow{"folder_missing", true, "sButton1"},
    FolderRefusalRow{"query_folder_exists", false, "Edit1"}),
    [](const ::testing::TestParamInfo<FolderRefusalRow>& row) { return std::string(row.param.name); });

TEST_F(WindowFixture, CloseWithoutARunClosesTheWindow)
{
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    // closeRequested() records a close that had to wait for a run. With no run the window closes
    // at once and the flag stays down.
    EXPECT_FALSE(form->closeRequested());
}

} // namespace

namespace {

// Asks the window to close in the middle of a run. The request must be refused for the moment and
// remembered, and the window must then close by itself once the run is over.
TEST(CloseDuringARun, TakesEffectWhenTheRunHasEnded)
{
    LoopbackServer server;
    LoopbackServer::Reply slowPage = LoopbackServer::ok("<html>no links</html>");
    // The pause goes in front of the reply's other steps, so the run has to wait for the page and
    // handles events meanwhile; that wait gives the watcher time to fire.
    slowPage.steps.insert(slowPage.steps.begin(), LoopbackServer::Step{LoopbackServer::Step::Kind::Pause, {}, 300, 0});
    server.route("/search", slowPage);
    TempFolder folder;
    ScriptedDialogs dialogs;
    // Built after the server and the dialogs, and so destroyed before them, as the window uses
    // both.
    TForm1 form(server.hostAndPort());
    form.setDialogs(dialogs);
    WindowControls::pickTargetFolder(form, dialogs, folder.path());
    WindowControls::retype(form, "Edit1", QStringLiteral("cat"));
    WindowControls::retype(form, "Edit2", QStringLiteral("5"));
    // With this box unticked the run makes no separate folder for the query and saves into the
    // temporary folder itself.
    WindowControls::setTicked(form, "sCheckBox1", false);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // Starts as true, so that only a close that was really tried and refused can turn it to false.
    bool closeAccepted = true;
    bool tried = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Disabled settings are the sign that the run has begun. The tried flag limits the attempt
        // to one, though the timer goes on firing until the run ends.
        if (!tried && !form.settingsEnabled()) {
            tried = true;
            closeAccepted = form.close();
            EXPECT_TRUE(form.isVisible());
        }
    });
    watcher.start(1);
    // The run takes place inside this click, which returns only when it has ended, so the timer
    // must already be going and the outcome can be checked straight afterwards.
    QTest::mouseClick(control<QPushButton>(form, "Button1"), Qt::LeftButton);
    watcher.stop();

    // Fatal on purpose: if the watcher never met a running window, the checks that follow would
    // say nothing about closing during a run.
    ASSERT_TRUE(tried) << "the run never let the window handle its events";
    EXPECT_FALSE(closeAccepted);
    EXPECT_TRUE(form.closeRequested());
    // Nothing closes the window after the run except the remembered request, so a hidden window
    // shows that it was carried out.
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dialogs.errors.empty());
}

} // namespace

namespace {

// One mistake in the settings: prepare brings the form into the faulty state, focused names the
// field the user is led to, and marked lists the whole set of fields that must carry the mark.
struct RefusalRow {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture anything; what they
    // need comes in through the form.
    void (*prepare)(TForm1&);
    const char* focused;
    std::vector<const char*> marked;
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class RefusedSettings : public WindowFixture, public ::testing::WithParamInterface<RefusalRow> {
protected:
    // The seven fields that can be marked in these rows. The test goes through the whole set, so a
    // mark on a field that is not at fault fails just as a missing one does.
    static std::vector<QWidget*> checkedFields(const TForm1& form)
    {
        std::vector<QWidget*> fields;
        for (const char* name : {"Edit1", "Edit2", "Edit33", "Edit3", "CheckBox1", "CheckBox2", "CheckBox3"})
            fields.push_back(control(form, name));
        return fields;
    }
};

// A query and a count that Start takes: each row spoils one part.
void runnable(TForm1& form)
{
    // The other settings keep their opening values, so once the query and the count are filled in,
    // the single change made by a row is what Start refuses.
    WindowControls::retype(form, "Edit1", QStringLiteral("cat"));
    WindowControls::retype(form, "Edit2", QStringLiteral("5"));
}

TEST_P(RefusedSettings, FocusGoesToTheFirstFieldAtFaultMarkedUntilItChanges)
{
    const RefusalRow& row = GetParam();
    row.prepare(*form);
    // The focus is parked on a button that no row expects, so finding it on the right field
    // afterwards proves that the refusal moved it.
    control(*form, "sButton2")->setFocus();
    QTest::mouseClick(control(*form, "Button1"), Qt::LeftButton);

    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("Проверти введенные данные")});
    ASSERT_NE(form->focusWidget(), nullptr);
    EXPECT_EQ(form->focusWidget()->objectName(), QLatin1String(row.focused));
    for (QWidget* field : checkedFields(*form)) {
        const bool wanted = std::any_of(row.marked.cbegin(), row.marked.cend(),
                                        [&](const char* name) { return field->objectName() == QLatin1String(name); });
        EXPECT_EQ(form->isMarked(field), wanted) << field->objectName().toStdString();
        // The mark is also put into words for screen readers, since the colour alone would tell
        // them nothing; a field without a mark must have an empty description.
        EXPECT_EQ(field->accessibleDescription(), wanted ? TForm1::FaultyFieldDescription() : QString())
            << field->objectName().toStdString();
    }
    auto* focused = form->focusWidget();
    // Copied while the mark is on, because the change made below gives the field its usual palette
    // back.
    const QPalette markedLook = focused->palette();

    // A second refusal keeps the mark; a change of the field takes it away and gives the look back.
    QTest::mouseClick(control(*form, "Button1"), Qt::LeftButton);
    EXPECT_TRUE(form->isMarked(focused));
    // For comparison the test takes a control of the same kind that is not among the checked
    // fields: sCheckBox3 for a check box, Edit4 for a line edit.
    const QPalette unmarked = control(*form, focused == control(*form, "CheckBox1") ? "sCheckBox3" : "Edit4")->palette();
    if (auto* edit = qobject_cast<QLineEdit*>(focused)) {
        // A line edit shows the mark in its background, a check box in the colour of its text,
        // hence the different palette roles in the two branches.
        EXPECT_NE(markedLook.color(QPalette::Base), unmarked.color(QPalette::Base));
        // A digit suits the query as well as the number fields, whose filter would drop a letter
        // and leave the text, and so the mark, unchanged.
        QTest::keyClick(edit, Qt::Key_7);
        EXPECT_EQ(edit->palette().color(QPalette::Base), unmarked.color(QPalette::Base));
    } else {
        EXPECT_NE(markedLook.color(QPalette::WindowText), unmarked.color(QPalette::WindowText));
        QTest::keyClick(focused, Qt::Key_Space);
        EXPECT_EQ(focused->palette().color(QPalette::WindowText), unmarked.color(QPalette::WindowText));
    }
    // The change of one field must clear the marks of the whole mistake: in the no_format row
    // ticking CheckBox1 also frees CheckBox2 and CheckBox3.
    for (QWidget* field : checkedFields(*form))
        EXPECT_FALSE(form->isMarked(field)) << field->objectName().toStdString();
}

// With 500 as the lower size and 100 as the upper one, just the lower field is marked. Where no
// format is chosen, the three boxes are at fault together and are all marked, with the focus on
// the first. In the last row the count is still 0 as well, yet only the empty query is marked,
// because the checking stops at the first mistake.
INSTANTIATE_TEST_SUITE_P(EachMistake, RefusedSettings, ::testing::Values(
    RefusalRow{"empty_query", [](TForm1& f) { runnable(f); WindowControls::retype(f, "Edit1", QString()); }, "Edit1", {"Edit1"}},
    RefusalRow{"count_zero", [](TForm1& f) { runnable(f); WindowControls::retype(f, "Edit2", QStringLiteral("0")); }, "Edit2", {"Edit2"}},
    RefusalRow{"count_empty", [](TForm1& f) { runnable(f); WindowControls::retype(f, "Edit2", QString()); }, "Edit2", {"Edit2"}},
    RefusalRow{"lower_above_upper", [](TForm1& f) {
        runnable(f);
        WindowControls::retype(f, "Edit33", QStringLiteral("500"));
        WindowControls::retype(f, "Edit3", QStringLiteral("100"));
    }, "Edit33", {"Edit33"}},
    RefusalRow{"upper_empty", [](TForm1& f) { runnable(f); WindowControls::retype(f, "Edit3", QString()); }, "Edit3", {"Edit3"}},
    RefusalRow{"no_format", [](TForm1& f) {
        runnable(f);
        for (const char* box : {"CheckBox1", "CheckBox2", "CheckBox3"})
            WindowControls::setTicked(f, box, false);
    }, "CheckBox1", {"CheckBox1", "CheckBox2", "CheckBox3"}},
    // A newcomer's first Старт: the query comes before the count in the form.
    RefusalRow{"as_the_window_opens", [](TForm1&) {}, "Edit1", {"Edit1"}}),
    [](const ::testing::TestParamInfo<RefusalRow>& row) { return std::string(row.param.name); });

struct SpokenRow {
    const char* field;
    const char* name;   // what a screen reader says of it: its caption
    bool labelled;      // the caption is a label beside it, not its own text
};
void PrintTo(const SpokenRow& row, std::ostream* os) { *os << row.field; }

class SpokenName : public WindowFixture, public ::testing::WithParamInterface<SpokenRow> {};

// Read as a screen reader reads it: the accessible interface of the field, and of whatever takes
// the focus when the field is given it. Without a caption of its own a field inside the settings
// group was once named by the group, «Настройки». Under X11 Qt names a choice box by its chosen
// item and tells its caption only as the label it is labelled by, which a screen reader says first.
TEST_P(SpokenName, IsTheFieldsCaption)
{
    const SpokenRow& row = GetParam();
    QWidget* field = control(*form, row.field);
    const QString name = QString::fromUtf8(row.name);
    WindowControls::choose(*form, "sComboBox1", 0);   // a service whose licence can be chosen
    // The Tab reason gives the field the focus as the keyboard would, the way a user of a screen
    // reader moves through the form.
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(field->hasFocus());
    // Both the field and the widget that really holds the focus are asked, since a compound
    // control may pass the focus on; for a simple field they are the same widget.
    for (QWidget* heard : {field, QApplication::focusWidget()}) {
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(heard);
        ASSERT_NE(spoken, nullptr) << heard->objectName().toStdString();
        if (!qobject_cast<QComboBox*>(field)) {
            EXPECT_EQ(spoken->text(QAccessible::Name), name) << heard->objectName().toStdString();
        }
        // The caption beside it comes first; a group's title may follow, as the place it is in.
        const auto labels = spoken->relations(QAccessible::Label);
        if (row.labelled) {
            // Fatal, because the next line reads the first entry of the list.
            ASSERT_FALSE(labels.isEmpty()) << heard->objectName().toStdString();
            EXPECT_EQ(labels.first().first->text(QAccessible::Name), name) << heard->objectName().toStdString();
        }
    }
}

// The field names serve as the tests' names too, so each field may appear only once in this table.
INSTANTIATE_TEST_SUITE_P(EveryField, SpokenName, ::testing::Values(
    SpokenRow{"Edit1", "Запрос", true},
    SpokenRow{"Edit2", "Количество изображений", true},
    SpokenRow{"Edit33", "Размер файла не менее(КБайт)", true},
    SpokenRow{"Edit3", "Размер файла не более(КБайт)", true},
    SpokenRow{"CheckBox1", "JPG", false},
    SpokenRow{"CheckBox2", "GIF", false},
    SpokenRow{"CheckBox3", "PNG", false},
    SpokenRow{"sCheckBox1", "Создать отдельную папку для данного запроса", false},
    SpokenRow{"sSpinEdit1", "Максимум сек. на закачку одного файла", true},
    SpokenRow{"sCheckBox2", "Загружать только URL", false},
    SpokenRow{"sComboBox1", "Поисковая служба", true},
    SpokenRow{"sComboBox2", "Лицензия", true},
    // The size's caption names both fields; each says which side it takes.
    SpokenRow{"Edit4", "Ширина не меньше, пикс.", false},
    SpokenRow{"Edit5", "Высота не меньше, пикс.", false},
    SpokenRow{"sCheckBox3", "Без повторов", false}),
    [](const ::testing::TestParamInfo<SpokenRow>& row) { return std::string(row.param.field); });

TEST_F(WindowFixture, LicencePopupShowsEveryChoiceInFull)
{
    QComboBox* box = control<QComboBox>(*form, "sComboBox2");
    // The classic service, chosen when the window opens, leaves this box disabled for the user;
    // the program can still open its list, so no other service has to be chosen first.
    box->showPopup();
    QAbstractItemView* view = box->view();
    QTRY_VERIFY(view->isVisible());
    const QFontMetrics metrics(view->font());
    for (int row = 0; row < box->count(); ++row) {
        const QString text = box->itemText(row);
        const QRect cell = view->visualRect(box->model()->index(row, 0));
        // The visible part of the list and the row itself are both measured: a wide enough row
        // could still be cut off by a narrower view. The 4 pixels leave some air around the text.
        EXPECT_GE(view->viewport()->width(), metrics.horizontalAdvance(text) + 4) << text.toStdString();
        EXPECT_GE(cell.width(), metrics.horizontalAdvance(text) + 4) << text.toStdString();
        EXPECT_FALSE(box->itemData(row, Qt::ToolTipRole).toString().isEmpty()) << text.toStdString();
    }
    box->hidePopup();
}

// Each licence choice means one thing, whichever service is chosen, and its tooltip says which.
TEST_F(WindowFixture, EachLicenceChoiceSaysWhatItAdmits)
{
    // In the order of the box's rows, as the loop below uses the same index for both.
    const std::pair<const char*, const char*> choices[] = {
        {"Любая", "Любая лицензия, в том числе неизвестная"},
        {"Свободная (CC, PD)", "Любая лицензия Creative Commons или общественное достояние"},
        {"Свободная, коммерция",
         "Лицензия Creative Commons, разрешающая коммерческое использование, или общественное достояние"},
        {"Коммерция и изменения",
         "Лицензия Creative Commons, разрешающая коммерческое использование и изменения, или общественное достояние"},
    };
    QComboBox* licence = control<QComboBox>(*form, "sComboBox2");
    WindowControls::choose(*form, "sComboBox1", 0);
    // Fatal, because the loop runs to the box's count and would read past the end of choices if
    // the box had more entries.
    ASSERT_EQ(licence->count(), static_cast<int>(std::size(choices)));
    for (int row = 0; row < licence->count(); ++row) {
        WindowControls::choose(*form, "sComboBox2", row);
        EXPECT_EQ(licence->currentText(), QString::fromUtf8(choices[row].first));
        EXPECT_EQ(licence->toolTip(), QString::fromUtf8(choices[row].second)) << choices[row].first;
        // The tooltip follows the chosen row and is repeated as the accessible description, so a
        // screen reader gives the same explanation as the mouse pointer.
        EXPECT_EQ(licence->accessibleDescription(), licence->toolTip()) << choices[row].first;
    }
}

TEST_F(WindowFixture, ClosedLicenceBoxShowsEachChoiceUncut)
{
    QComboBox* box = control<QComboBox>(*form, "sComboBox1");
    // Finds the service by its key and not by its position, so the order of the list may change
    // without touching this test.
    WindowControls::choose(*form, "sComboBox1", box->findData(QStringLiteral("openverse")));
    QComboBox* licence = control<QComboBox>(*form, "sComboBox2");
    ASSERT_TRUE(licence->isEnabled());
    for (int row = 0; row < licence->count(); ++row) {
        WindowControls::choose(*form, "sComboBox2", row);
        // The closed box offers no public way to ask for the width left for its text. The test
        // therefore fills in a style option as the box itself would and asks the style for the
        // rectangle that remains beside the arrow and the frame.
        QStyleOptionComboBox option;
        option.initFrom(licence);
        option.editable = false;
        option.currentText = licence->currentText();
        const QRect field = licence->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, licence);
        EXPECT_GE(field.width(), licence->fontMetrics().horizontalAdvance(licence->currentText()))
            << licence->currentText().toStdString();
        EXPECT_EQ(licence->toolTip(), licence->itemData(row, Qt::ToolTipRole).toString());
    }
}

TEST_F(WindowFixture, LeftColumnCaptionsHaveTooltipsAndTheGreyedLicenceSaysWhy)
{
    EXPECT_FALSE(control<QLabel>(*form, "sLabel9")->toolTip().isEmpty());
    EXPECT_FALSE(control<QLabel>(*form, "sLabel10")->toolTip().isEmpty());
    QComboBox* services = control<QComboBox>(*form, "sComboBox1");
    QComboBox* licence = control<QComboBox>(*form, "sComboBox2");
    WindowControls::choose(*form, "sComboBox1", services->findData(QStringLiteral("classic")));
    EXPECT_FALSE(licence->isEnabled());
    // A disabled box has to explain itself: while the classic service is chosen, the tooltip gives
    // the reason instead of the meaning of a licence.
    EXPECT_TRUE(licence->toolTip().contains(QStringLiteral("не называют лицензию"))) << licence->toolTip().toStdString();
    EXPECT_EQ(licence->accessibleDescription(), licence->toolTip());
    WindowControls::choose(*form, "sComboBox1", services->findData(QStringLiteral("wikimedia")));
    EXPECT_TRUE(licence->isEnabled());
    // Once the box is enabled again, its tooltip must go back to that of the current row, with
    // nothing left of the reason.
    EXPECT_EQ(licence->toolTip(), licence->currentData(Qt::ToolTipRole).toString());
}

TEST_F(WindowFixture, WindowShowsThePackagedIcon)
{
    // The path is joined from string literals at compile time, so the macro has to expand to a
    // quoted string.
    const QImage packaged(QStringLiteral(SNAPCOMBER_SOURCE_DIR "/packaging/org.snapcomber.Snapcomber.png"));
    ASSERT_FALSE(packaged.isNull());
    const QIcon icon = form->windowIcon();
    ASSERT_FALSE(icon.isNull());
    // Both images are brought to the same format and size, so they can be compared pixel by pixel.
    const QImage shown = icon.pixmap(packaged.size()).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), packaged.size());
    // Drawn as a pixmap of the display, the icon may lose a step of a channel where it is half transparent.
    const QImage expected = packaged.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QColor a = shown.pixelColor(x, y);
            const QColor b = expected.pixelColor(x, y);
            // Keeps the largest difference of any channel over the whole picture. Where the
            // expected pixel is fully transparent its colours count as equal, since they cannot be
            // seen and need not survive the conversion. For alpha 128 against 127 and red 90
            // against 92 the differences are 1 and 2, so worst becomes 2 and still passes.
            worst = std::max({worst, std::abs(a.alpha() - b.alpha()),
                              b.alpha() == 0 ? 0 : std::abs(a.red() - b.red()),
                              b.alpha() == 0 ? 0 : std::abs(a.green() - b.green()),
                              b.alpha() == 0 ? 0 : std::abs(a.blue() - b.blue())});
        }
    }
    EXPECT_LE(worst, 2);
}

// The real box of the general error report, read from inside its own loop and closed.
TEST(MessageBoxes, ALongAddressWrapsInsideTheWindowsWidth)
{
    TForm1 form(QStringLiteral("127.0.0.1:9"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The 150 letters in a row offer no space to break at, so an ordinary word wrap would stretch
    // the box beyond the window.
    const QString address = QStringLiteral("http://images.example.org/search/") + QString(150, u'a')
                            + QStringLiteral("/page?start=40&q=%D0%BA%D0%BE%D1%82&sort=relevance&size=large");
    // The address holds percent signs of its own. One single arg() replaces just the %1 of the
    // pattern and does not look for markers in the inserted text; a further arg() would search
    // that text too.
    const QString message = QStringLiteral("Could not connect to %1: Connection timed out").arg(address);
    QRect boxGeometry;
    QString shown;
    QString shownLabel;
    int labelHeight = 0;
    int lineHeight = 0;
    QString title;
    QTimer watcher;
    // showError() does not return until the box is closed, so the box can be examined only from a
    // timer that fires inside its loop. The values are copied out here, as the box is no longer at
    // hand afterwards.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
            boxGeometry = box->frameGeometry();
            shown = box->text();
            // The name Qt itself gives to the label inside a message box. Its text is read
            // separately from box->text(), as the label is what is drawn on screen and read out.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            shownLabel = label->text();
            labelHeight = label->height();
            lineHeight = label->fontMetrics().height();
            title = box->windowTitle();
            // Ends the box's loop and lets showError() return; without it the test would hang.
            box->accept();
        }
    });
    watcher.start(10);
    QtDialogs dialogs;
    dialogs.showError(&form, TForm1::ApplicationTitle(), message);
    watcher.stop();
    ASSERT_FALSE(shown.isEmpty()) << "no box came up";
    // Once, break chances (zero-width spaces) were added to the text; now a copy of it, or a screen
    // reader, must get the very address: the box's layout breaks it, the text shown is the message.
    EXPECT_EQ(shown, message);
    EXPECT_EQ(shownLabel, message);
    // Taller than two lines of text means that at least part of a third is in use, so the address
    // has been wrapped.
    EXPECT_GT(labelHeight, 2 * lineHeight) << "the address wraps on several lines";
    EXPECT_EQ(title, TForm1::ApplicationTitle());
    EXPECT_LE(boxGeometry.width(), form.frameGeometry().width());
}

// The real box with details: the message shown, the details under their own button, and the box
// no wider than the window once they are shown.
TEST(MessageBoxes, DetailsWaitUnderTheirOwnButton)
{
    TForm1 form(QStringLiteral("127.0.0.1:9"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QString message = QStringLiteral("Не удалось связаться со службой «Bing»: имя www.bing.com не найдено.");
    const QString details = QStringLiteral("Could not resolve host: www.bing.com");
    QString shown;
    QString shownDetails;
    // These flags start as false, so a watcher that never finds the box cannot make the test pass.
    bool detailsHiddenAtFirst = false;
    bool detailsShownOnClick = false;
    int widestWithDetails = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        shown = box->text();
        shownDetails = box->detailedText();
        const auto* detailsView = box->findChild<QTextEdit*>();
        // Must be read before the button is clicked below, as the click is what opens the details.
        detailsHiddenAtFirst = detailsView && !detailsView->isVisible();
        for (QAbstractButton* button : box->buttons()) {
            // Qt gives the button that shows and hides the details the action role, so it is found
            // without relying on its translated caption.
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                QTest::mouseClick(button, Qt::LeftButton);
        }
        detailsShownOnClick = detailsView && detailsView->isVisible()
                              && detailsView->toPlainText() == details;
        // Measured after the details have been opened, when the box is at its widest.
        widestWithDetails = box->frameGeometry().width();
        box->accept();
    });
    watcher.start(10);
    QtDialogs().showError(&form, TForm1::ApplicationTitle(), message, details);
    watcher.stop();
    ASSERT_FALSE(shown.isEmpty()) << "no box came up";
    EXPECT_EQ(shown, message);
    EXPECT_EQ(shownDetails, details);
    EXPECT_TRUE(detailsHiddenAtFirst);
    EXPECT_TRUE(detailsShownOnClick);
    EXPECT_LE(widestWithDetails, form.frameGeometry().width());
}

} // namespace
