#include "Dialogs.h"
#include "QtTranslations.h"
#include "Unit1.h"
#include "VisualStyle.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Ties the window to its menu entry, so desktops show the entry's name and icon for it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.snapcomber.Snapcomber"));
    // Where the desktop takes no icon from the menu entry, the window and its boxes show this one.
    QApplication::setWindowIcon(TForm1::WindowIcon());
    // Every widget starts in the form's font, so no other face is ever loaded.
    QApplication::setFont(TForm1::FormFont());
    // Qt's own dialogs and menus speak the window's language; without the file they stay English.
    InstallQtTranslations(application);

    const QString styleName = QStringLiteral("Carbon");
    if (!ApplyVisualStyle(application, styleName)) {
        QtDialogs().showMessage(nullptr, TForm1::ApplicationTitle(),
                                QStringLiteral("Style '%1' not found").arg(styleName));
    }

    TForm1 form;
    form.show();
    return application.exec();
}
