#pragma once

#include "ImageFormat.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringView>

#include <optional>

class QJsonValue;

// Rules for the images of every service but the classic one, which tell us what an image is.

// The format named by the ending of the link's path; its query and fragment are ignored.
std::optional<ImageFormat> FormatOfLink(const QString& link);

// The file name for an image: the last segment of the link's path, percent-decoded, without query
// or fragment, with nothing in it that could lead out of the folder and the format's ending added
// when it has none of the four image endings.
QString WebFileName(const QString& link, ImageFormat format);

// A picture's width and height from the two JSON values a service gives them in; none unless both
// are whole numbers of pixels.
std::optional<QSize> PixelsOf(const QJsonValue& width, const QJsonValue& height);

// How the program names itself to services and image hosts that ask clients to say who they are:
// "Snapcomber/<version> (<web page>) libcurl/<version>".
QByteArray ProgramAgent();

// Whether a request to this host must say ProgramAgent() whichever service found the picture:
// wikimedia.org and its subdomains, in any case and with or without the root's final dot.
// Wikimedia turns away clients that do not say who they are, browsers' agents included.
bool HostWantsProgramAgent(QStringView host);
