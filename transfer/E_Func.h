#pragma once

#include "Ticks.h"
#include "TransferContext.h"

#include <QString>

#include <cstdint>
#include <functional>

// One image's size probe and timed download for a caller that waits on each, through the Internet
// functions over the same image GET the run's side-by-side transfers use (ImageTransfers); and the
// file name the classic service gives a link.

// The size of the resource behind the link in whole KB; 0 when it cannot be told.
// Throws ConversionError when the host's Content-Length is not a whole number.
std::int64_t GetUrlSize(TransferContext& context, const QString& link);

// Downloads the link into the file; true when it was written completely. On failure no file is
// left behind. Throws InOutError when the local file cannot be created or written.
bool DownloadToFile(TransferContext& context, const QString& link, const QString& fileName);

// The text after the link's last "/".
QString FileNameFromURL(const QString& link);
