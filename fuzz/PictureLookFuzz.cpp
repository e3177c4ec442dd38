// A picture's look over any bytes: it must not crash, hang or leak; only bytes that begin as a JPEG,
// PNG or GIF have a look, its size is at least a pixel each way and the one its header tells, its
// colours and detail are grey levels, the same bytes give the same look, and a look is a near
// repeat of itself exactly when it has detail enough to be judged.
#include "PictureLook.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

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

std::optional<PictureLook> lookOf(QByteArray& bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return PictureLook::of(buffer);
}

bool isLevel(float value)
{
    return std::isfinite(value) && value >= 0 && value <= 255.001f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The image format plugins are found through the application's library paths.
    static int argc = 1;
    static char name[] = "snapcomber-fuzz";
    static char* argv[] = {name, nullptr};
    static const bool platform = qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    (void)platform;

    QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<PictureLook> look = lookOf(input);
    if (!look)
        return 0;
    if (!hasPictureSignature(input))
        fail("only a JPEG, PNG or GIF has a look", input);
    if (look->size.width() < 1 || look->size.height() < 1)
        fail("a look's size is at least a pixel each way", input);
    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    if (PictureLook::sizeOf(buffer) != look->size)
        fail("the look's size is the one its header tells", input);
    for (const float channel : look->colour)
        if (!isLevel(channel))
            fail("a colour's mean is a level from 0 to 255", input);
    if (!isLevel(look->detail))
        fail("the detail is a step of grey levels", input);
    const std::optional<PictureLook> again = lookOf(input);
    if (!again || again->hash != look->hash || again->grey != look->grey || again->colour != look->colour)
        fail("the same bytes give the same look", input);
    const LookDistance self = DistanceOf(*look, *look);
    if (self.bits != 0 || self.colour != 0 || self.grey != 0 || self.aspect != 0)
        fail("a look is no distance from itself", input);
    if (look->nearlyRepeats(*look) != look->judged())
        fail("a look repeats itself exactly when it can be judged", input);
    return 0;
}
