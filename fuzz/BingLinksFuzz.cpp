// The bing service's link extraction over any page text: it must not crash, and every link it
// gives must be one the harvest can take as it is.
#include "SearchService.h"

#include <QByteArray>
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
    for (const ImageLink& link : BingImageLinks(page)) {
        if (!link.url.startsWith(u"http://") && !link.url.startsWith(u"https://"))
            fail("every link is http or https", input);
        if (link.extensionIndex < 0 || link.extensionIndex > 8
            || !link.url.endsWith(ImageExtensions()[static_cast<std::size_t>(link.extensionIndex)]))
            fail("every link ends in the extension its index names", input);
    }
    // Decoding never grows the text: every reference is at least as long as what it stands for.
    if (DecodeHtmlEntities(page).size() > page.size())
        fail("entity decoding never lengthens the text", input);
    return 0;
}
