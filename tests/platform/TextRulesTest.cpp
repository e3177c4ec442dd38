/*
 * Pins down the text and number helpers by example: strict integer parsing, half-to-even division,
 * trimming, formatting, titles, error sentences and a code page round trip. Integer parsing and
 * rounding are table-driven, so a new case there is one more row that the suite's single test body
 * picks up. The remaining tests call a helper directly and compare whole results. No test leaves
 * state for another, so they can run in any order.
 */
#include "Failures.h"
#include "TextRules.h"

#include <gtest/gtest.h>

#include <optional>

using namespace TextRules;

namespace {

struct IntegerCase {
    const char16_t* text;
    std::optional<std::int32_t> value;   // nullopt: not an integer
};

class IntegerRule : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerRule, ReadsOrRefuses)
{
    // fromUtf16 without a length reads up to the first NUL, so a row cannot hold text with an
    // embedded NUL.
    const QString text = QString::fromUtf16(GetParam().text);
    // This asks whether a value is present, not whether it is nonzero, so the "0" row is still
    // compared as a number.
    if (GetParam().value) {
        EXPECT_EQ(StrToInt(text), *GetParam().value) << text.toStdString();
        return;
    }
    // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
    // FAIL() is reached only when nothing was thrown.
    try {
        StrToInt(text);
        FAIL() << "accepted " << text.toStdString();
    } catch (const ConversionError& e) {
        // The text is quoted back unchanged between doubled single quotes, so "42 " must keep its
        // trailing blank in the message.
        EXPECT_EQ(e.message(), QStringLiteral("''") + text + QStringLiteral("'' is not a valid integer value"));
    }
}

// Leading blanks, then a sign, then a hex prefix are accepted in that order; a tab or a trailing
// blank is refused. Hex may fill all 32 bits, so $FFFFFFFF reads as -1, while decimal 2147483648
// is out of range.
INSTANTIATE_TEST_SUITE_P(Table, IntegerRule, ::testing::Values(
    IntegerCase{u"0", 0},
    IntegerCase{u"42", 42},
    IntegerCase{u"   42", 42},
    IntegerCase{u"+7", 7},
    IntegerCase{u"-7", -7},
    IntegerCase{u"00000000000005", 5},
    IntegerCase{u"2147483647", 2147483647},
    IntegerCase{u"-2147483648", INT32_MIN},
    IntegerCase{u"$1F", 31},
    IntegerCase{u"x1f", 31},
    IntegerCase{u"X10", 16},
    IntegerCase{u"0x10", 16},
    IntegerCase{u"0X10", 16},
    IntegerCase{u"-$10", -16},
    IntegerCase{u"$FFFFFFFF", -1},
    IntegerCase{u"$7FFFFFFF", 2147483647},
    IntegerCase{u"", std::nullopt},
    IntegerCase{u"   ", std::nullopt},
    IntegerCase{u"+", std::nullopt},
    IntegerCase{u"-", std::nullopt},
    IntegerCase{u"42 ", std::nullopt},
    IntegerCase{u"\t42", std::nullopt},
    IntegerCase{u"4 2", std::nullopt},
    IntegerCase{u"2147483648", std::nullopt},
    IntegerCase{u"-2147483649", std::nullopt},
    IntegerCase{u"9999999999", std::nullopt},
    IntegerCase{u"$", std::nullopt},
    IntegerCase{u"0x", std::nullopt},
    IntegerCase{u"$123456789", std::nullopt},
    IntegerCase{u"$12G", std::nullopt},
    IntegerCase{u"abc", std::nullopt},
    IntegerCase{u"\u0661\u0662", std::nullopt}   // Arabic-Indic digits are not decimal digits here
));

TEST(IntegerRule64, ReadsBeyond32Bits)
{
    EXPECT_EQ(StrToInt64(QStringLiteral("1000000000000")), 1000000000000LL);
    EXPECT_EQ(StrToInt64(QStringLiteral("9223372036854775807")), INT64_MAX);
    // One past INT64_MAX must throw, not wrap to a negative number.
    EXPECT_THROW(StrToInt64(QStringLiteral("9223372036854775808")), ConversionError);
    EXPECT_THROW(StrToInt64(QStringLiteral("abc")), ConversionError);
}

struct RoundingCase {
    std::int64_t value;
    std::int64_t divisor;
    std::int64_t expected;
};

class HalfEven : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(HalfEven, Rounds)
{
    EXPECT_EQ(DivRoundHalfEven(GetParam().value, GetParam().divisor), GetParam().expected)
        << GetParam().value << " / " << GetParam().divisor;
}

