// The record the run tables keep: the recorder's transcript and state, what it passes on, the acts
// a test sets, and the requests written so that the same runs give the same text.
#include "LoopbackServer.h"
#include "RecordingRunContext.h"
#include "RunRecord.h"
#include "TempFolder.h"

#include "Failures.h"

#include <QFile>

#include <curl/curl.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A GET of `url` with the given header lines, as a client of the run would send it.
void get(const QString& url, const std::vector<const char*>& headers = {})
{
    CURL* curl = curl_easy_init();
    // A fatal assertion leaves only this helper; the calling test goes on with its next line.
    ASSERT_NE(curl, nullptr);
    curl_slist* lines = nullptr;
    for (const char* header : headers)
        lines = curl_slist_append(lines, header);
    const QByteArray address = url.toLatin1();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // libcurl keeps the pointer and does not copy the list, so it may be freed only after the
    // transfer. A null list adds no headers.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
    // The body is dropped, where libcurl would otherwise write it to standard output. Returning
    // the full size matters, as any smaller count makes the transfer fail. The plus sign turns the
    // lambda into the plain function pointer that a variadic call needs.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    // Blocks until the answer is complete, so successive calls reach the servers in the order
    // written. A non-fatal check lets the cleanup below run after a failure.
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url.toStdString();
    curl_slist_free_all(lines);
    curl_easy_cleanup(curl);
}

TEST(RunRecord, PagesInOrderOtherRequestsSortedAndEachRunApart)
{
    // Declared before the record, which keeps pointers to both servers, so they are destroyed
    // after it.
    LoopbackServer site;
    LoopbackServer images;
    site.route("/search", LoopbackServer::ok("<html></html>"));
    images.route("/img/a.jpg", LoopbackServer::ok("a"));
    images.route("/img/b.jpg", LoopbackServer::ok("b"));
    RunRecord record;
    record.addServer(site, QStringLiteral("site"));
    record.addServer(images, QStringLiteral("images"));
    // The prefix includes the question mark, so a target of plain /search would count among the
    // other requests.
    record.setPagePaths({"/search?"});

    // Both kinds are asked for in descending order: start=20 before start=0 must stay that way in
    // the record, while b.jpg before a.jpg must come out sorted. The X-Order headers show that
    // each request keeps its own header lines when it moves.
    record.beginRun();
    get(site.url(QStringLiteral("/search?start=20")));
    get(images.url(QStringLiteral("/img/b.jpg")), {"X-Order: second"});
    get(site.url(QStringLiteral("/search?start=0")));
    get(images.url(QStringLiteral("/img/a.jpg")), {"X-Order: first"});
    // The same picture is asked for again, and must appear under run 2 without being added to run
    // 1. No page is asked for, which shows that the heading is written even with nothing beneath
    // it.
    record.beginRun();
    get(images.url(QStringLiteral("/img/a.jpg")));

    // Requests are single entries with line breaks inside; splitting the whole text gives one
    // element for each written line. The final line break yields the empty string that closes the
    // expected list.
    const QStringList text = record.text({QStringLiteral("status: at http://") + images.hostAndPort()}).split(u'\n');
    const QStringList expected{
        QStringLiteral("transcript:"),
        QStringLiteral("  status: at http://<images>"),
        QStringLiteral("run 1 results pages:"),
        QStringLiteral("  <site> GET /search?start=20 HTTP/1.1"),
        QStringLiteral("      Host: <site>"),
        QStringLiteral("      Accept: */*"),
        QStringLiteral("  <site> GET /search?start=0 HTTP/1.1"),
        QStringLiteral("      Host: <site>"),
        QStringLiteral("      Accept: */*"),
        QStringLiteral("run 1 other requests, sorted:"),
        QStringLiteral("  <images> GET /img/a.jpg HTTP/1.1"),
        QStringLiteral("      Host: <images>"),
        QStringLiteral("      Accept: */*"),
        QStringLiteral("      X-Order: first"),
        QStringLiteral("  <images> GET /img/b.jpg HTTP/1.1"),
        QStringLiteral("      Host: <images>"),
        QStringLiteral("      Accept: */*"),
        QStringLiteral("      X-Order: second"),
        QStringLiteral("run 2 results pages:"),
        QStringLiteral("run 2 other requests, sorted:"),
        QStringLiteral("  <images> GET /img/a.jpg HTTP/1.1"),
        QStringLiteral("      Host: <images>"),
        QStringLiteral("      Accept: */*"),
        QString(),
    };
    EXPECT_EQ(text, expected) << text.join(u'\n').toStdString();
}

