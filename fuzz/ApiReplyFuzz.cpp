// The two API services' readers over any reply body and status: they must not crash, and what they
// give must be something the run can use as it is: http(s) links of a known or host-told format,
// sizes that are no negative number, widths and heights of at least a pixel, a refusal that is
// one line of text, and a next page only forwards; whatever licence is wished.
#include "ServiceCatalog.h"
#include "WebImages.h"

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

void check(const SearchService& service, const HttpReply& reply, const QByteArray& input)
{
    const int first = static_cast<unsigned char>(input.isEmpty() ? 0 : input[0]);
    const PageCursor cursor{first % 16, QString()};
    const PictureWishes wishes{static_cast<LicenceChoice>(first / 16 % 4), 0, 0};
    const PageReading reading = service.read(reply, cursor, wishes);
    if (!reading.refusal.isEmpty()) {
        if (!reading.images.empty() || reading.next)
            fail("a refusal ends the run: no images, no next page", input);
        if (reading.refusal.contains(u'\n') || reading.refusal.contains(u'\r'))
            fail("a refusal is one line", input);
        return;
    }
    if (!reply.succeeded())
        fail("a reply that is no success is a refusal", input);
    for (const FoundImage& image : reading.images) {
        if (!image.link.startsWith(u"http://") && !image.link.startsWith(u"https://"))
            fail("every link is http or https", input);
        if (image.bytes && *image.bytes < 0)
            fail("a size the service gave is no negative number", input);
        if (image.pixels && (image.pixels->width() < 1 || image.pixels->height() < 1))
            fail("a width and height the service gave are whole pixels", input);
    }
    if (reading.next) {
        if (reading.next->page != cursor.page + 1)
            fail("the next page follows this one", input);
        if (reading.next->continuation.contains(u'#') || reading.next->continuation.contains(u' '))
            fail("a continuation is percent-encoded query text", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The first byte picks the status; the rest is the body, with a Retry-After now and then.
    static const int statuses[] = {200, 200, 200, 200, 400, 401, 403, 429, 500, 503};
    HttpReply reply;
    reply.status = statuses[(input.isEmpty() ? 0 : static_cast<unsigned char>(input[0])) % std::size(statuses)];
    reply.statusLine = "HTTP/1.1 " + QByteArray::number(reply.status) + " Reason";
    reply.body = input.mid(1);
    reply.text = QString::fromUtf8(reply.body);
    if (input.size() > 1 && (static_cast<unsigned char>(input[1]) & 1))
        reply.headerLines.append("Retry-After: " + input.mid(2, 12));
    check(ServiceCatalog::Wikimedia(), reply, input);
    check(ServiceCatalog::Openverse(), reply, input);
    return 0;
}
