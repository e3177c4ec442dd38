/*
 * Checks three pure text steps against tables of exact answers: percent-encoding a query,
 * composing a results page address and taking a file name from a link. Each step has a row struct,
 * an empty fixture that carries one row, a single test body that compares result with expectation,
 * and an instantiation that runs the body once for each row. The test bodies share no state, so a
 * new case needs only a new row.
 */
#include "BuildSettings.h"
#include "ClassicService.h"
#include "ResultsPage.h"

#include "TestPrinting.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
    // Becomes the last part of the test's name through the lambda below, so it must be unique in
    // its table and free of spaces and punctuation, or gtest refuses the suite.
    const char* name;
    QString text;
    QString encoded;
};

class EncodeQuery : public ::testing::TestWithParam<EncodeCase> {};

// QString's == treats a null and an empty string as equal, so the Empty row passes for either.
TEST_P(EncodeQuery, EncodesEveryUtf8ByteAsUpperCaseHex)
{
    EXPECT_EQ(EncodeQueryUTF8(GetParam().text), GetParam().encoded);
}

// Letters and digits are escaped too, unlike in usual percent-encoding: "c" is byte 63, so "cat"
// gives %63%61%74. Each Cyrillic letter takes two UTF-8 bytes, hence six escapes for three
// letters. The last row is a surrogate pair in a QString and must come out as one four-byte
// sequence, not as two halves.
INSTANTIATE_TEST_SUITE_P(Table, EncodeQuery, ::testing::Values(
    EncodeCase{"Latin", QStringLiteral("cat"), QStringLiteral("%63%61%74")},
    EncodeCase{"Cyrillic", QStringLiteral(u"кот"), QStringLiteral("%D0%BA%D0%BE%D1%82")},
    EncodeCase{"Blank", QStringLiteral(" "), QStringLiteral("%20")},
    EncodeCase{"Empty", QString(), QString()},
    EncodeCase{"DigitsAndPunctuation", QStringLiteral("a1&=%+"), QStringLiteral("%61%31%26%3D%25%2B")},
    EncodeCase{"OutsideTheBasicPlane", QStringLiteral(u"\U0001F431"), QStringLiteral("%F0%9F%90%B1")}),
    [](const auto& row) { return std::string(row.param.name); });

struct PageCase {
    const char* name;
    QString host;
    QString query;
    // Counted from 0; the address carries it as start = page * 20.
    int page;
    const char* url;   // "{rls}" stands for the build's release tag
};

class PageURL : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageURL, IsComposedExactly)
{
    const PageCase& c = GetParam();
    // The tag is filled in here, so a new release tag needs no change in the rows.
    const QString expected =
        QString::fromUtf8(c.url).replace(QStringLiteral("{rls}"), QLatin1String(BuildSettings::ReleaseTag));
    EXPECT_EQ(ResultsPageURL(c.host, c.query, c.page), expected);
}

// Page 2 gives start=40. The largest int, 2147483647, gives 42949672940, which does not fit in 32
// bits, so this row fails if the product is computed as an int.
INSTANTIATE_TEST_SUITE_P(Table, PageURL, ::testing::Values(
    PageCase{"FirstPage", QStringLiteral("www.google.com"), QStringLiteral("cat"), 0,
             "http://www.google.com/search?q=%63%61%74&um=1&hl=ru&newwindow=1&client=firefox&rls={rls}"
             ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=0&ndsp=20"},
    PageCase{"SecondPage", QStringLiteral("www.google.com"), QStringLiteral("cat"), 1,
             "http://www.google.com/search?q=%63%61%74&um=1&hl=ru&newwindow=1&client=firefox&rls={rls}"
             ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=20&ndsp=20"},
    PageCase{"ThirdPageCyrillic", QStringLiteral("www.google.com"), QStringLiteral(u"кот"), 2,
             "http://www.google.com/search?q=%D0%BA%D0%BE%D1%82&um=1&hl=ru&newwindow=1&client=firefox&rls={rls}"
             ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=40&ndsp=20"},
    PageCase{"HostWithPort", QStringLiteral("127.0.0.1:8080"), QStringLiteral(" "), 0,
             "http://127.0.0.1:8080/search?q=%20&um=1&hl=ru&newwindow=1&client=firefox&rls={rls}"
             ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=0&ndsp=20"},
    PageCase{"LargestPageNumber", QStringLiteral("www.google.com"), QStringLiteral("cat"), 2147483647,
             "http://www.google.com/search?q=%63%61%74&um=1&hl=ru&newwindow=1&client=firefox&rls={rls}"
             ":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=42949672940&ndsp=20"}),
    [](const auto& row) { return std::string(row.param.name); });

// The file name the classic service gives a link, ported with the download's rows.
struct NameCase {
    const char* name;
    QString link;
    QString fileName;
};

class FileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileName, IsTheTextAfterTheLastSlash)
{
    EXPECT_EQ(FileNameFromURL(GetParam().link), GetParam().fileName);
}

// Without a slash the whole link is the name, and after a trailing slash the name is empty. A
// query stays in the name, so "i.jpg?s=1" is expected with its question mark.
INSTANTIATE_TEST_SUITE_P(
    Links, FileName,
    ::testing::Values(
        NameCase{"path", QStringLiteral("http://h/a/b/c.png"), QStringLiteral("c.png")},
        NameCase{"no_slash", QStringLiteral("abc.jpg"), QStringLiteral("abc.jpg")},
        NameCase{"trailing_slash", QStringLiteral("http://h/a/"), QString()},
        NameCase{"query_kept", QStringLiteral("http://h/i.jpg?s=1"), QStringLiteral("i.jpg?s=1")},
        NameCase{"empty", QString(), QString()}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