// Exact halves go to the even neighbour: 1536/1024 is 1.5 and gives 2, and 2560/1024 is 2.5 and
// also gives 2. Anything past the half goes up, as 2501/1000 gives 3.
INSTANTIATE_TEST_SUITE_P(Table, HalfEven, ::testing::Values(
    RoundingCase{1, 2, 0},         // 0.5
    RoundingCase{3, 2, 2},         // 1.5
    RoundingCase{5, 2, 2},         // 2.5
    RoundingCase{1023, 1024, 1},
    RoundingCase{512, 1024, 0},
    RoundingCase{511, 1024, 0},
    RoundingCase{1536, 1024, 2},
    RoundingCase{2560, 1024, 2},
    RoundingCase{0, 1024, 0},
    RoundingCase{1499, 1000, 1},
    RoundingCase{1500, 1000, 2},
    RoundingCase{2500, 1000, 2},
    RoundingCase{2501, 1000, 3},
    RoundingCase{-1, 2, 0},        // -0.5
    RoundingCase{-3, 2, -2}        // -1.5
));

TEST(Units, KilobytesAndSeconds)
{
    // A kilobyte is 1024 bytes here, and this quotient is exact; 1500 ms below is a tie, 1.5, that
    // goes to the even 2.
    EXPECT_EQ(KilobytesFromBytes(1000000000000LL), 976562500LL);
    EXPECT_EQ(SecondsFromMilliseconds(1500), 2);
}

TEST(Trim, RemovesControlsAndBlanksAtBothEndsOnly)
{
    EXPECT_EQ(Trim(QStringLiteral(" \t\r\n a b \x01\x1f ")), QStringLiteral("a b"));
    EXPECT_EQ(Trim(QString(QChar(0)) + u'x' + QChar(0x20)), QStringLiteral("x"));
    // U+00A0 and U+3000 lie above U+0020 and stay.
    EXPECT_EQ(Trim(QStringLiteral("\u00a0x\u3000")), QStringLiteral("\u00a0x\u3000"));
    // QString's == treats null and empty as equal, so either result passes.
    EXPECT_EQ(Trim(QStringLiteral("   ")), QString());
}

TEST(IntToStr, PlainDecimal)
{
    EXPECT_EQ(IntToStr(0), QStringLiteral("0"));
    EXPECT_EQ(IntToStr(1234567), QStringLiteral("1234567"));
    EXPECT_EQ(IntToStr(-42), QStringLiteral("-42"));
}

TEST(ApplicationTitle, NameCutAtFirstDotRestLowered)
{
    EXPECT_EQ(ApplicationTitle(QStringLiteral("/usr/bin/snapcomber")), QStringLiteral("snapcomber"));
    // The directory goes first, then everything from the first dot, leaving "SnapComber"; the
    // first letter keeps its case and the rest is lowered.
    EXPECT_EQ(ApplicationTitle(QStringLiteral("/opt/x/SnapComber.Bin.exe")), QStringLiteral("Snapcomber"));
    EXPECT_EQ(ApplicationTitle(QStringLiteral("a.b")), QStringLiteral("a"));
    EXPECT_EQ(ApplicationTitle(QStringLiteral("/p/ABC")), QStringLiteral("Abc"));
}

TEST(ErrorReportText, AppendsDotAfterCharactersAboveDot)
{
    // The last character decides: 'd' sorts above '.', so a dot is added. A final dot is not above
    // itself, and empty text has no last character and stays empty.
    EXPECT_EQ(ErrorReportText(QStringLiteral("HTTP/1.1 404 Not Found")), QStringLiteral("HTTP/1.1 404 Not Found."));
    EXPECT_EQ(ErrorReportText(QStringLiteral("done.")), QStringLiteral("done."));
    EXPECT_EQ(ErrorReportText(QStringLiteral("really!")), QStringLiteral("really!"));   // '!' < '.'
    EXPECT_EQ(ErrorReportText(QStringLiteral("path/")), QStringLiteral("path/."));      // '/' > '.'
    EXPECT_EQ(ErrorReportText(QStringLiteral("''x'' is not a valid integer value")),
              QStringLiteral("''x'' is not a valid integer value."));
    EXPECT_EQ(ErrorReportText(QString()), QString());
}

TEST(SystemCodePage, AsciiAndCyrillicPassThrough)
{
    const QString page = QStringLiteral("<a href=\"http://h/x.jpg\">кот</a>");
    EXPECT_EQ(ThroughSystemCodePage(page), page);
    // A lone surrogate cannot be encoded and does not survive.
    const QString broken = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QString result = ThroughSystemCodePage(broken);
    // Only the ends are checked, which leaves open what, if anything, stands in for the surrogate.
    EXPECT_TRUE(result.startsWith(u'a') && result.endsWith(u'b'));
    EXPECT_FALSE(result.contains(QChar(0xD800)));
}

TEST(Failures, CarryTheirMessage)
{
    const ConnectionError e(QStringLiteral("Host not found: x"));
    EXPECT_EQ(e.message(), QStringLiteral("Host not found: x"));
    EXPECT_STREQ(e.what(), "Host not found: x");
}

} // namespace
