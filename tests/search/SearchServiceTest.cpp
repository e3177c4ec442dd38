// The bing service's description: its results-page address and how links are read out of a page.
#include "BingService.h"
#include "HtmlText.h"
#include "ServiceCatalog.h"
#include "ServicePrinting.h"

#include "DefaultLocale.h"
#include "TestPrinting.h"

#include <QFile>
#include <QLocale>

#include <optional>

#include <gtest/gtest.h>

namespace {

// One page source and the images that must come out of it, each with its format and credits.
struct LinkCase {
    const char* name;
    // UTF-8 HTML whose "m" attributes hold JSON, so a link is wrapped twice: HTML entities on the
    // outside, JSON escapes within. They have to be undone in that order, since the quotes that
    // make the text JSON are themselves entities.
    const char* page;
    // In page order, each link once at its first place. An empty list is a valid result and not an
    // error, also for an empty page or one cut off inside an anchor.
    std::vector<FoundImage> links;
};

// Only an "a" element counts, with "iusc" as a whole word among its classes: "iuscx" and "abbr" do
// not match, "rich iusc" does. Tag and attribute names match in any letter case, and anchors
// within scripts, comments or quoted attribute values are text, not results.
class BingLinks : public ::testing::TestWithParam<LinkCase> {};

// Compares whole FoundImage values, so a wrong format or an unexpected credit fails a row as a
// wrong link does. An anchor whose metadata is broken, or whose murl is missing, no text or
// without a lower-case http or https start, is skipped without losing the anchors after it.
TEST_P(BingLinks, AreTheMurlsOfTheResultAnchors)
{
    EXPECT_EQ(BingImageLinks(QString::fromUtf8(GetParam().page)), GetParam().links);
}

// Optionals and not bare enum values, so that they share a type with HostSays and fit the same
// parameter of L.
constexpr std::optional<ImageFormat> Jpg = ImageFormat::Jpg;
constexpr std::optional<ImageFormat> Gif = ImageFormat::Gif;
constexpr std::optional<ImageFormat> Png = ImageFormat::Png;
// For links whose path does not end in a known extension; the type is then left to the image host.
// Only the path counts: "/get?id=7&name=a.GIF" gives no format although its query ends in .GIF,
// while "/a.jpg?w=800" gives Jpg.
constexpr std::optional<ImageFormat> HostSays = std::nullopt;

// An expected link without credits. The last field is nullopt and not an ImageCredits of empty
// texts, so these rows also check that a result with neither title nor page gets no credits object
// at all.
FoundImage L(const char* url, std::optional<ImageFormat> format)
{
    return {QString::fromUtf8(url), format, std::nullopt, std::nullopt};
}

// A link credited with the title and the source page of its result.
FoundImage L(const char* url, std::optional<ImageFormat> format, const char* title, const char* page)
{
    // Only the first and last credit are filled, from "t" and "purl"; this service's results give
    // nothing for the three between. A result with just one of the two still has credits, with the
    // other left empty.
    return {QString::fromUtf8(url), format, std::nullopt,
            ImageCredits{QString::fromUtf8(title), QString(), QString(), QString(), QString::fromUtf8(page)}};
}

INSTANTIATE_TEST_SUITE_P(Table, BingLinks, ::testing::Values(
    LinkCase{"entities_and_escaped_slashes",
             R"(<div><a class="iusc" style="height:180px" m="{&quot;cid&quot;:&quot;1a&quot;,&quot;murl&quot;:&quot;http:\/\/ex.com\/cats\/a.jpg&quot;,&quot;turl&quot;:&quot;https:\/\/tse.ex\/th?id=1&amp;pid=Api&quot;}" href="/images/search?view=detailV2"><img></a></div>)",
             {L("http://ex.com/cats/a.jpg", Jpg)}},
    LinkCase{"https_and_http_in_page_order",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;https:\/\/ex.com\/b.PNG&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/c.Gif&quot;}"></a>)",
             {L("https://ex.com/b.PNG", Png), L("http://ex.com/c.Gif", Gif)}},
    LinkCase{"unicode_escapes_and_surrogate_pair",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/\u043a\u043e\u0442-\ud83d\udc31.png&quot;}"></a>)",
             {L("http://ex.com/кот-\U0001F431.png", Png)}},
    LinkCase{"numeric_references_and_escaped_quote",
             R"(<a class='iusc' m='{&#34;murl&#x22;:&#x22;http:\/\/ex.com\/it&#39;s \&quot;a\&quot;\\b.Jpg&#34;}'></a>)",
             {L(R"(http://ex.com/it's "a"\b.Jpg)", Jpg)}},
    LinkCase{"ampersand_inside_the_query_leaves_the_type_to_the_host",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/get?id=7&amp;name=a.GIF&quot;}"></a>)",
             {L("http://ex.com/get?id=7&name=a.GIF", HostSays)}},
    LinkCase{"query_and_fragment_after_the_ending",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/a.jpg?w=800&amp;h=600&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/b.jpg#top&quot;}"></a>)",
             {L("http://ex.com/a.jpg?w=800&h=600", Jpg), L("http://ex.com/b.jpg#top", Jpg)}},
    LinkCase{"endings_in_any_case_and_links_without_one",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/a.jpeg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/b.jPg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/c.webp&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;https:\/\/media.licdn.com\/dms\/image\/C4E\/0\/1690?e=1&amp;v=beta&quot;}"></a>)",
             {L("http://ex.com/a.jpeg", Jpg), L("http://ex.com/b.jPg", Jpg), L("http://ex.com/c.webp", HostSays),
              L("https://media.licdn.com/dms/image/C4E/0/1690?e=1&v=beta", HostSays)}},
    LinkCase{"malformed_metadata_is_skipped",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/broken.jpg&quot;"></a>)"
             R"(<a class="iusc" m="{murl:&quot;http:\/\/ex.com\/bare.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/tail.jpg&quot;} {}"></a>)"
             R"(<a class="iusc" m=""></a><a class="iusc"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/good.jpg&quot;}"></a>)",
             {L("http://ex.com/good.jpg", Jpg)}},
    LinkCase{"murl_missing_or_not_a_text",
             R"(<a class="iusc" m="{&quot;turl&quot;:&quot;http:\/\/ex.com\/t.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:17}"></a>)"
             R"(<a class="iusc" m="[&quot;http:\/\/ex.com\/a.jpg&quot;]"></a>)",
             {}},
    LinkCase{"only_http_and_https_links",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;\/\/ex.com\/a.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;ftp:\/\/ex.com\/b.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;data:image\/gif;base64,R0lGODlh&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;HTTP:\/\/ex.com\/c.jpg&quot;}"></a>)",
             {}},
    LinkCase{"only_result_anchors",
             R"(<div class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/div.jpg&quot;}"></div>)"
             R"(<a class="iuscx" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/other.jpg&quot;}"></a>)"
             R"(<abbr class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/abbr.jpg&quot;}"></abbr>)"
             R"(<p title='<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/quoted.jpg&quot;}">'>text</p>)"
             R"(<A M="{&quot;murl&quot;:&quot;http:\/\/ex.com\/upper.jpg&quot;}" CLASS="rich iusc">x</A>)",
             {L("http://ex.com/upper.jpg", Jpg)}},
    LinkCase{"scripts_styles_and_comments_hide_no_anchor",
             R"(<script>if (a<b && c) x = '<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/js.jpg&quot;}">';</script>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/1.jpg&quot;}"></a>)"
             R"(<style>a<b{}</STYLE><!-- <a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/c.jpg&quot;}"> -->)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/2.jpg&quot;}"></a>)",
             {L("http://ex.com/1.jpg", Jpg), L("http://ex.com/2.jpg", Jpg)}},
    LinkCase{"markup_inside_a_quoted_value",
             R"(<a data-x="<b>" class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/a&gt;b.png&quot;}" title="x > y">)",
             {L("http://ex.com/a>b.png", Png)}},
    // Inline collection cards repeat results.
    LinkCase{"same_link_twice_is_taken_once",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/a.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/b.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/a.jpg&quot;}"></a>)",
             {L("http://ex.com/a.jpg", Jpg), L("http://ex.com/b.jpg", Jpg)}},
    // The shapes of saved real pages.
    LinkCase{"hit_highlight_characters_in_the_title",
             "<a class=\"iusc\" m=\"{&quot;t&quot;:&quot;\xee\x80\x80" "cat\xee\x80\x81 on a mat&quot;,"
             "&quot;murl&quot;:&quot;https:\\/\\/ex.com\\/cat.jpg&quot;}\"></a>",
             {L("https://ex.com/cat.jpg", Jpg, "cat on a mat", "")}},
    LinkCase{"commas_and_colons_unencoded_in_the_query",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;https:\/\/ex.com\/crop.png?box=0,0,640,480&amp;at=12:30&quot;}"></a>)",
             {L("https://ex.com/crop.png?box=0,0,640,480&at=12:30", Png)}},
    LinkCase{"non_ascii_path",
             R"(<a class="iusc" m="{&quot;murl&quot;:&quot;https:\/\/ex.com\/images\/头像\/1.png&quot;}"></a>)",
             {L("https://ex.com/images/头像/1.png", Png)}},
    LinkCase{"anchor_to_a_thumbnail_proxy_gives_its_murl",
             R"(<a class="iusc" href="http://tse2.mm.bing.net/th?id=OIP.x&amp;pid=15.1" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/full.jpg&quot;,&quot;turl&quot;:&quot;http:\/\/tse2.mm.bing.net\/th?id=OIP.x&quot;}">)"
             R"(<img class="mimg" src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==" data-src="http://tse2.mm.bing.net/th?id=OIP.x"></a>)",
             {L("http://ex.com/full.jpg", Jpg)}},
    LinkCase{"line_ends_mixed_and_attributes_in_any_order",
             "<li>\r\n<a\r\nm=\"{&quot;murl&quot;:&quot;http:\\/\\/ex.com\\/1.gif&quot;}\"\nhref=\"/x\"\r\n\tclass=\"iusc\"\n>\r\n</a>\n"
             "<a h=\"ID=images\" class=\"iusc\"\r\nm=\"{&quot;murl&quot;:&quot;http:\\/\\/ex.com\\/2.GIF&quot;}\"></a>\r\n",
             {L("http://ex.com/1.gif", Gif), L("http://ex.com/2.GIF", Gif)}},
    // The title and the page a result comes from are its credits; a result without either has none.
    LinkCase{"title_and_source_page_are_the_credits",
             R"(<a class="iusc" m="{&quot;t&quot;:&quot;Ginger cat &amp; dog&quot;,&quot;purl&quot;:&quot;https:\/\/ex.org\/pets?id=1&amp;p=2&quot;,)"
             R"(&quot;murl&quot;:&quot;http:\/\/ex.com\/a.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;purl&quot;:&quot;http:\/\/ex.org\/b&quot;,&quot;murl&quot;:&quot;http:\/\/ex.com\/b.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;t&quot;:&quot;  Just\ta title\n&quot;,&quot;murl&quot;:&quot;http:\/\/ex.com\/c.jpg&quot;}"></a>)",
             {L("http://ex.com/a.jpg", Jpg, "Ginger cat & dog", "https://ex.org/pets?id=1&p=2"),
              L("http://ex.com/b.jpg", Jpg, "", "http://ex.org/b"), L("http://ex.com/c.jpg", Jpg, "Just a title", "")}},
    LinkCase{"empty_title_and_page_that_is_no_web_link_give_no_credits",
             R"(<a class="iusc" m="{&quot;t&quot;:&quot;\ue000\ue001 &quot;,&quot;purl&quot;:&quot;javascript:void(0)&quot;,)"
             R"(&quot;murl&quot;:&quot;http:\/\/ex.com\/a.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;t&quot;:17,&quot;purl&quot;:[&quot;http:\/\/ex.org&quot;],&quot;murl&quot;:&quot;http:\/\/ex.com\/b.jpg&quot;}"></a>)"
             R"(<a class="iusc" m="{&quot;t&quot;:&quot;Kept&quot;,&quot;purl&quot;:&quot;\/\/ex.org\/relative&quot;,&quot;murl&quot;:&quot;http:\/\/ex.com\/c.jpg&quot;}"></a>)",
             {L("http://ex.com/a.jpg", Jpg), L("http://ex.com/b.jpg", Jpg), L("http://ex.com/c.jpg", Jpg, "Kept", "")}},
    LinkCase{"page_without_results", "<html><body><p>Нет результатов</p></body></html>", {}},
    LinkCase{"cut_inside_an_anchor", R"(<a class="iusc" m="{&quot;murl&quot;:&quot;http:\/\/ex.com\/a.jpg)", {}},
    LinkCase{"empty_page", "", {}}),
    [](const auto& row) { return std::string(row.param.name); });

