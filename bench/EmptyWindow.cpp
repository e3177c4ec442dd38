// The start-up baseline: an empty window of the main window's size in a program that links the
// same libraries as ours (Qt Widgets, Qt Network, libcurl), so the figures measure our own code.
#include <QApplication>
#include <QNetworkCookieJar>
#include <QWidget>

#include <curl/curl.h>

namespace {

// Referenced so that the linker keeps each library as a dependency, as the program's code does;
// never called, like the program before its first search.
[[maybe_unused]] volatile auto keepCurl = &curl_easy_init;
[[maybe_unused]] const QMetaObject* volatile keepNetwork = &QNetworkCookieJar::staticMetaObject;

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(669, 610);
    window.show();
    return application.exec();
}
