#pragma once

#include <QByteArray>
#include <QString>

// The charset parameter of a Content-Type value, without quotes; empty when there is none.
QByteArray CharsetOf(const QByteArray& contentType);

// Decodes a response body by the charset of its Content-Type. Without a charset, or with one
// that is not recognised, each byte becomes the character of the same code (ISO-8859-1).
QString DecodeBody(const QByteArray& contentType, const QByteArray& body);
