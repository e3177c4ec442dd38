#pragma once

#include "SearchService.h"

#include <QString>

// The credits of downloaded pictures, kept beside them in "sources.tsv": one tab-separated line
// per picture (file name, link, title, author, licence, licence address, source page) under a
// header line written with the first.
inline const QString kSourcesFileName = QStringLiteral("sources.tsv");

// Appends the picture's line to the sources file in `folder` (which ends with "/"). Tabs and line
// breaks inside a field become spaces. A file that cannot be written is left as it was.
void AppendSourceLine(const QString& folder, const QString& fileName, const QString& link,
                      const ImageCredits& credits);