TEST(RunRecord, NamesTheLongerTextFirstAndWhatLibcurlTimes)
{
    RunRecord record;
    // The shorter text is registered first on purpose. Replaced in that order, the path would
    // become <short>/folder/1-a.jpg, and the longer text would no longer be found.
    record.name(QStringLiteral("/tmp/x"), QStringLiteral("short"));
    record.name(QStringLiteral("/tmp/x/folder"), QStringLiteral("folder"));
    EXPECT_EQ(record.normalised(QStringLiteral("/tmp/x/folder/1-a.jpg and /tmp/x/b")),
              QStringLiteral("<folder>/1-a.jpg and <short>/b"));
    // Only the digits between "after" and "ms" and the version behind "libcurl/" change; the words
    // around them stay.
    EXPECT_EQ(record.normalised(QStringLiteral("Failed to connect after 12 ms; agent libcurl/7.88.1 here")),
              QStringLiteral("Failed to connect after <n> ms; agent libcurl/<version> here"));
}

TEST(RunRecord, ComparesWithTheFileAndWritesItAgainWhenAsked)
{
    TempFolder folder;
    const QString path = RunRecord::fileFor(folder.path(), QStringLiteral("Table/Suite"), QStringLiteral("Name/row"));
    EXPECT_EQ(path, folder.path() + QStringLiteral("/Table.Suite/Name.row.txt"));
    // Nothing has been written yet, so the comparison reports a missing record and does not create
    // one.
    EXPECT_TRUE(RunRecord::compareWithFile(QStringLiteral("a\nb\n"), path, false).contains(QStringLiteral("No record")));
    // Writing also has to create the Table.Suite folder, which does not exist in the new temporary
    // folder.
    EXPECT_TRUE(RunRecord::compareWithFile(QStringLiteral("a\nb\n"), path, true).isEmpty());
    EXPECT_EQ(TempFolder::read(path), "a\nb\n");
    EXPECT_TRUE(RunRecord::compareWithFile(QStringLiteral("a\nb\n"), path, false).isEmpty());
    const QString differs = RunRecord::compareWithFile(QStringLiteral("a\nc\n"), path, false);
    EXPECT_TRUE(differs.contains(QStringLiteral("at line 2:\n  kept: b\n  now:  c"))) << differs.toStdString();
}

// Every call, in the order the run makes it.
void runCalls(RunContext& context)
{
    context.setSettingsEnabled(false);
    context.setStopEnabled(true);
    context.setStatusText(QStringLiteral("Загружаем"));
    context.setProgressMaximum(4096);
    context.setProgressPosition(100);
    context.appendListLine(QStringLiteral("http://h/a.jpg"));
    context.attachPathToLastLine(QStringLiteral("/f/1-a.jpg"));
    context.markLastLine({LinkOutcome::Kind::Saved, QStringLiteral("Сохранено: 1-a.jpg")});
    // Only two fields are set; the zeros in the expected summary line come from the tally's
    // defaults.
    RunTally tally;
    tally.wanted = 5;
    tally.saved = 1;
    context.setSummary(tally);
    context.setCounterText(QStringLiteral("Загружено: 1"));
    // The file does not exist, so the preview throws. The call must be in the transcript all the
    // same, as the expected list ends with it.
    try {
        context.previewFile(QStringLiteral("/nowhere/1-a.png"));
    } catch (const Failure&) {
        // As the run does: a picture that cannot be shown leaves the preview as it was.
    }
}

