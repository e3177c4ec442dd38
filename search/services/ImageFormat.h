#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The three picture formats a run can take, each governed by its own check box.
enum class ImageFormat { Jpg, Gif, Png };

// The format a path's ending names: ".jpg", ".jpeg", ".gif" or ".png" in any case.
std::optional<ImageFormat> FormatFromEnding(QStringView path);

// The format a Content-Type names: image/jpeg, image/gif or image/png (parameters and case ignored).
std::optional<ImageFormat> FormatFromContentType(const QByteArray& contentType);

// The ending a file of that format is given when its name has none: ".jpg", ".gif", ".png".
QString EndingOf(ImageFormat format);

// What a body's first bytes show it to be, whatever its link or Content-Type claim.
enum class BodyKind { Jpeg, Gif, Png, WebP, Avif, Html, Unknown };

// How many first bytes of a body tell its kind; any after them are not looked at.
inline constexpr qsizetype kSniffedBytes = 1024;

// The kind of a body from its first bytes; give it kSniffedBytes where the body has them. An HTML
// page may start with a UTF-8 byte order mark and blanks before its first tag.
BodyKind KindOfBody(QByteArrayView firstBytes);

// The run's format of a kind: JPEG, GIF and PNG are; the others are none.
std::optional<ImageFormat> FormatOfKind(BodyKind kind);

// How a message names a kind: "JPEG", "GIF", "PNG", "WebP", "AVIF", "HTML"; empty for Unknown.
QString NameOfKind(BodyKind kind);

// The Accept of an image request for the wanted formats: image/jpeg, image/png and image/gif in
// that order whatever the list's, each after the first a tenth lower, then anything else at half,
// e.g. "image/jpeg,image/png;q=0.9,*/*;q=0.5". Formats a run never keeps are never named.
QByteArray ImageAccept(const QList<ImageFormat>& wanted);
