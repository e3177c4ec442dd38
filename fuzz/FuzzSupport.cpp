/*
 * Shared helpers for fuzz targets: a single offscreen Qt application, a failure report that ends
 * in abort, UTF-8 decoding, and a filter that rewrites raw HTTP responses line by line before a
 * loopback server sends them.
 */
#include "FuzzSupport.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void StartApplication()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for its whole life, so both must
    // outlive this call.
    static int argc = 1;
    static char name[] = "snapcomber-fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

void Fail(const char* property, const QString& detail)
{
    std::fprintf(stderr, "\nBROKEN: %s\n%s\n", property, detail.toUtf8().constData());
    std::abort();
}

QString Utf8Text(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QByteArray LoopbackOnly(const QByteArray& response)
{
    // libcurl splits header lines at LF; a line whose name mentions "location" is replaced,
    // and so are the continuation lines that would be folded into it.
    QByteArray out;
    out.reserve(response.size());
    bool inLocation = false;
    qsizetype at = 0;
    while (at < response.size()) {
        qsizetype end = response.indexOf('\n', at);
        end = end < 0 ? response.size() : end + 1;
        const QByteArray line = response.mid(at, end - at);
        at = end;
        const bool continuation = line.startsWith(' ') || line.startsWith('\t');
        if (inLocation && continuation)
            continue;
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = colon < 0 ? line : line.left(colon);
        // A substring match: "X-Location-Id: 5" is replaced as well. Body lines pass through the
        // same loop, so one with "location" before its first colon changes too.
        inLocation = name.toLower().contains("location");
        out += inLocation ? QByteArray("Location: /again\r\n") : line;
    }
    return out;
}

} // namespace fuzz
