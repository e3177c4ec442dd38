#include "BuildSettings.h"
#include "ResultsPage.h"

#include "TestPrinting.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
    const char* name;
    QString text;
    QString encoded;
};

class EncodeQuery : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeQuery, EncodesEveryUtf8ByteAsUpperCaseHex)
{
    EXPECT_EQ(EncodeQueryUTF8(GetParam().text), GetParam().encoded);
}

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
    int page;
    QString encodedQuery;
    QString start;
};

class PageURL : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageURL, IsComposedExactly)
{
    const PageCase& c = GetParam();
    const QString expected = QStringLiteral("http://") + c.host + QStringLiteral("/search?q=") + c.encodedQuery
        + QStringLiteral("&um=1&hl=ru&newwindow=1&client=firefox&rls=") + QLatin1String(BuildSettings::ReleaseTag)
        + QStringLiteral(":ru:official&biw=1152&bih=760&tbm=isch&tbas=0&source=lnt&sa=X&start=") + c.start
        + QStringLiteral("&ndsp=20");
    EXPECT_EQ(ResultsPageURL(c.host, c.query, c.page), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PageURL, ::testing::Values(
    PageCase{"FirstPage", QStringLiteral("www.google.com"), QStringLiteral("cat"), 0,
             QStringLiteral("%63%61%74"), QStringLiteral("0")},
    PageCase{"SecondPage", QStringLiteral("www.google.com"), QStringLiteral("cat"), 1,
             QStringLiteral("%63%61%74"), QStringLiteral("20")},
    PageCase{"ThirdPageCyrillic", QStringLiteral("www.google.com"), QStringLiteral(u"кот"), 2,
             QStringLiteral("%D0%BA%D0%BE%D1%82"), QStringLiteral("40")},
    PageCase{"HostWithPort", QStringLiteral("127.0.0.1:8080"), QStringLiteral(" "), 0,
             QStringLiteral("%20"), QStringLiteral("0")},
    PageCase{"LargestPageNumber", QStringLiteral("www.google.com"), QStringLiteral("cat"), 2147483647,
             QStringLiteral("%63%61%74"), QStringLiteral("42949672940")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PageURL, ReleaseTagIsAReversedDomainName)
{
    const QString tag = QLatin1String(BuildSettings::ReleaseTag);
    EXPECT_TRUE(tag.contains(QLatin1Char('.')));
    EXPECT_FALSE(tag.contains(QLatin1Char(':')));
}

} // namespace
