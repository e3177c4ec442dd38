#pragma once

#include <QString>

#include <cstdint>

// The rules every part of the program shares for typed numbers, rounding and texts.
namespace TextRules {

// Reads a whole number typed by the user: leading spaces, an optional sign, then decimal
// digits or up to eight hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing after.
// Throws ConversionError("''<text>'' is not a valid integer value") otherwise.
std::int32_t StrToInt(const QString& text);

// The same rule for 64-bit values (a Content-Length); hexadecimal allows sixteen digits.
std::int64_t StrToInt64(const QString& text);

// value / divisor rounded to the nearest whole number, ties to the even neighbour.
std::int64_t DivRoundHalfEven(std::int64_t value, std::int64_t divisor);

inline std::int64_t KilobytesFromBytes(std::int64_t bytes) { return DivRoundHalfEven(bytes, 1024); }
inline std::int64_t SecondsFromMilliseconds(std::int64_t ms) { return DivRoundHalfEven(ms, 1000); }

// Plain decimal, "-" when negative, no grouping.
QString IntToStr(std::int64_t value);

// Removes every character from U+0000 to U+0020 at both ends, nothing else.
QString Trim(const QString& text);

// The program file's name without its folder, cut at its first ".",
// every character after the first in lower case.
QString ApplicationTitle(const QString& programPath);

// The text of the general error report: the message, with "." appended when its last
// character comes after "." in code order.
QString ErrorReportText(const QString& message);

// Converts the text to the system's 8-bit encoding and decodes those bytes as UTF-8,
// malformed sequences becoming U+FFFD. ASCII passes unchanged.
QString ThroughSystemCodePage(const QString& text);

// The text in the system's 8-bit encoding, characters it lacks replaced.
QByteArray ToSystemCodePage(const QString& text);

} // namespace TextRules