// Ties the try-out page to the parser and to the pictures beside it: a change to the page, its
// images or the reading of links shows up here.
TEST(BingLinks, OfTheTryOutPageAreItsTwelveImages)
{
    // The macro must be a string literal, since it is joined to the path at compile time. The
    // files are thus read from the source tree, whatever the working directory is.
    QFile file(QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tryout/bing.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The page carries a placeholder for its host. Any host will do here, as the links are only
    // compared and never requested.
    const QString page = QString::fromUtf8(file.readAll()).replace(QStringLiteral("{{HOST}}"), QStringLiteral("127.0.0.1:8"));
    const std::vector<FoundImage> links = BingImageLinks(page);
    // Has to be an ASSERT: front() and links[4] below would be undefined on a shorter list.
    ASSERT_EQ(links.size(), 12u);
    EXPECT_EQ(links.front(), L("http://127.0.0.1:8/img/sunset.jpg", Jpg, "sunset", "http://127.0.0.1:8/sunset"));
    EXPECT_EQ(links[4], L("http://127.0.0.1:8/img/night.gif", Gif, "night", "http://127.0.0.1:8/night"));
    // The name after the link's last slash must exist as a file in tryout/img, so that the page
    // offers no picture that cannot be served.
    for (const FoundImage& link : links)
        EXPECT_TRUE(QFile::exists(QStringLiteral(SNAPCOMBER_SOURCE_DIR "/tryout/img/") + link.link.section(u'/', -1)))
            << link.link.toStdString();
}

// Text as it stands in HTML, and what is left of it after a single pass.
struct EntityCase {
    const char* name;
    const char* text;
    const char* decoded;
};

class Entities : public ::testing::TestWithParam<EntityCase> {};

// One pass only: a decoded ampersand must not start a new entity, so "&amp;quot;" ends as "&quot;"
// and not as a quotation mark. A second pass would damage links and titles that contain entity
// text of their own.
TEST_P(Entities, AreDecodedOnce)
{
    EXPECT_EQ(DecodeHtmlEntities(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().decoded));
}

// Numbers may be decimal or hexadecimal with either x: &#X41; is A, &#1082; is к, and &#x1F431;
// needs a surrogate pair in a QString. What cannot be decoded stays as written: unknown names, a
// missing semicolon, and the numbers 0, D800 (half a surrogate pair) and 110000 (one past the last
// code point). In "a & b; &quot;" the lone ampersand must not swallow the text up to the next
// semicolon.
INSTANTIATE_TEST_SUITE_P(Table, Entities, ::testing::Values(
    EntityCase{"named", "&quot;&amp;&lt;&gt;&apos;", R"("&<>')"},
    EntityCase{"numeric", "&#39;&#x27;&#X41;&#1082;&#x1F431;", "''Aк\U0001F431"},
    EntityCase{"decoded_once", "&amp;quot; &amp;amp;", "&quot; &amp;"},
    EntityCase{"unknown_and_unfinished_kept", "&nbsp; & &amp &#; &#xZZ; &#0; &#xD800; &#x110000;",
               "&nbsp; & &amp &#; &#xZZ; &#0; &#xD800; &#x110000;"},
    EntityCase{"far_semicolon_kept", "a & b; &quot;", R"(a & b; ")"}),
    [](const auto& row) { return std::string(row.param.name); });

// One request and the exact address it must produce.
struct BingPageCase {
    const char* name;
    const char* site;
    // Unencoded, as the user types it. The address carries every byte in percent form, so the & of
    // "a&b" becomes %26 and cannot begin a new parameter.
    QString query;
    // Counted from 0, while the service's "first" parameter counts results from 1.
    int page;
    const char* url;
    // Rows that leave this out check that an address without wishes carries no qft parameter.
    PictureWishes wishes = {};
};

class BingPage : public ::testing::TestWithParam<BingPageCase> {};

// The whole address is compared, so the order of the parameters is fixed as well. The mkt=en-US in
// the rows depends on the process's default locale, which this test leaves alone: the market
// follows that locale, as the BingMarkets tests show.
TEST_P(BingPage, AddressIsComposedExactly)
{
    const BingPageCase& c = GetParam();
    EXPECT_EQ(ServiceCatalog::Bing().request(QString::fromLatin1(c.site), c.query, PageCursor{c.page, QString()}, c.wishes).url,
              QString::fromUtf8(c.url));
}

// Short names that keep the rows of both tables below readable.
constexpr LicenceChoice Share = LicenceChoice::Share;
constexpr LicenceChoice Commercial = LicenceChoice::ShareCommercial;
constexpr LicenceChoice ModifyCommercial = LicenceChoice::ShareModifyCommercial;

// "first" is page times 35 plus 1: pages 0, 1 and 2 ask for 1, 36 and 71. The largest page gives
// 2147483647 * 35 + 1 = 75161927646, which needs 64-bit arithmetic. A slash at the end of the site
// is not doubled. Filters share one qft value, licence before size, and the size filter needs both
// sides above 0: 1 by 1 is sent, 800 by -1 is not.
INSTANTIATE_TEST_SUITE_P(Table, BingPage, ::testing::Values(
    BingPageCase{"first", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1"},
    BingPageCase{"second", "https://www.bing.com", QStringLiteral("cat"), 1,
                 "https://www.bing.com/images/async?q=%63%61%74&first=36&count=35&mkt=en-US&mmasync=1"},
    BingPageCase{"third_cyrillic_with_blank", "https://www.bing.com", QStringLiteral(u"рыжий кот"), 2,
                 "https://www.bing.com/images/async?q=%D1%80%D1%8B%D0%B6%D0%B8%D0%B9%20%D0%BA%D0%BE%D1%82"
                 "&first=71&count=35&mkt=en-US&mmasync=1"},
    BingPageCase{"site_with_port_and_slash", "http://127.0.0.1:8080/", QStringLiteral("a&b"), 0,
                 "http://127.0.0.1:8080/images/async?q=%61%26%62&first=1&count=35&mkt=en-US&mmasync=1"},
    BingPageCase{"largest_page", "https://www.bing.com", QStringLiteral("cat"), 2147483647,
                 "https://www.bing.com/images/async?q=%63%61%74&first=75161927646&count=35&mkt=en-US&mmasync=1"},
    // What the user wishes of a picture becomes the results filters.
    BingPageCase{"creative_commons", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:licenseType-Any", {Share, 0, 0}},
    BingPageCase{"commercial_use", "https://www.bing.com", QStringLiteral("cat"), 1,
                 "https://www.bing.com/images/async?q=%63%61%74&first=36&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:license-L2_L3_L4", {Commercial, 0, 0}},
    BingPageCase{"modification_and_commercial_use", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:license-L2_L3", {ModifyCommercial, 0, 0}},
    BingPageCase{"minimum_size", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:imagesize-custom_800_600", {LicenceChoice::Any, 800, 600}},
    BingPageCase{"licence_and_minimum_size_in_one_value", "https://www.bing.com", QStringLiteral("a&b"), 2,
                 "https://www.bing.com/images/async?q=%61%26%62&first=71&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:license-L2_L3+filterui:imagesize-custom_1920_1080", {ModifyCommercial, 1920, 1080}},
    // With one side only no size filter is sent (never a 0): the picture's own header decides.
    BingPageCase{"width_only", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:licenseType-Any", {Share, 1024, 0}},
    BingPageCase{"height_only", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1",
                 {LicenceChoice::Any, 0, 768}},
    BingPageCase{"width_with_a_negative_height", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:license-L2_L3_L4", {Commercial, 800, -1}},
    BingPageCase{"smallest_of_both_sides", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1"
                 "&qft=+filterui:imagesize-custom_1_1", {LicenceChoice::Any, 1, 1}},
    BingPageCase{"negative_minimum_is_none", "https://www.bing.com", QStringLiteral("cat"), 0,
                 "https://www.bing.com/images/async?q=%63%61%74&first=1&count=35&mkt=en-US&mmasync=1",
                 {LicenceChoice::Any, -1, -300}}),
    [](const auto& row) { return std::string(row.param.name); });

// A licence, with or without a size, and the filters it must turn into.
struct BingLicenceCase {
    const char* name;
    PictureWishes wishes;
    // Empty when no filter is expected, which the test treats as an address without the parameter.
    const char* filters;   // the "qft" value
};

class BingLicence : public ::testing::TestWithParam<BingLicenceCase> {};

// Looks at the filters alone, apart from the rest of the address, and adds rules that hold for
// each row whatever its expected text says.
TEST_P(BingLicence, IsOneFilterNeverCreativeCommonsWithACommercialOne)
{
    // A default PageCursor is enough, as the page has no bearing on the filters.
    const QString url = ServiceCatalog::Bing().request(QStringLiteral("https://www.bing.com"), QStringLiteral("cat"),
                                                       PageCursor{}, GetParam().wishes).url;
    // -1 when the address has no such parameter, which is right for the row without any wish.
    const qsizetype at = url.indexOf(u"&qft=");
    // Skips the five characters of "&qft=" and takes everything to the end, so it relies on qft
    // being the last parameter. A parameter added after it would end up in the compared text.
    EXPECT_EQ(at < 0 ? QString() : url.sliced(at + 5), QString::fromLatin1(GetParam().filters));
    // The general Creative Commons filter and a commercial one must not meet in one address; the
    // more specific choice replaces the general one instead of being added to it.
    EXPECT_FALSE(url.contains(u"licenseType-Any") && url.contains(u"license-L")) << url.toStdString();
    // Counts both spellings, since "licenseType" contains "license" too. This also catches the
    // same filter sent twice, which the line above would let through.
    EXPECT_LE(url.count(u"license"), 1) << url.toStdString();
}

// All four licence choices, each without and with a minimum size. The size must not change the
// licence part: it is appended with its own plus sign, as in
// +filterui:license-L2_L3+filterui:imagesize-custom_640_480.
INSTANTIATE_TEST_SUITE_P(Table, BingLicence, ::testing::Values(
    BingLicenceCase{"any", {LicenceChoice::Any, 0, 0}, ""},
    BingLicenceCase{"share", {Share, 0, 0}, "+filterui:licenseType-Any"},
    BingLicenceCase{"share_commercial", {Commercial, 0, 0}, "+filterui:license-L2_L3_L4"},
    BingLicenceCase{"share_modify_commercial", {ModifyCommercial, 0, 0}, "+filterui:license-L2_L3"},
    BingLicenceCase{"any_with_a_size", {LicenceChoice::Any, 640, 480}, "+filterui:imagesize-custom_640_480"},
    BingLicenceCase{"share_with_a_size", {Share, 640, 480}, "+filterui:licenseType-Any+filterui:imagesize-custom_640_480"},
    BingLicenceCase{"share_commercial_with_a_size", {Commercial, 640, 480},
                    "+filterui:license-L2_L3_L4+filterui:imagesize-custom_640_480"},
    BingLicenceCase{"share_modify_commercial_with_a_size", {ModifyCommercial, 640, 480},
                    "+filterui:license-L2_L3+filterui:imagesize-custom_640_480"}),
    [](const auto& row) { return std::string(row.param.name); });

// A user's locale with the market code and the language header that follow from it.
struct MarketCase {
    const char* name;
    QLocale locale;
    const char* market;
    // The market first, then its bare language at a lower weight, so that a page in another
    // variant of the language is still preferred to a foreign one.
    const char* acceptLanguage;
};

class BingMarkets : public ::testing::TestWithParam<MarketCase> {};

// Hands the locale over directly, so the rows need no change to the process's default. That the
// default is really used is checked by the request test further down.
TEST_P(BingMarkets, FollowTheUsersLanguage)
{
    const BingMarket market = BingMarketOf(GetParam().locale);
    // The locale's name goes into the message because it shows what Qt made of the row's text,
    // such as a territory filled in for a bare language.
    EXPECT_EQ(market.code, QString::fromLatin1(GetParam().market)) << GetParam().locale.name().toStdString();
    EXPECT_EQ(market.acceptLanguage, QByteArray(GetParam().acceptLanguage));
}

// QLocale supplies a territory where the text has none, so "uk" becomes uk-UA. A codeset is
// dropped, and so is the script: traditional Chinese in Taiwan is plain zh-TW. Where no two-letter
// territory results, as for es_419, the whole market falls back to en-US, its language included; C
// and POSIX do the same.
INSTANTIATE_TEST_SUITE_P(Table, BingMarkets, ::testing::Values(
    MarketCase{"russian", QLocale(QStringLiteral("ru_RU")), "ru-RU", "ru-RU,ru;q=0.9"},
    MarketCase{"russian_with_a_codeset", QLocale(QStringLiteral("ru_RU.UTF-8")), "ru-RU", "ru-RU,ru;q=0.9"},
    MarketCase{"language_only_takes_its_territory", QLocale(QStringLiteral("uk")), "uk-UA", "uk-UA,uk;q=0.9"},
    MarketCase{"british", QLocale(QStringLiteral("en_GB")), "en-GB", "en-GB,en;q=0.9"},
    MarketCase{"brazilian", QLocale(QStringLiteral("pt_BR")), "pt-BR", "pt-BR,pt;q=0.9"},
    MarketCase{"taiwanese", QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), "zh-TW",
               "zh-TW,zh;q=0.9"},
    MarketCase{"american", QLocale(QStringLiteral("en_US")), "en-US", "en-US,en;q=0.9"},
    MarketCase{"territory_of_digits", QLocale(QStringLiteral("es_419")), "en-US", "en-US,en;q=0.9"},
    MarketCase{"c", QLocale::c(), "en-US", "en-US,en;q=0.9"},
    MarketCase{"c_utf8", QLocale(QStringLiteral("C.UTF-8")), "en-US", "en-US,en;q=0.9"},
    MarketCase{"posix", QLocale(QStringLiteral("POSIX")), "en-US", "en-US,en;q=0.9"}),
    [](const auto& row) { return std::string(row.param.name); });

// The complete header list of a results-page request. Only the language line varies, so a test
// passes just that value.
QList<QByteArray> bingHeaders(const QByteArray& acceptLanguage)
{
    // The order counts, because the tests compare whole lists: a header added, dropped or moved in
    // the service has to be changed here too.
    return {"User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0",
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
            "Accept-Language: " + acceptLanguage, "Referer: https://www.bing.com/"};
}

// Checks that one locale reaches both places, the mkt parameter and the Accept-Language header;
// the two must agree within a request.
TEST(BingMarkets, OfTheUsersLocaleAreAskedForInThePageAndItsHeaders)
{
    // Page 1, hence first=36 in both addresses.
    const PageCursor second{1, QString()};
    {
        // Each half has its own block, so this object is gone before the next locale is set. Two
        // of them alive at once would make the result depend on their nesting.
        const DefaultLocale locale(QLocale(QStringLiteral("ru_RU")));
        const PageRequest asked = ServiceCatalog::Bing().request(QStringLiteral("https://www.bing.com"),
                                                                 QStringLiteral("кот"), second, {});
        EXPECT_EQ(asked.url, QStringLiteral("https://www.bing.com/images/async?q=%D0%BA%D0%BE%D1%82&first=36&count=35"
                                            "&mkt=ru-RU&mmasync=1"));
        // The Referer stays the service's own front page for every market; only the language line
        // follows the locale.
        EXPECT_EQ(asked.headerLines, bingHeaders("ru-RU,ru;q=0.9"));
    }
    {
        // The C locale names neither language nor territory, so this half checks the fallback
        // through the whole request and not just in BingMarketOf.
        const DefaultLocale locale(QLocale::c());
        const PageRequest asked = ServiceCatalog::Bing().request(QStringLiteral("https://www.bing.com"),
                                                                 QStringLiteral("cat"), second, {});
        EXPECT_EQ(asked.url, QStringLiteral("https://www.bing.com/images/async?q=%63%61%74&first=36&count=35"
                                            "&mkt=en-US&mmasync=1"));
        EXPECT_EQ(asked.headerLines, bingHeaders("en-US,en;q=0.9"));
    }
}

// The classic pages take neither a licence nor a size: what the user wishes changes nothing of them.
TEST(ClassicPage, IsAskedForAsEverWhateverTheWishes)
{
    const SearchService& classic = ServiceCatalog::Classic();
    // The yardstick: the same site, query and page with empty wishes. Comparing with it, and not
    // with a fixed address, leaves the exact form of the classic address to the run tests.
    const PageRequest plain = classic.request(QStringLiteral("www.google.com"), QStringLiteral("cat"), {3, QString()}, {});
    // A licence alone, a licence with both sides, and a single side without a licence: the kinds
    // of wish that a filter could come from.
    for (const PictureWishes& wishes : {PictureWishes{Share, 0, 0}, PictureWishes{ModifyCommercial, 1920, 1080},
                                        PictureWishes{LicenceChoice::Any, 0, 1}}) {
        const PageRequest asked = classic.request(QStringLiteral("www.google.com"), QStringLiteral("cat"), {3, QString()}, wishes);
        EXPECT_EQ(asked.url, plain.url);
        EXPECT_EQ(asked.headerLines, plain.headerLines);
        // Classic pages do not allow https, and a wish must not switch it on either.
        EXPECT_FALSE(asked.httpsAllowed);
    }
}

} // namespace
