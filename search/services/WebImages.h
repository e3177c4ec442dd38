#pragma once

#include "ImageFormat.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Rules for the images of every service but the classic one, which tell us what an image is.

// The format named by the ending of the link's path; its query and fragment are ignored.
std::optional<ImageFormat> FormatOfLink(const QString& link);

// The file name for an image: the last segment of the link's path, percent-decoded, without query
// or fragment, with nothing in it that could lead out of the folder and the format's ending added
// when it has none of the four image endings.
QString WebFileName(const QString& link, ImageFormat format);

// How the program names itself to services and image hosts that ask clients to say who they are:
// "Snapcomber/<version> (<web page>) libcurl/<version>".
QByteArray ProgramAgent();