TEST(RecordingRunContext, RecordsEachCallInTheRunsTermsAndPassesItOn)
{
    // Another recorder stands in for the window, so that its transcript can be compared too. It is
    // declared first because the recorder holds a pointer to it.
    RecordingRunContext passedOn;
    RecordingRunContext recorder(&passedOn);
    runCalls(recorder);
    // Ten lines for eleven calls: the progress position of 100 is left out.
    const QStringList expected{
        QStringLiteral("settings off"),
        QStringLiteral("stop on"),
        QStringLiteral("status: Загружаем"),
        QStringLiteral("progress max: 4096"),
        QStringLiteral("list+ http://h/a.jpg"),
        QStringLiteral("path http://h/a.jpg: /f/1-a.jpg"),
        QStringLiteral("mark http://h/a.jpg: saved Сохранено: 1-a.jpg"),
        QStringLiteral("summary: saved 1 of 5, repeats 0, too small 0, unwanted 0, failed 0, listed before 0"),
        QStringLiteral("counter: Загружено: 1"),
        QStringLiteral("preview: 1-a.png"),
    };
    EXPECT_EQ(recorder.transcript(), expected);
    EXPECT_EQ(passedOn.transcript(), expected);
    EXPECT_EQ(recorder.progressPosition(), 100) << "the last position is kept, though never written";
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(recorder.lines().size(), 1u);
    EXPECT_EQ(recorder.lines()[0].path, QStringLiteral("/f/1-a.jpg"));
    EXPECT_TRUE(recorder.listContains(QStringLiteral("http://h/a.jpg")));
    // Meaningful only after the listContains() call above, which puts the question to both
    // contexts.
    EXPECT_TRUE(recorder.disagreements().isEmpty());
    EXPECT_FALSE(recorder.settingsEnabled());
    EXPECT_TRUE(recorder.stopEnabled());
}

TEST(RecordingRunContext, AloneRefusesWhatTheWindowRefuses)
{
    // With no context to pass calls on to, the recorder itself has to raise the failures. The
    // first two calls fail because the list has no last line yet.
    RecordingRunContext recorder;
    EXPECT_THROW(recorder.attachPathToLastLine(QStringLiteral("/f/1-a.jpg")), Failure);
    EXPECT_THROW(recorder.markLastLine({LinkOutcome::Kind::Failed, QStringLiteral("Нет ответа")}), Failure);
    EXPECT_THROW(recorder.setProgressMaximum(-1), Failure);
    EXPECT_THROW(recorder.previewFile(QStringLiteral("/nowhere/1-a.png")), Failure);
    // The refused -1 is followed by a valid maximum of 10, against which the position 50 is cut to
    // 10.
    recorder.setProgressMaximum(10);
    recorder.setProgressPosition(50);
    EXPECT_EQ(recorder.progressPosition(), 10) << "never beyond the maximum, as the window's bar";
}

TEST(RecordingRunContext, ActsOnceAtThePassWhereItsMomentHasCome)
{
    RecordingRunContext recorder;
    int acted = 0;
    int passes = 0;
    bool ready = false;
    recorder.onEachPass([&] { ++passes; });
    // Registered ahead of the act that makes it ready. Pass 1 finds it not ready, pass 2 sets the
    // flag, pass 3 acts, and pass 4 shows that it does not act again.
    recorder.when([&] { return ready; }, [&] { ++acted; });
    recorder.atPass(2, [&] { ready = true; });
    recorder.processEvents();
    EXPECT_EQ(acted, 0);
    recorder.processEvents();   // the second pass makes it ready; the act waits for a pass to look again
    EXPECT_EQ(acted, 0);
    recorder.processEvents();
    recorder.processEvents();
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(passes, 4);
    EXPECT_TRUE(recorder.transcript().isEmpty()) << "passes are not recorded";
}

TEST(RecordingRunContext, SaysWhereTheContextPassedOnKnowsTheListOtherwise)
{
    RecordingRunContext passedOn;
    RecordingRunContext recorder(&passedOn);
    // Added behind the recorder's back, so only the other context's list holds the link.
    passedOn.appendListLine(QStringLiteral("http://h/only-there.jpg"));
    // The recorder answers from its own list even when the other context says yes; the difference
    // is only noted, as one entry.
    EXPECT_FALSE(recorder.listContains(QStringLiteral("http://h/only-there.jpg")));
    EXPECT_EQ(recorder.disagreements().size(), 1);
}

} // namespace
