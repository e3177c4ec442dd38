/*
 * Runs searches against a loopback server and compares what happened with a stored record. SetUp
 * opens the optional window, lays the recorder over its context, builds the run on the recorder
 * and routes the search page; the order matters, as each step uses the one before. Actions such as
 * start and stop write a note to the recorder before they act, so the transcript shows what caused
 * what, and TearDown compares that transcript and the servers' requests with the file. ServiceRun
 * adds replies in the formats of the other services, whose image links lead back to the same
 * server.
 */
#include "RunHarness.h"

#include "Failures.h"
#include "RunTexts.h"
#include "ServiceCatalog.h"
#include "SourcesFile.h"
#include "TextRules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>

RunHarness::RunHarness()
{
    // As the window opens, but for the target folder, the query, the count, no sub-folder and
    // repeats allowed: image() serves the same bytes under every name.
    settings.query = QStringLiteral("cat");
    settings.wanted = QStringLiteral("100");
    settings.lowerKb = QStringLiteral("0");
    settings.upperKb = QStringLiteral("0");
    settings.targetFolder = folder.slashed();
    settings.subFolder = false;
    settings.secondsPerFile = 30;
    settings.noRepeats = false;
    // The choice keeps the service's address, so the service must outlive the settings.
    settings.choice = {&ServiceCatalog::Classic(), server.hostAndPort()};
}

// gtest runs TearDown before it destroys the fixture, so the flag is still false here only if an
// override left out the base call.
RunHarness::~RunHarness()
{
    // A test whose record was never looked at would pass whatever its runs did.
    if (!recordChecked_ && !IsSkipped())
        ADD_FAILURE() << "the record was not compared: a fixture that overrides TearDown calls RunHarness::TearDown";
}

void RunHarness::SetUp()
{
    window = OpenRunWindow(settings);
    // Without a window the recorder gets a null context. It must exist before reopen(), which
    // hands it to the run by reference.
    recorder = std::make_unique<RecordingRunContext>(window ? &window->context() : nullptr);
    recorder->setInitialStatus(RunTexts::Idle());
    reopen(TransferLimits{});
    // The server's address and the temporary folder can differ from run to run, so the record
    // writes them under fixed names.
    record.addServer(server, QStringLiteral("server"));
    record.name(folder.path(), QStringLiteral("folder"));
    // The classic downloads say the program's file name, which is the test program's here.
    record.replace(QStringLiteral("User-Agent: ") + QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                   QStringLiteral("User-Agent: <program>"));
    record.setPagePaths({"/search?", "/images/async", "/w/api.php", "/v1/images/"});
    server.route("/search", LoopbackServer::Handler([this](const LoopbackServer::Request& r) {
        const int start = startOf(r.target);
        // Looked up at each request, so a test may fill `pages` after SetUp. start=40 asks for
        // page 2; a page that is not in the map gets a body without links.
        const auto page = pages.find(start / 20);
        return page == pages.end() ? LoopbackServer::ok("<html>no more</html>") : LoopbackServer::ok(page->second);
    }));
}

