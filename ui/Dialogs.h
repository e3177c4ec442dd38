#pragma once

#include <QString>

class QUrl;
class QWidget;

// The modal boxes, pickers and the desktop's address handler the window asks; tests answer them.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // One OK button, no icon.
    virtual void showMessage(QWidget* owner, const QString& title, const QString& text) = 0;
    // One OK button, the error icon.
    virtual void showError(QWidget* owner, const QString& title, const QString& text) = 0;
    // A folder chosen by the user, or an empty text when cancelled.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder) = 0;
    // A file name chosen to save to, or an empty text when cancelled; never asks before replacing.
    virtual QString chooseSaveFile(QWidget* owner, const QString& filter) = 0;
    // Hands the address to the desktop's handler.
    virtual void openUrl(const QUrl& url) = 0;
};

// The real boxes and pickers of Qt Widgets.
class QtDialogs final : public Dialogs {
public:
    void showMessage(QWidget* owner, const QString& title, const QString& text) override;
    void showError(QWidget* owner, const QString& title, const QString& text) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder) override;
    QString chooseSaveFile(QWidget* owner, const QString& filter) override;
    void openUrl(const QUrl& url) override;
};
