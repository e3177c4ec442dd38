// The bing service's link extraction over any page text: it must not crash, every link it gives
// must be one the harvest can take as it is, and its credits one line each in sources.tsv.
#include "BingService.h"
#include "HtmlText.h"
#include "WebImages.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* property, const QByteArray& input)
{
    std::fprintf(stderr, "\nBROKEN: %s\ninput: %s\n", property, input.toHex().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString page = QString::fromUtf8(input);
    QSet<QString> seen;
    for (const FoundImage& image : BingImageLinks(page)) {
        if (!image.link.startsWith(u"http://") && !image.link.startsWith(u"https://"))
            fail("every link is http or https", input);
        if (image.format != FormatOfLink(image.link))
            fail("a link's format is that of its path's ending, or left to the host", input);
        if (seen.contains(image.link))
            fail("a link is taken once a page", input);
        seen.insert(image.link);
        if (image.credits) {
            const ImageCredits& credits = *image.credits;
            if (credits.title.isEmpty() && credits.sourcePage.isEmpty())
                fail("credits hold a title or a source page", input);
            if (!credits.sourcePage.isEmpty() && !credits.sourcePage.startsWith(u"http://")
                && !credits.sourcePage.startsWith(u"https://"))
                fail("a source page is http or https", input);
            if (credits.title.contains(QChar(0xE000)) || credits.title.contains(QChar(0xE001))
                || credits.title.contains(u'\t') || credits.title.contains(u'\n'))
                fail("a title is one line of plain text", input);
            if (!credits.author.isEmpty() || !credits.licence.isEmpty() || !credits.licenceUrl.isEmpty())
                fail("the service tells no author or licence", input);
        }
        const QString name = WebFileName(image.link, ImageFormat::Jpg);
        if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(0)) || name == u"." || name == u".."
            || name.toUtf8().size() > 200)
            fail("a link's file name is one name in the folder", input);
    }
    // Decoding never grows the text: every reference is at least as long as what it stands for.
    if (DecodeHtmlEntities(page).size() > page.size())
        fail("entity decoding never lengthens the text", input);
    return 0;
}
