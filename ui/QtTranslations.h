#pragma once

#include <QString>

class QCoreApplication;

// The folder the system keeps Qt's own translations in.
QString QtTranslationsFolder();

// Puts Qt's own texts (dialog buttons and labels, message box buttons, edit menus) into Russian,
// whatever the user's locale, from "qtbase_ru" in `folder`. Returns false, changing nothing and
// saying nothing, when the folder holds no such translation: Qt's texts then stay English.
// The folder kinds in the file dialogs come in Russian with it.
bool InstallQtTranslations(QCoreApplication& application, const QString& folder = QtTranslationsFolder());