void RunHarness::TearDown()
{
    // Set before any return below, so the destructor complains only when this method never ran.
    recordChecked_ = true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (window)
        window->check(*recorder, errors_);
    // Reported ahead of the failure check below, so a disagreement also keeps the record from
    // being compared or written.
    if (recorder && !recorder->disagreements().isEmpty())
        ADD_FAILURE() << "the window's list and the recorder's differ:\n"
                      << recorder->disagreements().join(u'\n').toStdString();
    // A failed test stops here, so that its transcript cannot overwrite the kept record.
    if (HasFailure() || IsSkipped())
        return;
    // The records are taken through the window; a run without it only compares.
    const bool write = window && !qEnvironmentVariableIsEmpty("SNAPCOMBER_WRITE_RECORDS");
    const QString path = RunRecord::fileFor(QStringLiteral(SNAPCOMBER_RECORDS_DIR),
                                            QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    // An empty answer means that the record agrees; otherwise the text describes the difference
    // and becomes the failure message.
    const QString differs = RunRecord::compareWithFile(record.text(recorder->transcript()), path, write);
    EXPECT_TRUE(differs.isEmpty()) << differs.toStdString();
}

void RunHarness::reopen(TransferLimits newLimits)
{
    limits = newLimits;
    // The new run is built before the assignment destroys the old one, so for a moment both refer
    // to the same recorder. The recorder is not replaced, which is why the list survives.
    run = std::make_unique<SearchRun>(*recorder, setupWith(limits));
}

RunSetup RunHarness::setupWith(TransferLimits runLimits)
{
    // The lambda holds its own share of the pointer, so the function object lives as long as the
    // setup does. It is looked up when called: a test can set it after SetUp, and an empty one is
    // skipped.
    return RunSetup{runLimits, EngineSetup{clock.source(), caFile}, [hold = listingHold] {
                        if (*hold)
                            (*hold)();
                    }};
}

void RunHarness::start()
{
    recorder->note(QStringLiteral("start"));
    record.beginRun();
    QString report;
    try {
        run->Start(settings);
    } catch (const Failure& failure) {
        report = failure.message();
    } catch (const std::exception& error) {
        report = QString::fromLocal8Bit(error.what());
    }
    // Null means that nothing was thrown. An exception with an empty text gives an empty but
    // non-null string and is still reported.
    if (report.isNull())
        return;
    // The harness keeps the text as shaped by ErrorReportText, while the window below is given the
    // raw message.
    errors_ << TextRules::ErrorReportText(report);
    recorder->note(QStringLiteral("error: ") + errors_.back());
    if (window)
        window->report(report);
}

void RunHarness::stop()
{
    recorder->note(QStringLiteral("stop"));
    run->Stop();
}

void RunHarness::stopWhen(std::function<bool()> ready)
{
    // The condition may first hold when the run is already over; then nothing is pressed and no
    // "stop" is noted.
    recorder->when(std::move(ready), [this] {
        if (run->running())
            stop();
    });
}

int RunHarness::findImageURL(const QString& pageText)
{
    recorder->note(QStringLiteral("harvest"));
    record.beginRun();
    const int newLinks = run->FindImageURL(settings, pageText);
    recorder->note(QStringLiteral("new links: %1").arg(newLinks));
    return newLinks;
}

void RunHarness::clearList()
{
    // Both lists are cleared together, or the window's check in TearDown would find them
    // different.
    recorder->clearList();
    if (window)
        window->clearList();
}

void RunHarness::listBefore(const QString& link)
{
    recorder->listBefore(link);
}

QString RunHarness::pathRecordOf(int line) const
{
    return recorder->lines().at(static_cast<std::size_t>(line)).path;
}

LinkOutcome::Kind RunHarness::kindOf(int line) const
{
    const auto& outcome = recorder->lines().at(static_cast<std::size_t>(line)).outcome;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // An unmarked line fails the test, and Saved is returned only to have something to return.
    EXPECT_TRUE(outcome.has_value()) << "line " << line << " is not marked";
    return outcome ? outcome->kind : LinkOutcome::Kind::Saved;
}

QString RunHarness::reasonOf(int line) const
{
    const auto& outcome = recorder->lines().at(static_cast<std::size_t>(line)).outcome;
    // An unmarked line and a mark without a reason both give an empty string; marked() tells them
    // apart.
    return outcome ? outcome->reason : QString();
}

bool RunHarness::marked(int line) const
{
    return recorder->lines().at(static_cast<std::size_t>(line)).outcome.has_value();
}

QString RunHarness::summary() const
{
    return recorder->summary() ? RunTexts::Summary(*recorder->summary()) : QString();
}

int RunHarness::startOf(const QByteArray& target)
{
    // A target without "start" gives 0, the same as the first page.
    return queryOf(target).queryItemValue(QStringLiteral("start")).toInt();
}

std::vector<int> RunHarness::pageStarts() const
{
    std::vector<int> starts;
    for (const auto& r : server.requests())
        if (r.target.startsWith("/search?"))
            starts.push_back(startOf(r.target));
    return starts;
}

int RunHarness::imageRequests(const QByteArray& name) const
{
    int count = 0;
    // The whole target must match, so a request with a query after the name is not counted.
    // Repeated requests each count.
    for (const auto& r : server.requests())
        count += r.target == "/img/" + name ? 1 : 0;
    return count;
}

QByteArray RunHarness::link(const QByteArray& name) const
{
    return server.url(QStringLiteral("/img/")).toLatin1() + name;
}

QByteArray RunHarness::page(const std::vector<QByteArray>& names) const
{
    QByteArray html = "<html><body>\n";
    for (const QByteArray& name : names)
        html += "<a href=\"" + link(name) + "\"><img src=\"x\"></a>\n";
    return html + "</body></html>";
}

void RunHarness::image(const QByteArray& name, int bytes, const QByteArray& type)
{
    // The type sets both the Content-Type and the opening bytes, so the two agree for the three
    // types imageBytes() knows.
    server.route("/img/" + name, LoopbackServer::ok(imageBytes(bytes, type), type));
}

void RunHarness::choose(const SearchService& service, const QString& site)
{
    settings.choice = {&service, site};
}

QByteArray imageBytes(int bytes, const QByteArray& type)
{
    QByteArray body = type == "image/png" ? QByteArray("\x89PNG\r\n\x1a\n", 8)
        : type == "image/gif"             ? QByteArray("GIF89a")
        : type == "image/jpeg"            ? QByteArray("\xff\xd8\xff\xe0", 4)
                                          : QByteArray();
    // Cut before filling, so the number of fill bytes cannot drop below zero. A JPEG of 10 bytes
    // is 4 signature bytes and 6 of "x"; one of 2 bytes is half a signature and no fill. Other
    // types are all "x".
    body = body.left(bytes);
    return body + QByteArray(bytes - body.size(), 'x');
}

QByteArray json(const QByteArray& body, const QByteArray& extraHeaders)
{
    // The extra headers are appended as they are, so each one must end with its own line break.
    return LoopbackServer::response(200, "OK", body, "Content-Type: application/json; charset=utf-8\r\n" + extraHeaders);
}

void ServiceRun::SetUp()
{
    // The base comes first; its constructor chose the classic service, and the next line replaces
    // that choice.
    RunHarness::SetUp();
    choose(ServiceCatalog::Bing());
}

void ServiceRun::choose(const SearchService& service)
{
    // Where the window's sites put each service: the classic one by its host, the others by their address.
    if (&service == &ServiceCatalog::Classic())
        RunHarness::choose(service, server.hostAndPort());
    else
        RunHarness::choose(service, webSite.isEmpty() ? server.url() : webSite);
}

QByteArray ServiceRun::commonsReply(const std::vector<CommonsFile>& files, int firstIndex, bool more) const
{
    QList<QByteArray> entries;
    int index = firstIndex;
    for (const CommonsFile& file : files) {
        QByteArray pixels;
        // Each size brings its trailing comma, so the JSON stays valid whether both, one or
        // neither is told.
        if (file.width > 0)
            pixels += R"("width":)" + QByteArray::number(file.width) + ',';
        if (file.height > 0)
            pixels += R"("height":)" + QByteArray::number(file.height) + ',';
        entries << R"({"ns":6,"title":"File:)" + file.name + R"(","index":)" + QByteArray::number(index++)
                + R"(,"imageinfo":[{"size":)" + QByteArray::number(file.bytes) + ',' + pixels + R"("url":")"
                + link(file.name) + R"(","descriptionurl":"https://commons.wikimedia.org/wiki/File:)" + file.name
                + R"(","mime":")" + file.mime + R"(","extmetadata":{"Artist":{"value":"<a href=\"//x\">Ann</a>"},)"
                + R"("LicenseShortName":{"value":")" + file.licence
                + R"("},"LicenseUrl":{"value":"https://creativecommons.org/licenses/by/4.0"}}}]})";
    }
    // The offset fits commonsPages() when firstIndex counts from 1: a first page at index 1
    // continues at 20, which selects the second reply, and a page at 21 continues at 40.
    const QByteArray next = more ? R"("continue":{"gsroffset":)" + QByteArray::number(firstIndex + 19)
            + R"(,"continue":"gsroffset||"},)" : QByteArray();
    return "{\"batchcomplete\":true," + next + R"("query":{"pages":[)" + entries.join(',') + "]}}";
}

