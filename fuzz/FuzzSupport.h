#pragma once

#include "ScriptedDialogs.h"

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

} // namespace fuzz
