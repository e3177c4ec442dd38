#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Snapcomber"));
    window.setFixedSize(669, 610);
    window.show();
    return app.exec();
}
