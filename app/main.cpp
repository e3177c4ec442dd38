#include "Dialogs.h"
#include "Unit1.h"
#include "VisualStyle.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);

    const QString styleName = QStringLiteral("Carbon");
    if (!ApplyVisualStyle(application, styleName)) {
        QtDialogs().showMessage(nullptr, TForm1::ApplicationTitle(),
                                QStringLiteral("Style '%1' not found").arg(styleName));
    }

    TForm1 form;
    form.show();
    return application.exec();
}
