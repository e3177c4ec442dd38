// The harvest's scan of a results page, through the real window in links-only mode, against a
// literal reading of the scan rule: the same links must be listed in the same order, and the
// same number of new links reported. Size probes go to a loopback server standing in as the
// proxy, so no traffic leaves the machine.
#include "FuzzSupport.h"
#include "LoopbackServer.h"
#include "TextRules.h"
#include "Unit1.h"
#include "WindowControls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QString kExtensions[9] = {
    QStringLiteral(".jpg"), QStringLiteral(".Jpg"), QStringLiteral(".JPG"),
    QStringLiteral(".gif"), QStringLiteral(".Gif"), QStringLiteral(".GIF"),
    QStringLiteral(".png"), QStringLiteral(".Png"), QStringLiteral(".PNG"),
};

// The scan rule word for word, with 1-based positions and the walk back from the character
// just after the extension.
QStringList referenceLinks(const QString& pageText)
{
    const QString text = TextRules::ThroughSystemCodePage(TextRules::Trim(pageText));
    const qsizetype length = text.size();
    auto at = [&](qsizetype position) { return text[position - 1]; };
    QStringList links;
    for (const QString& extension : kExtensions) {
        qsizetype offset = 0;
        for (;;) {
            const qsizetype found = text.indexOf(extension, offset);
            const qsizetype p = found < 0 ? 0 : found + 1;
            if (p == 0)
                break;
            offset = p;
            const qsizetype end = p + 4;
            qsizetype start = 0;
            if (end >= 7) {
                for (qsizetype j = end; j >= 7; --j) {
                    if (j <= length && (at(j) == u'<' || at(j) == u'>'))
                        break;
                    if (j <= length && text.mid(j - 7, 7) == QStringLiteral("http://")) {
                        start = j - 6;
                        break;
                    }
                }
            }
            if (start >= 1 && end <= length)
                links.append(text.mid(start - 1, end - start));
        }
    }
    return links;
}

struct Rig {
    std::unique_ptr<LoopbackServer> proxy;
    ScriptedDialogs dialogs;
    std::unique_ptr<TForm1> form;
    int uses = 0;

    // Every image host is reached through the loopback server; a fresh one now and then keeps
    // memory flat, since a server keeps every request and connection thread it had.
    void renew()
    {
        proxy = std::make_unique<LoopbackServer>();
        const QByteArray proxyUrl = "http://127.0.0.1:" + QByteArray::number(proxy->port());
        qputenv("http_proxy", proxyUrl);
        qputenv("HTTP_PROXY", proxyUrl);
        qputenv("ALL_PROXY", proxyUrl);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        uses = 0;
    }

    Rig()
    {
        renew();
        fuzz::StartApplication();
        form = std::make_unique<TForm1>(proxy->hostAndPort());
        form->setDialogs(dialogs);
        WindowControls::setTicked(*form, "sCheckBox2", true);
        WindowControls::retype(*form, "Edit2", QStringLiteral("2147483647"));
        WindowControls::retype(*form, "Edit3", QStringLiteral("0"));
        WindowControls::retype(*form, "Edit33", QStringLiteral("0"));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    if (++rig.uses > 100)
        rig.renew();
    const QString page = fuzz::Utf8Text(data, size);
    WindowControls::click(*rig.form, "sButton2");
    rig.form->runContext().setStopEnabled(true);   // as during a run: the scan is part of one
    const auto counter = [] { return WindowControls::textOf(*rig.form, "sLabel7").section(u' ', 1).toLongLong(); };
    const qint64 before = counter();
    const int newLinks = rig.form->FindImageURL(page);

    QStringList expected;
    QSet<QString> seen;
    for (const QString& link : referenceLinks(page)) {
        if (!seen.contains(link)) {
            seen.insert(link);
            expected.append(link);
        }
    }
    const QStringList listed = WindowControls::listLines(*rig.form);
    if (listed != expected)
        fuzz::Fail("the listed links are those of the scan rule, in its order",
                   listed.join(u'\n') + QStringLiteral("\n---- expected:\n") + expected.join(u'\n'));
    if (newLinks != expected.size())
        fuzz::Fail("the new-link count is the number of distinct links", page);
    if (!expected.isEmpty() && counter() - before != expected.size())
        fuzz::Fail("the counter counts the listed links", page);
    return 0;
}
