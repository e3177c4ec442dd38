// The start-up baseline: a minimal Qt Widgets program showing an empty window of the main window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(669, 610);
    window.show();
    return application.exec();
}
