#pragma once

#include <QString>

// The target folder the window starts with, ending in "/": the program's own folder where it can
// be written, else the user's pictures folder, made when missing (an installed program's folder
// is the system's).
QString StartFolder(const QString& ownFolder);
