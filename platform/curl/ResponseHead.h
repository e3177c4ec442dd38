#pragma once

#include <QByteArray>
#include <QList>

// The status line and header lines of one response, taken line by line as libcurl's header
// callback hands them over. Interim answers (1xx) are dropped when the final response begins.
class ResponseHead final {
public:
    // Takes one line, with or without its line end. True when it was the blank line that ended the
    // headers of a final response; lines after that (a chunked body's trailers) are not taken.
    bool take(QByteArray line);
    void clear();

    bool complete() const { return complete_; }
    long status() const { return status_; }
    const QByteArray& statusLine() const { return statusLine_; }
    // Header lines as received, without line ends.
    const QList<QByteArray>& lines() const { return lines_; }
    // Header lines with folded continuation lines joined to the line they continue.
    QList<QByteArray> foldedLines() const;
    // Status line and header lines, each ended by CR LF, and the blank line that ends them.
    QByteArray raw() const;

    // Every value of the header, in order; names compared without regard to case.
    QList<QByteArray> values(const QByteArray& name) const;
    // The first value of the header; nullopt-like: `found` tells whether there was one.
    QByteArray first(const QByteArray& name, bool* found = nullptr) const;

private:
    QByteArray statusLine_;
    QList<QByteArray> lines_;
    long status_ = 0;
    bool complete_ = false;
};
