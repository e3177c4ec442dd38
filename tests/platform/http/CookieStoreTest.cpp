/*
 * Checks which cookies CookieStore keeps and what Cookie value it builds for a later request,
 * without a network. A table row becomes one test: its Set-Cookie values go into a fresh store as
 * if answered from one URL, then the store is asked for the Cookie value of one or more URLs. Rows
 * share no store, so they can be added or moved freely, while the order inside a row matters.
 */
#include "CookieStore.h"

#include "TestPrinting.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Dates well before and well after any run of these tests.
#define PAST "Wed, 09 Jun 2021 10:18:14 GMT"
// Both dates are macros, not constants, so that they join a literal next to them: "a=1; Expires="
// PAST is one string before a QByteArray is made.
#define FUTURE "Fri, 31 Dec 9999 23:59:59 GMT"

namespace {

QUrl url(const char* text)
{
    return QUrl(QString::fromLatin1(text));
}

struct StoreCase {
    const char* name;
    const char* from;                                   // where the Set-Cookie values came from
    // Passed to the store in one call and in this order, which matters where a later value
    // replaces or removes an earlier one of the same name.
    QList<QByteArray> setCookies;
    // An empty Cookie value means that nothing may be sent. The URLs are asked in turn from the
    // same store.
    std::vector<std::pair<const char*, QByteArray>> sent; // a later request's URL, its Cookie value
};

class Store : public ::testing::TestWithParam<StoreCase> {};

TEST_P(Store, KeepsAndSendsCookiesByTheirRules)
{
    CookieStore store;
    store.takeSetCookies(GetParam().setCookies, url(GetParam().from));
    // EXPECT lets the loop go on after a mismatch, and the printed URL tells which request failed.
    for (const auto& [to, cookie] : GetParam().sent)
        EXPECT_EQ(store.cookieHeaderValue(url(to)), cookie) << to;
}

// A dropped cookie shows as missing from the sent value: in OtherDateForms six go in and c, d and
// e come out. The last two fix where two-digit years turn: 69 is read as 2069, so e stays, while
// 70 is read as 1970, so f is dropped.
INSTANTIATE_TEST_SUITE_P(Expiry, Store, ::testing::Values(
    StoreCase{"PastDateNotStored", "http://example.com/", {"a=1; Expires=" PAST}, {{"http://example.com/", ""}}},
    StoreCase{"FutureDateStored", "http://example.com/", {"a=1; Expires=" FUTURE}, {{"http://example.com/", "a=1"}}},
    StoreCase{"PastDateRemovesTheStoredCookie", "http://example.com/",
              {"a=1", "b=2", "a=gone; Expires=" PAST}, {{"http://example.com/", "b=2"}}},
    StoreCase{"OtherDateForms", "http://example.com/",
              {"a=1; Expires=Sunday, 06-Nov-94 08:49:37 GMT", "b=2; Expires=Sun Nov  6 08:49:37 1994",
               "c=3; Expires=Fri Dec 31 23:59:59 9999", "d=4; Expires=31-dec-9999 23:59:59",
               "e=5; Expires=Thursday, 01-Jan-69 00:00:00 GMT", "f=6; Expires=Thu, 01-Jan-70 00:00:00 GMT"},
              {{"http://example.com/", "c=3; d=4; e=5"}}},
    // A year before 1601 and hour 24 still read as (past) dates, so those cookies are not kept.
    StoreCase{"UnreadableOrImpossibleDateIgnored", "http://example.com/",
              {"a=1; Expires=tomorrow", "b=2; Expires=Tue, 30 Feb 1999 10:00:00 GMT",
               "c=3; Expires=Mon, 01 Jan 1600 00:00:00 GMT", "d=4; Expires=Wed, 09 Jun 2021 24:00:00 GMT"},
              {{"http://example.com/", "a=1; b=2"}}},
    // The later of Max-Age and Expires counts, so a stays; a Max-Age too large for a number is passed over.
    StoreCase{"MaxAgeOverridesExpires", "http://example.com/",
              {"a=1; Max-Age=0; Expires=" FUTURE, "b=2; Expires=" PAST "; Max-Age=3600",
               "c=3; Max-Age=-1", "d=4; Max-Age=99999999999999999999999; Expires=" PAST},
              {{"http://example.com/", "a=1; b=2"}}},
    StoreCase{"MaxAgeThatIsNoNumberIgnored", "http://example.com/",
              {"a=1; Max-Age=soon; Expires=" PAST, "b=2; Max-Age=1e3", "c=3; Max-Age=-"},
              {{"http://example.com/", "b=2; c=3"}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Without Domain a cookie goes back to the exact host; with it, also to hosts beneath that domain,
// matched at a dot, so badexample.com is not under example.com. A Domain the sender does not
// belong to drops the whole cookie instead of making it host-only. A host that is itself a public
// suffix may name itself, but the cookie then stays host-only.
INSTANTIATE_TEST_SUITE_P(Domains, Store, ::testing::Values(
    StoreCase{"HostOnlyWithoutDomain", "http://example.com/", {"a=1"},
              {{"http://example.com/", "a=1"}, {"http://www.example.com/", ""}}},
    StoreCase{"LeadingDotIgnored", "http://example.com/", {"a=1; Domain=.example.com"},
              {{"http://example.com/", "a=1"}, {"http://www.example.com/", "a=1"}}},
    StoreCase{"ParentDomainFromASubdomain", "http://www.example.com/", {"a=1; Domain=EXAMPLE.com"},
              {{"http://example.com/", "a=1"}, {"http://other.example.com/", "a=1"},
               {"http://badexample.com/", ""}, {"http://example.org/", ""}}},
    StoreCase{"DomainBeneathTheHostRefused", "http://example.com/", {"a=1; Domain=www.example.com"},
              {{"http://www.example.com/", ""}, {"http://example.com/", ""}}},
    StoreCase{"DomainOnlyEndingLikeTheHostRefused", "http://badexample.com/", {"a=1; Domain=example.com"},
              {{"http://example.com/", ""}, {"http://badexample.com/", ""}}},
    StoreCase{"HostOnlyAndDomainCookieOfOneNameBothKept", "http://example.com/",
              {"a=1", "a=2; Domain=example.com"},
              {{"http://example.com/", "a=1; a=2"}, {"http://www.example.com/", "a=2"}}},
    StoreCase{"PublicSuffixRefused", "http://www.example.com/", {"a=1; Domain=com"},
              {{"http://www.example.com/", ""}, {"http://example.com/", ""}}},
    StoreCase{"TwoLabelPublicSuffixRefused", "http://www.example.co.uk/", {"a=1; Domain=co.uk", "b=2; Domain=example.co.uk"},
              {{"http://www.example.co.uk/", "b=2"}, {"http://other.co.uk/", ""}}},
    StoreCase{"PublicSuffixHostKeepsItsCookieToItself", "http://co.uk/", {"a=1; Domain=co.uk"},
              {{"http://co.uk/", "a=1"}, {"http://example.co.uk/", ""}}},
    StoreCase{"IpAddressHostTakesOnlyItself", "http://127.0.0.1/", {"a=1; Domain=0.0.1", "b=2; Domain=127.0.0.1"},
              {{"http://127.0.0.1/", "b=2"}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Slashes in the query do not count towards the default path, so /a/b/c?q=/x/y gives /a/b/. Where
// several cookies match, the longer path comes first: /foo/bar gets b from /foo/ ahead of a from
// /foo, although a was stored first.
INSTANTIATE_TEST_SUITE_P(Paths, Store, ::testing::Values(
    // The default path keeps its last slash ("/a/b/"), so the folder's own name is not beneath it.
    StoreCase{"DefaultPathIsTheRequestsFolder", "http://example.com/a/b/c?q=/x/y", {"a=1"},
              {{"http://example.com/a/b", ""}, {"http://example.com/a/b/other", "a=1"},
               {"http://example.com/a", ""}, {"http://example.com/a/bc", ""}}},
    StoreCase{"DefaultPathOfATopLevelRequestIsTheRoot", "http://example.com/top", {"a=1"},
              {{"http://example.com/", "a=1"}, {"http://example.com/other/page", "a=1"}}},
    StoreCase{"PathNotStartingWithASlashTakesTheDefault", "http://example.com/a/b/c", {"a=1; Path=x", "b=2; Path="},
              {{"http://example.com/a/b/z", "a=1; b=2"}, {"http://example.com/", ""}}},
    StoreCase{"PathMatchesItselfAndWhatIsBeneath", "http://example.com/", {"a=1; Path=/foo", "b=2; Path=/foo/"},
              {{"http://example.com/foo", "a=1"}, {"http://example.com/foo/bar", "b=2; a=1"},
               {"http://example.com/foobar", ""}, {"http://example.com/", ""}}},
    StoreCase{"OneNameOnTwoPathsBothKept", "http://example.com/", {"a=1; Path=/", "a=2; Path=/p"},
              {{"http://example.com/p", "a=2; a=1"}, {"http://example.com/", "a=1"}}}),
    [](const auto& row) { return std::string(row.param.name); });

// A value is split at line feeds first: "a=1\nb=2; Path=/p\nc" gives three candidates, Path
// applies to b alone, and c is dropped for want of an equals sign. A pair is split at its first
// equals sign, so a=b=c has the value b=c.
INSTANTIATE_TEST_SUITE_P(Parsing, Store, ::testing::Values(
    StoreCase{"QuotedValueKeptAsSent", "http://example.com/", {"a=\"x y\""}, {{"http://example.com/", "a=\"x y\""}}},
    StoreCase{"ValueMayHoldEqualsSigns", "http://example.com/", {"a=b=c"}, {{"http://example.com/", "a=b=c"}}},
    StoreCase{"SpacesAroundNamesAndValuesTrimmed", "http://example.com/", {"  a = 1 ;  Path = /p  "},
              {{"http://example.com/p", "a=1"}}},
    StoreCase{"PairWithoutNameOrEqualsSignIgnored", "http://example.com/", {"a", "=1", "b=2", "; c=3"},
              {{"http://example.com/", "b=2"}}},
    StoreCase{"AttributeNamesInAnyCase", "http://www.example.com/",
              {"a=1; pATH=/p; dOmAiN=example.com", "b=2; sEcUrE", "c=3; eXpIrEs=" PAST, "d=4; MAX-age=0"},
              {{"http://other.example.com/p", "a=1"}}},
    StoreCase{"UnknownAttributesIgnored", "http://example.com/", {"a=1; Priority=High; SameSite=Lax; HttpOnly; Version"},
              {{"http://example.com/", "a=1"}}},
    StoreCase{"SeveralCookiesInOneValueOnePerLine", "http://example.com/", {"a=1\nb=2; Path=/p\nc"},
              {{"http://example.com/p", "b=2; a=1"}}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
