#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class LoopbackServer;

// The record of a test's runs, to keep as a text file and compare: the transcript of a
// RecordingRunContext and the requests the loopback servers received, written so that the same
// runs give the same text on any machine, from any test program and under any load.
//
// What varies from one try to the next is written under a fixed name: each server's address as
// <name>, the temporary folder as <folder>, the test program's name where a request says it,
// libcurl's version and the encodings it decodes, and the milliseconds libcurl counts in its messages. The requests of each run are split into the
// results pages, in the order asked, and every other request (the pictures), as a sorted multiset,
// since the pictures go out side by side in an order that depends on timing. Each request is
// written whole, its header lines in the order sent.
class RunRecord final {
public:
    // A server whose requests are recorded, its address written as <name>.
    void addServer(const LoopbackServer& server, const QString& name);
    // Every occurrence of `text` is written as <name>.
    void name(const QString& text, const QString& name);
    // Every occurrence of `text` is written as `as`.
    void replace(const QString& text, const QString& as);
    // Requests whose target starts with one of these are results pages.
    void setPagePaths(QByteArrayList paths) { pagePaths_ = std::move(paths); }

    // A run starts: the requests from here on are written under it.
    void beginRun();

    // The whole record: the transcript, then each run's requests.
    QString text(const QStringList& transcript) const;
    // Normalised as the record writes it.
    QString normalised(QString text) const;

    // Compares `text` with the record kept at `path`; when `write` is set, keeps `text` there
    // instead. Empty when they agree or it was written, else what differs, for the failure message.
    static QString compareWithFile(const QString& text, const QString& path, bool write);
    // A test's name as a file name: "Table/Suite.Name/row" gives "Table.Suite/Name.row.txt" under `folder`.
    static QString fileFor(const QString& folder, const QString& suite, const QString& test);

private:
    struct Server {
        const LoopbackServer* server;
        QString name;
        std::vector<std::size_t> runStarts;   // the number of requests it had when each run began
    };

    QString requestText(const Server& server, const QByteArray& raw) const;

    std::vector<Server> servers_;
    std::vector<std::pair<QString, QString>> names_;   // text, name; longer texts first
    QByteArrayList pagePaths_;
    int runs_ = 0;
};
