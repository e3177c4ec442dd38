#pragma once

// The window's controls as a test reaches them: found by their objectName, and used by input a
// user could give (keys, clicks), never by setting their state from outside.
#include "ScriptedDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QString>
#include <QTest>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace WindowControls {

// The control of that name and kind; a test that names a control the window lacks fails at once.
template <typename W = QWidget>
W* control(const QWidget& window, const char* name)
{
    W* widget = window.findChild<W*>(QLatin1String(name));
    if (!widget)
        throw std::logic_error(std::string("the window has no control ") + name + " of the kind asked for");
    return widget;
}

// Types the text key by key, as a keyboard would; characters outside Latin-1 come as the text of
// a key the keyboard has no name for, as an input method gives them.
inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && c.isPrint()) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// Selects everything in the field (an edit or a spin edit) and types the text over it; an empty
// text clears it.
inline void retype(QWidget* field, const QString& text)
{
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    typeText(field, text);
}

inline void retype(const QWidget& window, const char* field, const QString& text)
{
    retype(control<QWidget>(window, field), text);
}

// Pastes the text over everything in the field, as Ctrl+V does: any text, as it stands.
inline void paste(QWidget* field, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// Chooses the target folder with «Директория загрузки», the picker answering with `folder`.
inline void pickTargetFolder(const QWidget& window, ScriptedDialogs& dialogs, const QString& folder)
{
    dialogs.nextFolder = folder;
    QTest::mouseClick(control<QWidget>(window, "sButton1"), Qt::LeftButton);
}

// Ticks or unticks a check box with the Space key, as a user tabbing through the form does.
inline void setTicked(const QWidget& window, const char* box, bool ticked)
{
    auto* button = control<QAbstractButton>(window, box);
    if (button->isChecked() != ticked)
        QTest::keyClick(button, Qt::Key_Space);
}

inline void click(const QWidget& window, const char* button)
{
    QTest::mouseClick(control<QWidget>(window, button), Qt::LeftButton);
}

// Chooses an item of a closed choice box with the keyboard: Home, then Down as often as needed.
inline void choose(const QWidget& window, const char* box, int index)
{
    auto* combo = control<QComboBox>(window, box);
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
}

inline QString textOf(const QWidget& window, const char* label)
{
    return control<QWidget>(window, label)->property("text").toString();
}

inline QStringList listLines(const QWidget& window)
{
    const auto* list = control<QListWidget>(window, "ListBox1");
    QStringList lines;
    for (int row = 0; row < list->count(); ++row)
        lines.append(list->item(row)->text());
    return lines;
}

// Clicks the list's line, as the mouse does on its middle.
inline void clickLine(const QWidget& window, int row)
{
    auto* list = control<QListWidget>(window, "ListBox1");
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace WindowControls
