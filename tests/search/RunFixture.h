#pragma once

#include "LoopbackServer.h"
#include "ScriptedDialogs.h"
#include "ServiceCatalog.h"
#include "TempFolder.h"
#include "TestClock.h"
#include "Unit1.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <map>
#include <memory>

// A body of `bytes` bytes that begins as a file of that type does, as the run checks.
inline QByteArray imageBytes(int bytes, const QByteArray& type = "image/jpeg")
{
    QByteArray body = type == "image/png" ? QByteArray("\x89PNG\r\n\x1a\n", 8)
        : type == "image/gif"             ? QByteArray("GIF89a")
        : type == "image/jpeg"            ? QByteArray("\xff\xd8\xff\xe0", 4)
                                          : QByteArray();
    body = body.left(bytes);
    return body + QByteArray(bytes - body.size(), 'x');
}

// The real window offscreen, a loopback server playing both the search service and the image
// hosts, and a temporary target folder.
class RunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        reopen(TransferLimits{});
        server.route("/search", LoopbackServer::Handler([this](const LoopbackServer::Request& r) {
            const int start = startOf(r.target);
            const auto page = pages.find(start / 20);
            return page == pages.end() ? LoopbackServer::ok("<html>no more</html>")
                                       : LoopbackServer::ok(page->second);
        }));
    }

    // The window under test: the classic service on the loopback server.
    virtual std::unique_ptr<TForm1> makeForm(TransferLimits limits)
    {
        return std::make_unique<TForm1>(ServiceCatalog::Classic(),
                                        TForm1::ServiceSites{{QStringLiteral("classic"), server.hostAndPort()}},
                                        setupWith(limits));
    }

    // How the window's runs are set up: `limits`, the fixture's clock, the authority the engine
    // trusts, and the listing hold a test may set.
    RunSetup setupWith(TransferLimits limits)
    {
        return RunSetup{limits, EngineSetup{clock.source(), caFile}, [hold = listingHold] {
                            if (*hold)
                                (*hold)();
                        }};
    }

    // A new window, ready for a run into the temporary folder, whose runs fetch at most `limits` at once.
    void reopen(TransferLimits limits)
    {
        form = makeForm(limits);
        form->setDialogs(dialogs);
        form->sLabel4->setText(folder.slashed());
        form->Edit1->setText(QStringLiteral("cat"));
        form->Edit2->setText(QStringLiteral("100"));
        form->sCheckBox1->setChecked(false);
        // image() serves the same bytes under every name: those are no repeats here.
        form->sCheckBox3->setChecked(false);
        form->show();
    }

    // LoadedCount as the counter shows it.
    int counter() const { return form->sLabel7->text().section(u' ', 1).toInt(); }

    static int startOf(const QByteArray& target)
    {
        const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
        return query.queryItemValue(QStringLiteral("start")).toInt();
    }

    // The address of an image on the loopback host.
    QByteArray link(const QByteArray& name) const
    {
        return server.url(QStringLiteral("/img/")).toLatin1() + name;
    }

    // A results page listing the images as HTML attributes.
    QByteArray page(const std::vector<QByteArray>& names) const
    {
        QByteArray html = "<html><body>\n";
        for (const QByteArray& name : names)
            html += "<a href=\"" + link(name) + "\"><img src=\"x\"></a>\n";
        return html + "</body></html>";
    }

    // Serves /img/<name> with a body of `bytes` bytes.
    void image(const QByteArray& name, int bytes, const QByteArray& type = "image/jpeg")
    {
        server.route("/img/" + name, LoopbackServer::ok(imageBytes(bytes, type), type));
    }

    void start() { form->Button1Click(); }

    QStringList listLines() const
    {
        QStringList lines;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            lines << form->ListBox1->item(i)->text();
        return lines;
    }

    QString pathRecordOf(int line) const
    {
        return form->ListBox1->item(line)->data(TForm1::PathRecordRole).toStringList().join(QString());
    }

    std::vector<int> pageStarts() const
    {
        std::vector<int> starts;
        for (const auto& r : server.requests())
            if (r.target.startsWith("/search?"))
                starts.push_back(startOf(r.target));
        return starts;
    }

    int imageRequests(const QByteArray& name) const
    {
        int count = 0;
        for (const auto& r : server.requests())
            count += r.target == "/img/" + name ? 1 : 0;
        return count;
    }

    bool idle() const { return form->settingsEnabled() && !form->Button2->isEnabled(); }

    // Declared before the window, which reads them until it goes.
    TestClock clock;
    QString caFile;   // empty: the system's authorities
    // Runs on the folder listing's thread before it lists; set before a run starts.
    std::shared_ptr<std::function<void()>> listingHold = std::make_shared<std::function<void()>>();
    LoopbackServer server;
    TempFolder folder;
    ScriptedDialogs dialogs;
    std::map<int, QByteArray> pages;   // page number → body
    std::unique_ptr<TForm1> form;
};
