/*
 * Builds up a response head one line at a time and answers questions about it. A status line
 * starts the collection afresh, other lines are stored as received, and a blank line completes the
 * head unless the status is 1xx. The lookups store nothing: first() goes through values(), which
 * has foldedLines() join the lines anew on each call. A completed object takes nothing more until
 * clear() is called.
 */
#include "ResponseHead.h"

bool ResponseHead::take(QByteArray line)
{
    // Trailers of a chunked body come after the headers are complete; they change nothing.
    if (complete_)
        return false;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        clear();
        statusLine_ = line;
        const QList<QByteArray> parts = line.split(' ');
        // "HTTP/1.1 404 Not Found" gives 404 from the second piece; a missing or non-numeric piece
        // gives 0.
        status_ = parts.size() >= 2 ? parts[1].toLong() : 0;
        return false;
    }
    if (line.isEmpty()) {
        // An interim answer is followed by the final response's own status line.
        if (status_ >= 100 && status_ < 200) {
            clear();
            return false;
        }
        complete_ = true;
        return true;
    }
    lines_.append(line);
    return false;
}

void ResponseHead::clear()
{
    statusLine_.clear();
    lines_.clear();
    status_ = 0;
    complete_ = false;
}

QList<QByteArray> ResponseHead::foldedLines() const
{
    QList<QByteArray> folded;
    for (const QByteArray& line : lines_) {
        // A continuation with no line before it has nothing to join and stays an entry of its own.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !folded.isEmpty())
            folded.last() += ' ' + line.trimmed();
        else
            folded.append(line);
    }
    return folded;
}

QByteArray ResponseHead::raw() const
{
    QByteArray text = statusLine_ + "\r\n";
    for (const QByteArray& line : lines_)
        text += line + "\r\n";
    return text + "\r\n";
}

QList<QByteArray> ResponseHead::values(const QByteArray& name) const
{
    QList<QByteArray> found;
    for (const QByteArray& line : foldedLines()) {
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or with nothing before it, has no name and is skipped.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            found.append(line.mid(colon + 1).trimmed());
    }
    return found;
}

QByteArray ResponseHead::first(const QByteArray& name, bool* found) const
{
    const QList<QByteArray> all = values(name);
    if (found)
        *found = !all.isEmpty();
    return all.isEmpty() ? QByteArray() : all.first();
}
