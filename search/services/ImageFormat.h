#pragma once

#include <QByteArray>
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
