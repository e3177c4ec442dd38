#pragma once

#include <QString>

class QApplication;

// Applies a visual style kept in the program's resources: Qt's Fusion style in the colours of
// ":/styles/<name>.colors" (palette roles, plus the group frames, group captions and the light
// ground of a list whose text is dark). Returns false, changing nothing, when the program holds
// no style of that name.
bool ApplyVisualStyle(QApplication& application, const QString& name);
