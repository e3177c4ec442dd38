#include "Dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace {

void showBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.exec();
}

} // namespace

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
    return QFileDialog::getSaveFileName(owner, QString(), QString(), filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void QtDialogs::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}
