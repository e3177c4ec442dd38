#pragma once

#include "Dialogs.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

// Answers the window's boxes and pickers without showing anything and keeps what was asked.
class ScriptedDialogs final : public Dialogs {
public:
    struct Box {
        QString title;
        QString text;
    };

    std::vector<Box> messages;
    std::vector<Box> errors;
    std::vector<QUrl> openedUrls;
    QString folderTitle;
    QString saveFilter;
    QString nextFolder;    // empty means cancelled
    QString nextSaveFile;  // empty means cancelled

    void showMessage(QWidget*, const QString& title, const QString& text) override
    {
        messages.push_back({title, text});
    }
    void showError(QWidget*, const QString& title, const QString& text) override
    {
        errors.push_back({title, text});
    }
    QString chooseFolder(QWidget*, const QString& title, const QString&) override
    {
        folderTitle = title;
        return nextFolder;
    }
    QString chooseSaveFile(QWidget*, const QString& filter) override
    {
        saveFilter = filter;
        return nextSaveFile;
    }
    void openUrl(const QUrl& url) override { openedUrls.push_back(url); }

    static QStringList textsOf(const std::vector<Box>& boxes)
    {
        QStringList texts;
        for (const Box& box : boxes)
            texts.append(box.text);
        return texts;
    }
    QStringList messageTexts() const { return textsOf(messages); }
    QStringList errorTexts() const { return textsOf(errors); }
};
