/*
 * Turns transcript lines and the requests held by loopback servers into one stable text, and
 * stores that text or checks it against a file. Servers and replacement texts are registered
 * first; beginRun() then notes how many requests each server already holds, and text() uses those
 * counts to cut each server's request list into runs. Requests are escaped to printable ASCII and
 * then go through the same replacements as the transcript lines. Servers are held by pointer and
 * read again at each text() call, so they must still exist then.
 */
#include "RunRecord.h"

#include "LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <curl/curl.h>

#include <algorithm>

namespace {

// The encodings the linked libcurl decodes, as it offers them in Accept-Encoding.
QString decodedEncodings()
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    QStringList names;
    // The order deflate, gzip, br, zstd has to match the header libcurl sends, since normalised()
    // looks for the joined list as one piece.
    if (info->features & CURL_VERSION_LIBZ)
        names << QStringLiteral("deflate") << QStringLiteral("gzip");
    if (info->features & CURL_VERSION_BROTLI)
        names << QStringLiteral("br");
    if (info->features & CURL_VERSION_ZSTD)
        names << QStringLiteral("zstd");
    return names.join(QStringLiteral(", "));
}

// Bytes as readable text: printable ASCII as it is, anything else as \xNN.
QString readable(const QByteArray& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // A backslash is doubled so that it cannot be taken for an escape: the byte 0x0a gives
        // \x0a, while those four characters sent literally give \\x0a.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            text += QLatin1Char(c);
        else if (byte == '\\')
            text += QStringLiteral("\\\\");
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

} // namespace

void RunRecord::addServer(const LoopbackServer& server, const QString& name)
{
    servers_.push_back({&server, name, {}});
    // Keeps runStarts at one entry per run. For a server added after two runs have begun, run 1
    // gets the empty range 0 to 0 and run 2 starts at its first request.
    for (int i = 0; i < runs_; ++i)
        servers_.back().runStarts.push_back(0);
    this->name(server.hostAndPort(), name);
}

void RunRecord::name(const QString& text, const QString& name)
{
    replace(text, u'<' + name + u'>');
}

void RunRecord::replace(const QString& text, const QString& as)
{
    // QString::replace with an empty search text would insert the name around each character.
    if (text.isEmpty())
        return;
    names_.emplace_back(text, as);
    std::stable_sort(names_.begin(), names_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void RunRecord::beginRun()
{
    ++runs_;
    // The count splits requests by arrival, so one still on its way when the next run begins is
    // written under the later run.
    for (Server& server : servers_)
        server.runStarts.push_back(static_cast<std::size_t>(server.server->requestCount()));
}

QString RunRecord::normalised(QString text) const
{
    for (const auto& [from, to] : names_)
        text.replace(from, to);
    static const QRegularExpression curlVersion(QStringLiteral("libcurl/[0-9][0-9.]*"));
    static const QRegularExpression curlMilliseconds(QStringLiteral("after [0-9]+ ms"));
    text.replace(curlVersion, QStringLiteral("libcurl/<version>"));
    text.replace(curlMilliseconds, QStringLiteral("after <n> ms"));
    static const QString encodings = decodedEncodings();
    // With no encodings the search text would be the bare header name, which would match in front
    // of any value.
    if (!encodings.isEmpty())
        text.replace(QStringLiteral("Accept-Encoding: ") + encodings, QStringLiteral("Accept-Encoding: <encodings>"));
    return text;
}

QString RunRecord::requestText(const Server& server, const QByteArray& raw) const
{
    // One line of the record for each line of the request, the blank line that ends it left out.
    QByteArray head = raw;
    if (head.endsWith("\r\n\r\n"))
        head.chop(4);
    QStringList lines;
    for (const QByteArray& line : head.split('\n')) {
        QByteArray bare = line;
        // A line ended by CR LF reads as a line; a bare LF or CR shows as \x0a or \x0d.
        if (bare.endsWith('\r'))
            bare.chop(1);
        lines << readable(bare);
    }
    if (lines.size() > 1 && !raw.contains("\r\n"))
        lines.front() += QStringLiteral(" (lines ended by LF alone)");
    // Escaping has already happened, so a registered text holding a backslash or a non-ASCII
    // character finds no match in a request.
    return normalised(u'<' + server.name + QStringLiteral("> ") + lines.join(QStringLiteral("\n      ")));
}

QString RunRecord::text(const QStringList& transcript) const
{
    QStringList out;
    out << QStringLiteral("transcript:");
    for (const QString& line : transcript)
        out << QStringLiteral("  ") + normalised(line);
    for (int run = 0; run < runs_; ++run) {
        QStringList pages;
        QStringList others;
        for (const Server& server : servers_) {
            const std::vector<LoopbackServer::Request> requests = server.server->requests();
            const std::size_t from = server.runStarts[static_cast<std::size_t>(run)];
            // A run ends where the next one starts; the last run takes all that has arrived by
            // now.
            const std::size_t to = run + 1 < runs_ ? server.runStarts[static_cast<std::size_t>(run) + 1] : requests.size();
            for (std::size_t i = from; i < to && i < requests.size(); ++i) {
                const bool page = std::any_of(pagePaths_.begin(), pagePaths_.end(), [&](const QByteArray& path) {
                    return requests[i].target.startsWith(path);
                });
                (page ? pages : others) << requestText(server, requests[i].raw);
            }
        }
        // Sorted after normalising, so that port numbers have no say in the order. Each entry is a
        // whole request, and duplicates stay.
        others.sort();
        out << QStringLiteral("run %1 results pages:").arg(run + 1);
        for (const QString& request : pages)
            out << QStringLiteral("  ") + request;
        out << QStringLiteral("run %1 other requests, sorted:").arg(run + 1);
        for (const QString& request : others)
            out << QStringLiteral("  ") + request;
    }
    return out.join(u'\n') + u'\n';
}

QString RunRecord::fileFor(const QString& folder, const QString& suite, const QString& test)
{
    QString suiteName = suite;
    QString testName = test;
    return folder + u'/' + suiteName.replace(u'/', u'.') + u'/' + testName.replace(u'/', u'.') + QStringLiteral(".txt");
}

QString RunRecord::compareWithFile(const QString& text, const QString& path, bool write)
{
    const QByteArray bytes = text.toUtf8();
    if (write) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile replaces the target only on commit(), so a failed write leaves the earlier
        // record intact.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return QStringLiteral("Cannot write the record %1: %2").arg(path, file.errorString());
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("No record at %1 (write the records with SNAPCOMBER_WRITE_RECORDS=1). This run's:\n%2")
            .arg(path, text);
    const QString kept = QString::fromUtf8(file.readAll());
    if (kept == text)
        return {};
    // The first line that differs, then both texts whole.
    const QStringList a = kept.split(u'\n');
    const QStringList b = text.split(u'\n');
    // Stops at the first unequal line or at the end of the shorter text, where the message shows
    // "(end)" for the side that ran out.
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    // Both texts go in through one arg() call, so a %1 inside a record is not taken for a
    // placeholder.
    return QStringLiteral("The run differs from the record %1 at line %2:\n  kept: %3\n  now:  %4\n--- kept\n%5--- now\n%6")
        .arg(path)
        .arg(at + 1)
        .arg(at < a.size() ? a[at] : QStringLiteral("(end)"), at < b.size() ? b[at] : QStringLiteral("(end)"), kept, text);
}