void ServiceRun::commonsPages(std::vector<QByteArray> replies)
{
    // The replies are captured by value, since the handler runs long after this call has returned.
    // A request without an offset gets the first reply, and one past the last gets an empty
    // object.
    server.route("/w/api.php", LoopbackServer::Handler([replies](const LoopbackServer::Request& r) {
        const int offset = queryOf(r.target).queryItemValue(QStringLiteral("gsroffset")).toInt();
        const auto page = static_cast<std::size_t>(offset / 20);
        return LoopbackServer::Reply().send(page < replies.size() ? json(replies[page]) : json("{}"));
    }));
}

QByteArray ServiceRun::openverseResult(const QByteArray& name, const char* filetype, const char* filesize, int width,
                                       int height) const
{
    // filetype and filesize go into the JSON unquoted, so the caller passes complete JSON values,
    // with quotes where a string is meant. The sizes bring a leading comma here, as they follow
    // another field.
    QByteArray pixels;
    if (width > 0)
        pixels += R"(,"width":)" + QByteArray::number(width);
    if (height > 0)
        pixels += R"(,"height":)" + QByteArray::number(height);
    return R"({"title":"T )" + name + R"(","url":")" + link(name) + R"(","creator":"Bo","license":"by-sa",)"
        + R"("license_version":"2.0","license_url":"https://creativecommons.org/licenses/by-sa/2.0/",)"
        + R"("foreign_landing_url":"https://www.flickr.com/photos/bo/)" + name + R"(","filesize":)" + filesize
        + R"(,"filetype":)" + filetype + pixels + "}";
}

