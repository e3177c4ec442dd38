#pragma once

#include <QString>

class QApplication;

// Applies a visual style kept in the program's resources (":/styles/<name>.qss" and
// ":/styles/<name>.colors") over Qt's Fusion style. Returns false, changing nothing,
// when the program holds no style of that name.
bool ApplyVisualStyle(QApplication& application, const QString& name);
