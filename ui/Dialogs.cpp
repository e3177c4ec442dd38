#include "Dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

// A word longer than this may be broken after its separators.
constexpr int LongestUnbroken = 30;
constexpr QChar ZeroWidthSpace(0x200B);

void showBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, QtDialogs::Breakable(text), QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool isSeparator(QChar c)
{
    return c == u'/' || c == u'\\' || c == u'?' || c == u'&' || c == u'=' || c == u'.' || c == u'-'
           || c == u'_' || c == u',' || c == u';' || c == u':' || c == u'%' || c == u'#';
}

} // namespace

QString QtDialogs::Breakable(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    qsizetype run = 0;   // characters since the last place a line may break
    for (const QChar c : text) {
        shown.append(c);
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        ++run;
        if (isSeparator(c) && run >= 8) {
            shown.append(ZeroWidthSpace);
            run = 0;
        } else if (run >= LongestUnbroken) {
            shown.append(ZeroWidthSpace);
            run = 0;
        }
    }
    return shown;
}

void QtDialogs::showMessage(QWidget* owner, const QString& title, const QString& text)
{
    showBox(owner, QMessageBox::NoIcon, title, text);
}

void QtDialogs::showError(QWidget* owner, const QString& title, const QString& text)
{
    showBox(owner, QMessageBox::Critical, title, text);
}

QString QtDialogs::chooseFolder(QWidget* owner, const QString& title, const QString& startFolder)
{
    return QFileDialog::getExistingDirectory(owner, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString QtDialogs::chooseSaveFile(QWidget* owner, const QString& filter)
{
    return QFileDialog::getSaveFileName(owner, QString(), QString(), filter);
}

bool QtDialogs::confirmReplace(QWidget* owner, const QString& path)
{
    // The file dialog's own words and buttons, so both questions read alike.
    const QString question = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                                 .arg(QFileInfo(path).fileName());
    const QString title = QCoreApplication::translate("QFileDialog", "Save As");
    return QMessageBox::warning(owner, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

bool QtDialogs::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}
