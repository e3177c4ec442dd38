// How a results page's text becomes links: the extension scan, the walk back to "http://",
// duplicates and the format filter, seen through the run's harvest of one page.
#include "RunHarness.h"

namespace {

struct ScanCase {
    const char* name;
    const char* text;                 // "H" stands for the image host's "http://127.0.0.1:port/img"
    std::vector<const char*> listed;  // in list order, with the same "H"
    int newLinks;
};

class Scan : public RunHarness, public ::testing::WithParamInterface<ScanCase> {
protected:
    QString expand(const char* text) const
    {
        QString s = QString::fromUtf8(text);
        return s.replace(QStringLiteral("H/"), server.url(QStringLiteral("/img/")));
    }
};

TEST_P(Scan, FindsTheLinksOfThePage)
{
    settings.linksOnly = true;   // links only: nothing is downloaded
    const int newLinks = findImageURL(expand(GetParam().text));
    QStringList expected;
    for (const char* line : GetParam().listed)
        expected << expand(line);
    EXPECT_EQ(listLines(), expected);
    EXPECT_EQ(newLinks, GetParam().newLinks);
}

INSTANTIATE_TEST_SUITE_P(Table, Scan, ::testing::Values(
    ScanCase{"in_an_attribute", R"(<a href="H/a.jpg">)", {"H/a.jpg"}, 1},
    ScanCase{"followed_by_lt", "<p>H/a.jpg</p>", {}, 0},
    ScanCase{"followed_by_gt", "<p>H/a.jpg> ", {}, 0},
    ScanCase{"ends_the_text", "see H/a.jpg", {}, 0},
    ScanCase{"ends_the_text_before_blanks", "see H/a.jpg \r\n\t ", {}, 0},
    ScanCase{"https_is_not_a_start", R"("https://127.0.0.1/b.jpg")", {}, 0},
    ScanCase{"https_after_an_http", R"("H/x https://127.0.0.1/b.jpg")",
             {"H/x https://127.0.0.1/b.jpg"}, 1},
    ScanCase{"tag_between_start_and_extension", R"("H/<b>a.jpg")", {}, 0},
    ScanCase{"nearest_http_wins", R"(H/x "H/a.jpg")", {"H/a.jpg"}, 1},
    ScanCase{"extension_order_and_exact_case",
             R"("H/a.png" "H/b.jpg" "H/c.JPG" "H/d.jPg" "H/e.jpeg" "H/f.Gif" "H/g.Jpg" "H/h.PNG")",
             {"H/b.jpg", "H/g.Jpg", "H/c.JPG", "H/f.Gif", "H/a.png", "H/h.PNG"}, 6},
    ScanCase{"same_link_twice_on_a_page", R"("H/a.jpg" "H/a.jpg")", {"H/a.jpg"}, 1},
    ScanCase{"cyrillic_text_around", R"(кот «H/a.jpg» пёс)", {"H/a.jpg"}, 1},
    ScanCase{"one_http_two_extensions", R"("H/a.jpg.png")", {"H/a.jpg", "H/a.jpg.png"}, 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RunHarness, UnwantedFormatCountsEveryOccurrenceButListsNothing)
{
    settings.gif = false;
    settings.linksOnly = true;
    const QString gif = QString::fromLatin1(link("a.gif"));
    EXPECT_EQ(findImageURL(u'"' + gif + QStringLiteral("\" \"") + gif + u'"'), 2);
    EXPECT_TRUE(listLines().isEmpty());
    EXPECT_EQ(imageRequests("a.gif"), 0);
}

TEST_F(RunHarness, ListedLinkIsNeitherCountedNorProbed)
{
    settings.linksOnly = true;
    const QString text = QStringLiteral("\"") + QString::fromLatin1(link("a.jpg")) + u'"';
    EXPECT_EQ(findImageURL(text), 1);
    EXPECT_EQ(imageRequests("a.jpg"), 1);   // the size probe
    EXPECT_EQ(findImageURL(text), 0);
    EXPECT_EQ(imageRequests("a.jpg"), 1);
    clearList();                            // a cleared list makes old links new again
    EXPECT_EQ(findImageURL(text), 1);
}

} // namespace