void ServiceRun::openversePages(std::vector<QList<QByteArray>> pagesOfResults)
{
    const int count = static_cast<int>(pagesOfResults.size());
    server.route("/v1/images/", LoopbackServer::Handler([pagesOfResults, count](const LoopbackServer::Request& r) {
        const int page = queryOf(r.target).queryItemValue(QStringLiteral("page")).toInt();
        // Pages count from 1, so page 1 is element 0. A missing page number reads as 0 and, like
        // one past the end, gets an empty result list.
        const QList<QByteArray> results = page >= 1 && page <= count ? pagesOfResults[static_cast<std::size_t>(page - 1)]
                                                                     : QList<QByteArray>();
        return LoopbackServer::Reply().send(json(R"({"result_count":99,"page_count":)" + QByteArray::number(count)
                                                 + R"(,"page_size":20,"page":)" + QByteArray::number(page)
                                                 + R"(,"results":[)" + results.join(',') + "]}"));
    }));
}

QByteArray ServiceRun::bingPage(const std::vector<QByteArray>& names) const
{
    QByteArray html = "<ul class=\"dgControl_list\">\n";
    for (const QByteArray& name : names) {
        // The link's slashes are written as \/, a valid JSON escape that a reader must undo to get
        // the address back.
        QByteArray meta = R"({"purl":"http:\/\/ex.com\/)" + name + R"(","murl":")" + link(name).replace("/", "\\/")
            + R"("})";
        // Done once the JSON is complete, so that none of its quotes can end the m attribute that
        // holds it.
        meta.replace("\"", "&quot;");
        html += "<li><a class=\"iusc\" m=\"" + meta + "\" href=\"/images/search\"><img></a></li>\n";
    }
    return html + "</ul>";
}

std::vector<LoopbackServer::Request> ServiceRun::requestsTo(const QByteArray& path) const
{
    std::vector<LoopbackServer::Request> found;
    for (const auto& r : server.requests())
        if (r.target.startsWith(path))
            found.push_back(r);
    return found;
}

QByteArray ServiceRun::agentOf(const LoopbackServer::Request& r)
{
    const qsizetype at = r.raw.indexOf("\r\nUser-Agent: ");
    // `at` is the line break before the header, and 14 is that break (2) plus "User-Agent: " (12).
    // The search for the end starts at at + 2 to pass over the same break. With at = 100 and the
    // next break at 120, the agent is the 6 bytes from 114.
    return at < 0 ? QByteArray() : r.raw.mid(at + 14, r.raw.indexOf("\r\n", at + 2) - at - 14);
}

QByteArray ServiceRun::sources() const
{
    return TempFolder::read(folder.file(kSourcesFileName));
}
