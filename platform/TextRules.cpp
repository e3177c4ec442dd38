/*
 * Parses and prints whole numbers, rounds divisions and adjusts texts by fixed rules. Both
 * StrToInt functions go through one parser that takes the width in bits, and all its refusals
 * leave through one ConversionError. The text functions keep no state, and ThroughSystemCodePage()
 * builds on ToSystemCodePage().
 */
#include "TextRules.h"

#include "Failures.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <limits>

namespace TextRules {
namespace {

[[noreturn]] void throwNotInteger(const QString& text)
{
    throw ConversionError(QStringLiteral("''%1'' is not a valid integer value").arg(text));
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Parses by the shared rule into a value of `bits` width (32 or 64).
std::int64_t parseInteger(const QString& text, int bits)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    // -1 stands for decimal; otherwise this is the index of the first digit after the prefix.
    qsizetype hexStart = -1;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X'))
        hexStart = i + 1;
    else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X'))
        hexStart = i + 2;

    if (hexStart >= 0) {
        const qsizetype digits = n - hexStart;
        // Leading zeros count as digits: at 32 bits "$00000001" passes, while "$000000001" with
        // nine digits is refused.
        if (digits < 1 || digits > bits / 4)
            throwNotInteger(text);
        std::uint64_t pattern = 0;
        for (qsizetype k = hexStart; k < n; ++k) {
            const int d = hexDigit(text[k]);
            if (d < 0)
                throwNotInteger(text);
            pattern = (pattern << 4) | static_cast<std::uint64_t>(d);
        }
        // The digits are a bit pattern of the target width; the sign wraps within it.
        if (negative)
            pattern = ~pattern + 1;
        // Cutting to 32 bits before widening restores the sign: "$FFFFFFFF" gives -1, and "-$1"
        // does too.
        if (bits == 32)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern));
        return static_cast<std::int64_t>(pattern);
    }

    // Empty text, spaces alone or a bare sign end here.
    if (i >= n)
        throwNotInteger(text);
    // The negative side reaches one further: 2147483648 is accepted at 32 bits only after "-".
    const std::uint64_t limit = bits == 32
        ? static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0)
        : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            throwNotInteger(text);
        const std::uint64_t d = u - u'0';
        // Tested before multiplying, so magnitude never passes the limit. With limit 2147483647
        // and 214748364 read so far, a 7 gives (limit - 7) / 10 = 214748364 and passes; an 8 gives
        // 214748363 and is refused.
        if (magnitude > (limit - d) / 10)
            throwNotInteger(text);
        magnitude = magnitude * 10 + d;
    }
    // Negated as unsigned, because the magnitude of the lowest 64-bit value does not fit a signed
    // one.
    return negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
}

} // namespace

std::int32_t StrToInt(const QString& text)
{
    return static_cast<std::int32_t>(parseInteger(text, 32));
}

std::int64_t StrToInt64(const QString& text)
{
    return parseInteger(text, 64);
}

// The divisor must be above zero: the remainder correction and the tie test both rely on it.
std::int64_t DivRoundHalfEven(std::int64_t value, std::int64_t divisor)
{
    // Floor division first, so that negative values round the same way as positive ones.
    std::int64_t q = value / divisor;
    std::int64_t r = value % divisor;
    // C++ division truncates toward zero, so a negative remainder is moved up. For -1536 / 1024, q
    // = -1 and r = -512 become q = -2 and r = 512; that is a tie, and q stays -2 because it is
    // even.
    if (r < 0) {
        q -= 1;
        r += divisor;
    }
    const std::int64_t twice = 2 * r;
    if (twice > divisor || (twice == divisor && (q & 1) != 0))
        ++q;
    return q;
}

QString IntToStr(std::int64_t value)
{
    return QString::number(value);
}

QString Trim(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    // Nothing to remove: share the text instead of copying a page of megabytes.
    if (begin == 0 && end == text.size())
        return text;
    return text.sliced(begin, end - begin);
}

QString ApplicationTitle(const QString& programPath)
{
    // Without a "/" lastIndexOf() gives -1, so the whole path is taken as the name.
    QString name = programPath.sliced(programPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.sliced(1).toLower();
    return name;
}

QString ErrorReportText(const QString& message)
{
    // Code order decides: "?" comes after "." and gets one added, while "!" and ")" come before it
    // and do not. An empty message stays empty.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

QByteArray ToSystemCodePage(const QString& text)
{
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(text);
}

QString ThroughSystemCodePage(const QString& text)
{
    // ASCII comes back from the round trip unchanged; a large page is spared two conversions.
    if (QtPrivate::isAscii(text))
        return text;
    QStringDecoder decoder(QStringConverter::Utf8);
    return decoder.decode(ToSystemCodePage(text));
}

} // namespace TextRules
