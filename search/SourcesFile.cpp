/*
 * Appends a picture's credits as one tab-separated row, cleaning each value so that it cannot
 * break the columns.
 */
#include "SourcesFile.h"

#include <QFile>
#include <QStringList>

namespace {

QString field(QString text)
{
    for (QChar& c : text) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    // Trimming comes last, so a trailing break vanishes: "a\tb\n" gives "a b".
    return text.trimmed();
}

} // namespace

void AppendSourceLine(const QString& folder, const QString& fileName, const QString& link,
                      const ImageCredits& credits)
{
    QFile file(folder + kSourcesFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Taken before writing, as it is also the length a failed write is cut back to.
    const qint64 before = file.size();
    QByteArray bytes;
    if (before == 0)
        bytes += "file\tlink\ttitle\tauthor\tlicence\tlicence_url\tsource_page\n";
    const QStringList fields{field(fileName),       field(link),    field(credits.title),
                             field(credits.author), field(credits.licence), field(credits.licenceUrl),
                             field(credits.sourcePage)};
    // Header and first row share one write; once that is rolled back to zero bytes, the next call
    // adds the header again.
    bytes += fields.join(u'\t').toUtf8() + '\n';
    // A line cut short by a full disk is taken back, so that the file holds whole lines only.
    if (file.write(bytes) != bytes.size() || !file.flush())
        file.resize(before);
}
