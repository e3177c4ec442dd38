#pragma once

#include "Dialogs.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// Boxes and pickers that answer at once (pickers as cancelled) and keep the texts shown.
class RecordingDialogs final : public Dialogs {
public:
    void showMessage(QWidget*, const QString&, const QString& text) override { messages.append(text); }
    void showError(QWidget*, const QString&, const QString& text) override { errors.append(text); }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&) override { return {}; }
    void openUrl(const QUrl&) override {}

    QStringList messages;
    QStringList errors;
};
