#pragma once

#include "ImageFormat.h"
#include "PictureWishes.h"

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

// What a licence allows, read from its short name as Commons and Openverse write it ("CC BY-NC-SA 4.0",
// "cc-by-sa-3.0", "by-nd", "CC0", "pdm", "Public domain") or, when the name says nothing we know, from
// its address at creativecommons.org. Any other licence (GFDL, a government's own) is not open.
LicenceTerms TermsOfLicence(QStringView name, QStringView url);

// How the program names itself to services and image hosts that ask clients to say who they are:
// "Snapcomber/<version> (<web page>) libcurl/<version>".
QByteArray ProgramAgent();

// Whether a request to this host must say ProgramAgent() whichever service found the picture:
// wikimedia.org and its subdomains, in any case and with or without the root's final dot.
// Wikimedia turns away clients that do not say who they are, browsers' agents included.
bool HostWantsProgramAgent(QStringView host);
