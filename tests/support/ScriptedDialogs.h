#pragma once

#include "Dialogs.h"

#include <QFileInfo>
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
        QString details;
    };

    std::vector<Box> messages;
    std::vector<Box> errors;
    std::vector<QUrl> openedUrls;
    QString folderTitle;
    QString folderStart;   // where the folder picker opened
    QString saveFilter;
    QStringList saveStarts;   // where each save dialog opened, in turn
    QString nextFolder;    // empty means cancelled
    QString nextSaveFile;  // the first save dialog's answer, empty meaning cancelled; any later one is cancelled
    std::vector<QString> replaceQuestions;  // the files the user was asked to replace
    bool replaceAnswer = false;             // the answer to each of them
    bool desktopOpensUrls = true;           // false: no browser takes the address

    void showMessage(QWidget*, const QString& title, const QString& text, const QString& details = QString()) override
    {
        messages.push_back({title, text, details});
    }
    void showError(QWidget*, const QString& title, const QString& text, const QString& details = QString()) override
    {
        errors.push_back({title, text, details});
    }
    QString chooseFolder(QWidget*, const QString& title, const QString& start) override
    {
        folderTitle = title;
        folderStart = start;
        return nextFolder;
    }
    // As the file dialog does: an existing file is asked about, and after a no the user cancels.
    QString chooseSaveFile(QWidget* owner, const QString& start, const QString& filter) override
    {
        saveFilter = filter;
        saveStarts.append(start);
        if (saveStarts.size() > 1)
            return {};
        if (!nextSaveFile.isEmpty() && QFileInfo::exists(nextSaveFile) && !confirmReplace(owner, nextSaveFile))
            return {};
        return nextSaveFile;
    }
    bool confirmReplace(QWidget*, const QString& path) override
    {
        replaceQuestions.push_back(path);
        return replaceAnswer;
    }
    bool openUrl(const QUrl& url) override
    {
        openedUrls.push_back(url);
        return desktopOpensUrls;
    }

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
