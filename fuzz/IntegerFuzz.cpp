// The integer rule for typed numbers: never anything but a value or a ConversionError, the
// 32-bit reading agrees with the 64-bit one, and plain decimal texts match a reference reading.
#include "Failures.h"
#include "TextRules.h"

#include <QString>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>

namespace {

// The text goes out as the hex of its UTF-8 bytes, so control characters in it cannot garble the
// log.
[[noreturn]] void fail(const char* property, const QString& text)
{
    std::fprintf(stderr, "\nBROKEN: %s\ntext: %s\n", property, text.toUtf8().toHex().constData());
    std::abort();
}

// Turns a rule's outcome into a value or nothing. Only ConversionError is caught, and its message
// must quote the text exactly; another exception type escapes and ends the run.
template <typename Int>
std::optional<Int> parse(const QString& text, Int (*rule)(const QString&))
{
    try {
        return rule(text);
    } catch (const ConversionError& error) {
        if (error.message() != QStringLiteral("''%1'' is not a valid integer value").arg(text))
            fail("conversion message", text);
        return std::nullopt;
    }
}

// Spaces, an optional sign, ASCII digits, nothing else; out of range is no value.
template <typename Int>
std::optional<Int> referenceDecimal(const QString& text, bool& isDecimalForm)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    std::string digits;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        // std::from_chars reads a leading minus but rejects a plus, so only the minus is copied.
        if (text[i] == u'-')
            digits += '-';
        ++i;
    }
    // False when nothing follows the blanks and sign, as in "" or " +"; check() then skips the
    // comparison with the rule.
    isDecimalForm = i < text.size();
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            isDecimalForm = false;
            return std::nullopt;
        }
        digits += static_cast<char>(text[i].unicode());
    }
    Int value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow gives no value but leaves isDecimalForm true, so the rule must refuse it too:
    // "2147483648" is nothing in 32 bits and a value in 64.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

void check(const QString& text)
{
    const std::optional<std::int32_t> v32 = parse<std::int32_t>(text, &TextRules::StrToInt);
    const std::optional<std::int64_t> v64 = parse<std::int64_t>(text, &TextRules::StrToInt64);
    if (v32 && !v64)
        fail("a valid 32-bit text is a valid 64-bit text", text);
    // The values may differ as numbers: 4294967295 in 64 bits agrees with -1 in 32, since only the
    // low half is compared.
    if (v32 && static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v64))) != *v32)
        fail("32-bit value is the low half of the 64-bit value", text);

    bool decimal = false;
    const std::optional<std::int32_t> r32 = referenceDecimal<std::int32_t>(text, decimal);
    // Comparing the optionals also demands that both sides refuse the same texts.
    if (decimal && r32 != v32)
        fail("32-bit decimal reading", text);
    const std::optional<std::int64_t> r64 = referenceDecimal<std::int64_t>(text, decimal);
    if (decimal && r64 != v64)
        fail("64-bit decimal reading", text);

    if (v64 && TextRules::StrToInt64(TextRules::IntToStr(*v64)) != *v64)
        fail("shown value reads back", text);
    if (v32 && TextRules::StrToInt(TextRules::IntToStr(*v32)) != *v32)
        fail("shown 32-bit value reads back", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Read once as UTF-8, as pasted text arrives, and once as raw UTF-16 code units.
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // An odd last byte is dropped: 5 bytes make 2 units. This reading can hold lone surrogates,
    // which decoding from UTF-8 never yields.
    QString units(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    for (std::size_t k = 0; k + 1 < size; k += 2)
        units[static_cast<qsizetype>(k / 2)] = QChar(static_cast<char16_t>(data[k] | (data[k + 1] << 8)));
    check(units);
    return 0;
}
