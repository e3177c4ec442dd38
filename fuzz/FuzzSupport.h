#pragma once

#include "Dialogs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// One QApplication on the offscreen platform for the whole fuzzing process.
void StartApplication();

// Reports a broken property with the input's text and stops the process, so libFuzzer keeps the input.
[[noreturn]] void Fail(const char* property, const QString& detail = QString());

QString Utf8Text(const std::uint8_t* data, std::size_t size);

// The response with every Location header (and its folded continuation lines) replaced by a
// relative one, so that followed redirects can only lead back to the loopback server.
QByteArray LoopbackOnly(const QByteArray& response);

// Boxes and pickers that answer at once and remember what the window said.
class SilentDialogs final : public Dialogs {
public:
    void showMessage(QWidget*, const QString&, const QString& text) override { messages.append(text); }
    void showError(QWidget*, const QString&, const QString& text) override { errors.append(text); }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&) override { return {}; }
    void openUrl(const QUrl&) override {}

    QStringList messages;
    QStringList errors;
};

} // namespace fuzz
