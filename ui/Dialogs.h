#pragma once

#include <QString>

class QUrl;
class QWidget;

// The modal boxes, pickers and the desktop's address handler the window asks; tests answer them.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // One OK button, no icon; `details`, when given, under «Подробности».
    virtual void showMessage(QWidget* owner, const QString& title, const QString& text,
                             const QString& details = QString()) = 0;
    // One OK button, the error icon; `details`, when given, under «Подробности».
    virtual void showError(QWidget* owner, const QString& title, const QString& text,
                           const QString& details = QString()) = 0;
    // A folder chosen by the user, or an empty text when cancelled.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder) = 0;
    // A file name chosen to save to, or an empty text when cancelled; the dialog opens at `start`
    // (a folder, or a file name to offer). A file that exists under the name as chosen is given
    // only after the user has agreed to replace it.
    virtual QString chooseSaveFile(QWidget* owner, const QString& start, const QString& filter) = 0;
    // The file dialog's own question before replacing `path`, asked when the window adds to the
    // chosen name; true when the user agrees.
    virtual bool confirmReplace(QWidget* owner, const QString& path) = 0;
    // Hands the address to the desktop's handler; false when none took it.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The real boxes and pickers of Qt Widgets: Qt's own file dialogs, whatever the desktop offers.
class QtDialogs final : public Dialogs {
public:
    void showMessage(QWidget* owner, const QString& title, const QString& text,
                     const QString& details = QString()) override;
    void showError(QWidget* owner, const QString& title, const QString& text,
                   const QString& details = QString()) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder) override;
    QString chooseSaveFile(QWidget* owner, const QString& start, const QString& filter) override;
    bool confirmReplace(QWidget* owner, const QString& path) override;
    bool openUrl(const QUrl& url) override;
};
