// The start-up baseline: an empty window of the main window's size in a program that links the
// same libraries as ours (Qt Widgets, Qt Network, libcurl), so the figures measure our own code.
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
