/*
 * Checks the pure text work around a request: building the Host value, resolving a Location
 * against the current URL, and finding the charset in a Content-Type. No server is involved, and a
 * table row holds an input with the exact bytes expected from it.
 */
#include "HttpUrl.h"
#include "ResponseText.h"

#include "TestPrinting.h"

#include <gtest/gtest.h>

namespace {

struct HostCase {
    const char* name;
    QString url;
    QByteArray host;
};

class HostHeader : public ::testing::TestWithParam<HostCase> {};

// The port left out is the scheme's own default, so 443 is dropped for https but kept for http,
// and 80 the other way round. IPv6 brackets stay, as they keep the address apart from the port.
TEST_P(HostHeader, NamesThePortOnlyWhenItIsNot80)
{
    EXPECT_EQ(HostHeaderValue(HttpUrl(GetParam().url)), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Table, HostHeader, ::testing::Values(
    HostCase{"NoPort", QStringLiteral("http://www.google.com/search?q=%63"), "www.google.com"},
    HostCase{"Port80", QStringLiteral("http://www.google.com:80/search?q=%63"), "www.google.com"},
    HostCase{"OtherPort", QStringLiteral("http://www.google.com:8080/search"), "www.google.com:8080"},
    HostCase{"Port443OnHttp", QStringLiteral("http://example.org:443/"), "example.org:443"},
    HostCase{"Port443OnHttps", QStringLiteral("https://example.org:443/"), "example.org"},
    HostCase{"Port80OnHttps", QStringLiteral("https://example.org:80/"), "example.org:80"},
    HostCase{"Ipv6", QStringLiteral("http://[::1]/x"), "[::1]"},
    HostCase{"Ipv6WithPort", QStringLiteral("http://[::1]:81/x"), "[::1]:81"}),
    [](const auto& row) { return std::string(row.param.name); });

struct ResolveCase {
    const char* name;
    QString base;
    QByteArray location;
    QByteArray resolved;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, FollowsRelativeLocationsAndKeepsEncodings)
{
    HttpUrl url(GetParam().base);
    // Changes the object in place, so url then holds the new address.
    url.resolve(GetParam().location);
    EXPECT_EQ(url.text(), GetParam().resolved);
}

// In DotSegments the base folder is /x/y/, and ../z steps up to /x/ and gives /x/z. A lone query
// keeps the path and replaces the old query. %63 must not turn into the letter c.
INSTANTIATE_TEST_SUITE_P(Table, Resolve, ::testing::Values(
    ResolveCase{"Absolute", QStringLiteral("http://a.test/x/y"), "http://b.test:81/z?q=%63", "http://b.test:81/z?q=%63"},
    ResolveCase{"AbsolutePath", QStringLiteral("http://a.test:82/x/y?q=1"), "/z?q=%63", "http://a.test:82/z?q=%63"},
    ResolveCase{"RelativePath", QStringLiteral("http://a.test/x/y"), "z", "http://a.test/x/z"},
    ResolveCase{"DotSegments", QStringLiteral("http://a.test/x/y/w"), "../z", "http://a.test/x/z"},
    ResolveCase{"QueryOnly", QStringLiteral("http://a.test/x/y?old"), "?q=%D0%BA", "http://a.test/x/y?q=%D0%BA"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpUrlTest, RejectsATextThatIsNoUrl)
{
    EXPECT_ANY_THROW(HttpUrl(QStringLiteral("no url at all")));
}

struct CharsetCase {
    const char* name;
    QByteArray contentType;
    QByteArray charset;
};

class Charset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(Charset, IsTakenFromTheContentType)
{
    EXPECT_EQ(CharsetOf(GetParam().contentType), GetParam().charset);
}

// The name charset matches in any case, but its value keeps its own case. Quotes and the trailing
// space are removed, and a missing charset gives an empty result.
INSTANTIATE_TEST_SUITE_P(Table, Charset, ::testing::Values(
    CharsetCase{"Plain", "text/html; charset=utf-8", "utf-8"},
    CharsetCase{"UpperCaseName", "text/html; CHARSET=KOI8-R", "KOI8-R"},
    CharsetCase{"Quoted", "text/html; charset=\"windows-1251\"", "windows-1251"},
    CharsetCase{"AfterOtherParameters", "text/html;level=1;charset=utf-8 ", "utf-8"},
    CharsetCase{"None", "text/html", ""},
    CharsetCase{"Empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
