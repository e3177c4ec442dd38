/*
 * Gives GoogleTest readable text for found images, so a failed comparison shows the link and
 * whatever else is known. The image overload calls the format one, which therefore has to be
 * declared first.
 */
#pragma once

#include "SearchService.h"

#include <ostream>

inline void PrintTo(ImageFormat format, std::ostream* out)
{
    *out << (format == ImageFormat::Jpg ? "Jpg" : format == ImageFormat::Gif ? "Gif" : "Png");
}

inline void PrintTo(const FoundImage& image, std::ostream* out)
{
    *out << '{' << image.link.toStdString() << ", ";
    /* An empty format is shown as "host says", because the type then depends on the host's answer;
       other details that are absent are left out. */
    if (image.format)
        PrintTo(*image.format, out);
    else
        *out << "host says";
    if (image.bytes)
        *out << ", " << *image.bytes << " bytes";
    if (image.pixels)
        *out << ", " << image.pixels->width() << "x" << image.pixels->height() << " px";
    if (image.credits)
        *out << ", \"" << image.credits->title.toStdString() << "\" by \"" << image.credits->author.toStdString()
             << "\", " << image.credits->licence.toStdString() << " <" << image.credits->licenceUrl.toStdString()
             << ">, from " << image.credits->sourcePage.toStdString();
    if (image.licence)
        *out << ", licence: " << (image.licence->open ? "open" : "not open")
             << (image.licence->commercial ? ", commercial use" : "") << (image.licence->changes ? ", changes" : "");
    *out << '}';
}
