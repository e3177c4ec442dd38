// The harvest's scan of a 2 MB results page whose 5,000 links are all listed already, against
// nine plain substring passes over the same text.
#include "BenchSupport.h"
#include "ScriptedDialogs.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QApplication>
#include <QPushButton>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

const std::array<QString, 9> kExtensions = {
    QStringLiteral(".jpg"), QStringLiteral(".Jpg"), QStringLiteral(".JPG"),
    QStringLiteral(".gif"), QStringLiteral(".Gif"), QStringLiteral(".GIF"),
    QStringLiteral(".png"), QStringLiteral(".Png"), QStringLiteral(".PNG"),
};

constexpr int kLinks = 5000;
constexpr int kListLines = 20000;
constexpr qsizetype kPageChars = 2 * 1024 * 1024;

QString linkNumber(int i)
{
    return QStringLiteral("http://images%1.example.net/gallery/%2/picture-%3")
        .arg(i % 17).arg(i / 10).arg(i) + kExtensions[static_cast<std::size_t>(i % 9)];
}

// A results page: each link inside markup, with filler text that holds no extension.
QString resultsPage()
{
    const qsizetype perLink = kPageChars / kLinks;
    QString page = QStringLiteral("<html><head><title>results</title></head><body>\n");
    for (int i = 0; i < kLinks; ++i) {
        QString item = QStringLiteral("<div class=\"result\"><a href=\"%1\" title=\"picture %2\">")
                           .arg(linkNumber(i)).arg(i);
        while (item.size() < perLink - 16)
            item += QStringLiteral("lorem ipsum dolor sit amet ");
        item.truncate(perLink - 16);
        page += item + QStringLiteral("</a></div>\n");
    }
    return page + QStringLiteral("</body></html>\n");
}

// What any scan must do at least: find every occurrence of each extension once.
qsizetype plainPasses(const QString& text)
{
    qsizetype hits = 0;
    for (const QString& extension : kExtensions) {
        for (qsizetype at = text.indexOf(extension); at >= 0; at = text.indexOf(extension, at + 1))
            ++hits;
    }
    return hits;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QString page = resultsPage();
    ScriptedDialogs dialogs;
    TForm1 form(QStringLiteral("127.0.0.1:9"));
    form.setDialogs(dialogs);
    form.show();
    for (int i = 0; i < kLinks; ++i)
        form.runContext().appendListLine(linkNumber(i));
    for (int i = kLinks; i < kListLines; ++i)
        form.runContext().appendListLine(QStringLiteral("http://elsewhere.example.org/older/%1.jpg").arg(i));
    form.runContext().setStopEnabled(true);   // as during a run: the scan is part of one
    QCoreApplication::processEvents();

    std::vector<double> scans;
    std::vector<double> plains;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    for (int round = 0; round < rounds; ++round) {
        qsizetype hits = 0;
        int found = -1;
        plains.push_back(Bench::millisecondsOf([&] { hits = plainPasses(page); }));
        scans.push_back(Bench::millisecondsOf([&] { found = form.FindImageURL(page); }));
        if (hits != kLinks || found != 0) {
            std::fprintf(stderr, "page of %lld characters: %lld hits, %d new links\n",
                         static_cast<long long>(page.size()), static_cast<long long>(hits), found);
            return 1;
        }
    }
    Bench::report("scan", Bench::median(scans), Bench::median(plains), "ms", "ratio<=3");
    return 0;
}
