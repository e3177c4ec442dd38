/*
 * Puts the search services on the loopback server, so a whole run can be tested from the choice in
 * the window to the files written. A test chooses a service, routes API replies built here and the
 * images they link to, then starts the run. Builders and page handlers work together: the offset
 * or page count in one reply tells the run what to ask for next. Afterwards the recorded requests
 * and the sources file show what the run did.
 */
#pragma once

#include "RunFixture.h"

#include "ServiceCatalog.h"
#include "SourcesFile.h"

#include <QList>
#include <QUrlQuery>

#include <vector>

inline QUrlQuery queryOf(const QByteArray& target)
{
    // "/w/api.php?gsroffset=20" gives gsroffset = 20. Without a question mark indexOf() gives -1,
    // so the whole target is parsed from position 0.
    return QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
}

inline QByteArray json(const QByteArray& body, const QByteArray& extraHeaders = QByteArray())
{
    // The extra headers are appended as they stand, so each must end with its own CRLF, as
    // "Retry-After: 5\r\n" does.
    return LoopbackServer::response(200, "OK", body, "Content-Type: application/json; charset=utf-8\r\n" + extraHeaders);
}

// Every service on the loopback server; each test chooses one in the window, as a user would.
class ServiceRun : public RunFixture {
protected:
    std::unique_ptr<TForm1> makeForm(TransferLimits limits) override
    {
        // Read when the form is made, so webSite must be set before that. The classic service
        // stays on the loopback server either way.
        const QString site = webSite.isEmpty() ? server.url() : webSite;
        return std::make_unique<TForm1>(ServiceCatalog::Bing(),
                                        TForm1::ServiceSites{{QStringLiteral("bing"), site},
                                                             {QStringLiteral("wikimedia"), site},
                                                             {QStringLiteral("openverse"), site},
                                                             {QStringLiteral("classic"), server.hostAndPort()}},
                                        setupWith(limits));
    }

    void choose(const SearchService& service)
    {
        form->sComboBox1->setCurrentIndex(form->sComboBox1->findData(service.key()));
        // Compares addresses, so callers must pass the catalog's own object and not a copy. A
        // failed ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(form->searchChoice().service, &service);
    }

    // A Commons file on the loopback host; a width or height of 0 is not told.
    struct CommonsFile {
        // Used for the title, the link and the description page, and put into the JSON unescaped,
        // so it must hold no quotes or backslashes.
        QByteArray name;
        int bytes;
        QByteArray mime;
        int width = 0;
        int height = 0;
        QByteArray licence = "CC BY 4.0";
    };
    // A Commons reply of those files; `more` adds a "continue".
    QByteArray commonsReply(const std::vector<CommonsFile>& files, int firstIndex, bool more) const
    {
        QList<QByteArray> entries;
        int index = firstIndex;
        for (const CommonsFile& file : files) {
            QByteArray pixels;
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
        // The next offset assumes a full page: firstIndex 1 gives 20, which commonsPages() turns
        // into 20 / 20 = 1, the second reply.
        const QByteArray next = more ? R"("continue":{"gsroffset":)" + QByteArray::number(firstIndex + 19)
                + R"(,"continue":"gsroffset||"},)" : QByteArray();
        return "{\"batchcomplete\":true," + next + R"("query":{"pages":[)" + entries.join(',') + "]}}";
    }

    // Serves Commons pages by their offset, 20 files a page.
    void commonsPages(std::vector<QByteArray> replies)
    {
        server.route("/w/api.php", LoopbackServer::Handler([replies](const LoopbackServer::Request& r) {
            // A missing offset reads as 0 and gets the first reply; one past the last reply gets
            // an empty object.
            const int offset = queryOf(r.target).queryItemValue(QStringLiteral("gsroffset")).toInt();
            const auto page = static_cast<std::size_t>(offset / 20);
            return LoopbackServer::Reply().send(page < replies.size() ? json(replies[page]) : json("{}"));
        }));
    }

    // The type and size are pasted in as raw JSON: null for not told, a bare number for a size, a
    // type with its own quotes.
    QByteArray openverseResult(const QByteArray& name, const char* filetype, const char* filesize) const
    {
        return openverseResult(name, filetype, filesize, 0, 0);
    }
    // The same with the width and height the collection tells; 0 is not told.
    QByteArray openverseResult(const QByteArray& name, const char* filetype, const char* filesize, int width,
                               int height) const
    {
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

    void openversePages(std::vector<QList<QByteArray>> pagesOfResults)
    {
        const int count = static_cast<int>(pagesOfResults.size());
        server.route("/v1/images/", LoopbackServer::Handler([pagesOfResults, count](const LoopbackServer::Request& r) {
            const int page = queryOf(r.target).queryItemValue(QStringLiteral("page")).toInt();
            // Pages count from 1, so page 1 reads element 0. A missing page number reads as 0 and,
            // like one past the end, gets an empty list.
            const QList<QByteArray> results = page >= 1 && page <= count ? pagesOfResults[static_cast<std::size_t>(page - 1)]
                                                                         : QList<QByteArray>();
            return LoopbackServer::Reply().send(json(R"({"result_count":99,"page_count":)" + QByteArray::number(count)
                                                     + R"(,"page_size":20,"page":)" + QByteArray::number(page)
                                                     + R"(,"results":[)" + results.join(',') + "]}"));
        }));
    }

    // A bing results page listing images of the loopback host, each with its source page.
    QByteArray bingPage(const std::vector<QByteArray>& names) const
    {
        QByteArray html = "<ul class=\"dgControl_list\">\n";
        for (const QByteArray& name : names) {
            QByteArray meta = R"({"purl":"http:\/\/ex.com\/)" + name + R"(","murl":")" + link(name).replace("/", "\\/")
                + R"("})";
            // The JSON sits inside a double-quoted attribute, where a bare quote would end the
            // value early.
            meta.replace("\"", "&quot;");
            html += "<li><a class=\"iusc\" m=\"" + meta + "\" href=\"/images/search\"><img></a></li>\n";
        }
        return html + "</ul>";
    }

    std::vector<LoopbackServer::Request> requestsTo(const QByteArray& path) const
    {
        std::vector<LoopbackServer::Request> found;
        for (const auto& r : server.requests())
            if (r.target.startsWith(path))
                found.push_back(r);
        return found;
    }

    static QByteArray agentOf(const LoopbackServer::Request& r)
    {
        const qsizetype at = r.raw.indexOf("\r\nUser-Agent: ");
        // 14 is the length of the CRLF plus "User-Agent: ". With the header found at 100 and its
        // line ending at 130, the value starts at 114 and has 130 - 100 - 14 = 16 bytes. The
        // search starts at at + 2 to pass over the leading CRLF, which would otherwise be taken
        // for the end.
        return at < 0 ? QByteArray() : r.raw.mid(at + 14, r.raw.indexOf("\r\n", at + 2) - at - 14);
    }

    QByteArray sources() const { return TempFolder::read(folder.file(kSourcesFileName)); }

    // Where the three web services answer, when not on the loopback server.
    QString webSite;
};
