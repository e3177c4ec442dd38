// The header size check over any bytes: it must not crash, hang or leak, it tells a size only for
// bytes that begin as a JPEG, PNG or GIF, the size it tells is at least a pixel each way, and the
// device is left where it was. The body sniffer over the same bytes: a kind of the run's formats
// exactly for those signatures, decided within the first bytes, and a name for every known kind.
#include "ImageFormat.h"
#include "PictureSize.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* property, const QByteArray& input)
{
    std::fprintf(stderr, "\nBROKEN: %s\ninput: %s\n", property, input.left(256).toHex().constData());
    std::abort();
}

bool hasPictureSignature(const QByteArray& bytes)
{
    return bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.startsWith("\xFF\xD8\xFF") || bytes.startsWith("GIF87a")
        || bytes.startsWith("GIF89a");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The image format plugins are found through the application's library paths.
    static int argc = 1;
    static char name[] = "snapcomber-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<QSize> told = PictureSize(buffer);
    if (buffer.pos() != 0)
        fail("the device is left where it was", input);
    if (told && !hasPictureSignature(input))
        fail("only a JPEG, PNG or GIF tells a size", input);
    if (told && (told->width() < 1 || told->height() < 1))
        fail("a size is at least a pixel each way", input);
    if (PictureSize(buffer) != told)
        fail("the same bytes tell the same size again", input);

    const BodyKind kind = KindOfBody(input);
    if (FormatOfKind(kind).has_value() != hasPictureSignature(input))
        fail("JPEG, PNG and GIF exactly by their signatures", input);
    if (told && !FormatOfKind(kind))
        fail("bytes that tell a size are a picture of the run's formats", input);
    if ((kind == BodyKind::Unknown) != NameOfKind(kind).isEmpty())
        fail("every known kind has a name", input);
    if (input.size() > kSniffedBytes && KindOfBody(input.left(kSniffedBytes)) != kind)
        fail("the kind is decided within the first bytes", input);
    return 0;
}
