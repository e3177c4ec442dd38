// The page text on its way to the scan: the response's charset decoding, the trim and the
// system code-page round trip. None may crash, and none may disturb the ASCII that links are made of.
#include "ResponseText.h"
#include "TextRules.h"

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

// The ASCII a scan can match, without "?" which stands in for characters the code page lacks.
QString scannableAscii(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c.unicode() < 0x80 && c != u'?')
            out += c;
    }
    return out;
}

bool isBlank(QChar c) { return c.unicode() <= 0x20; }

void checkPreparation(const QString& page, const QByteArray& input)
{
    const QString trimmed = TextRules::Trim(page);
    if (!trimmed.isEmpty() && (isBlank(trimmed.front()) || isBlank(trimmed.back())))
        fail("trim leaves no blank at either end", input);
    if (!page.contains(trimmed) || TextRules::Trim(trimmed) != trimmed)
        fail("trim only removes ends", input);
    qsizetype lead = 0;
    while (lead < page.size() && isBlank(page[lead]))
        ++lead;
    if (!trimmed.isEmpty() && page.mid(lead, trimmed.size()) != trimmed)
        fail("trim keeps the first non-blank character", input);

    const QString prepared = TextRules::ThroughSystemCodePage(trimmed);
    if (scannableAscii(prepared) != scannableAscii(trimmed))
        fail("the code-page round trip keeps the ASCII", input);
    bool ascii = true;
    for (QChar c : trimmed)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii && prepared != trimmed)
        fail("ASCII text passes unchanged", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A Content-Type value up to the first line feed, the body after it.
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf('\n');
    const QByteArray contentType = split < 0 ? input : input.left(split);
    const QByteArray body = split < 0 ? QByteArray() : input.mid(split + 1);

    const QByteArray charset = TextRules::Trim(QString::fromLatin1(CharsetOf(contentType))).toLatin1();
    if (charset.contains(';'))
        fail("a charset value ends at the next parameter", input);
    const QString page = DecodeBody(contentType, body);
    if (charset.isEmpty() && page != QString::fromLatin1(body))
        fail("no charset decodes as ISO-8859-1", input);

    checkPreparation(page, input);
    checkPreparation(QString::fromUtf8(input), input);
    return 0;
}
