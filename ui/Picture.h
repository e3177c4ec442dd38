#pragma once

#include <QString>

class QLabel;

// Loads a picture file into the box, scaled to fit it with its proportions kept. The decoder is
// chosen by the file name's extension, not by the content; throws a Failure when the extension
// has none or the file cannot be decoded, and leaves the box as it was.
void LoadPicture(QLabel& box, const QString& path);
