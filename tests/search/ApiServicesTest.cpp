// The two API services' replies read into images, pages and refusals; the link rules of every
// service but the classic one; the refusal message.
#include "OpenverseService.h"
#include "ServiceCatalog.h"
#include "ServicePrinting.h"
#include "ServiceRefusal.h"
#include "WebImages.h"
#include "WikimediaService.h"

#include "TestPrinting.h"

#include <QTimeZone>

#include <ostream>

#include <gtest/gtest.h>

namespace {

// The format constants are optionals, so a row can hand them to image() and compare them with what
// FormatOfLink returns without a conversion at each use.
constexpr std::optional<ImageFormat> Jpg = ImageFormat::Jpg;
constexpr std::optional<ImageFormat> Gif = ImageFormat::Gif;
constexpr std::optional<ImageFormat> Png = ImageFormat::Png;
// The absent format: neither the service's reply nor the link's ending tells the type. The
// Openverse row with the link ending in /e and a null filetype expects it, and in the link table
// it is the value that makes the test fall back on the row's own type.
constexpr std::optional<ImageFormat> HostSays = std::nullopt;

// Builds a reply by hand in place of a network exchange. The status is set before succeeded() is
// asked, so the answer can rest on it; asking earlier would judge a half-filled reply. Header
// lines are whole "Name: value" strings, as in "Retry-After: 600".
HttpReply replyOf(int status, const QByteArray& reason, const QByteArray& body, QList<QByteArray> headers = {})
{
    HttpReply reply;
    reply.status = status;
    // Status 429 with the reason "Too Many Requests" gives "HTTP/1.1 429 Too Many Requests". The
    // refusal messages quote this line without its version, so the code and the reason here must
    // match the expected text of the row.
    reply.statusLine = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason;
    reply.headerLines = std::move(headers);
    reply.body = body;
    // A failed reply keeps its text unset and carries the raw body alone. The throttled Openverse
    // row still expects the body's "detail" in its message, so a reader has to take the
    // explanation of a refusal from the body and not from the text.
    if (reply.succeeded())
        reply.text = QString::fromUtf8(body);
    return reply;
}

// The optional arguments follow the field order of FoundImage, which is filled by position:
// credits, then pixel size, then licence terms. Reordering the struct's fields means reordering
// this return and checking that the types still tell the arguments apart. A nullopt stands for
// something the reply did not tell.
FoundImage image(const char* link, std::optional<ImageFormat> format, std::optional<std::int64_t> bytes,
                 std::optional<ImageCredits> credits = std::nullopt, std::optional<QSize> pixels = std::nullopt,
                 std::optional<LicenceTerms> licence = std::nullopt)
{
    return {QString::fromUtf8(link), format, bytes, std::move(credits), pixels, licence};
}

// What a licence allows: open (Creative Commons or public domain), commercial use, changes.
constexpr LicenceTerms kAllowsAll{true, true, true};
// Terms of the NC licences without ND: "CC BY-NC-SA 4.0" is open and may be changed, but not used
// commercially.
constexpr LicenceTerms kNoCommerce{true, false, true};
// Terms of the ND licences without NC, such as "CC BY-ND 2.0".
constexpr LicenceTerms kNoChanges{true, true, false};
// NC and ND together, also when the name is written with hyphens and in lower case, as in
// "cc-by-nc-nd-3.0".
constexpr LicenceTerms kNeither{true, false, false};
// Default terms, expected when the reply names no licence, and also for a name that is not
// recognised as an open one, such as "GODL-India". An unknown licence thus grants nothing, and is
// not taken for a free one.
constexpr LicenceTerms kNotOpen{};

// Five strings in the field order of ImageCredits; since they share one type, swapped arguments
// would still compile. An empty literal matches a null QString, because Qt's comparison treats the
// two as equal, so "" in a row means a credit that was not given.
ImageCredits credits(const char* title, const char* author, const char* licence, const char* licenceUrl,
                     const char* page)
{
    return {QString::fromUtf8(title), QString::fromUtf8(author), QString::fromUtf8(licence),
            QString::fromUtf8(licenceUrl), QString::fromUtf8(page)};
}

// One row for both services: a reply to feed in and the whole reading expected back. The wishes
// come last and have a default, so rows that do not depend on them can leave them out.
struct ReadCase {
    const char* name;
    HttpReply reply;
    // Counted from zero. Openverse counts its own pages from one, so cursor page 2 is the third
    // and last page of a reply with a page_count of 3.
    int page;                          // the cursor's page
    // Compared as a vector, so the order counts as much as the content: a right set of images in
    // the wrong rank fails the row.
    std::vector<FoundImage> images;
    // Three outcomes share this field. With nullopt there is nothing more to ask, an empty string
    // means a further page that is found by its number alone (Openverse), and a filled string is
    // the piece of query to send with the next request (Commons).
    std::optional<QString> next;       // the next cursor's continuation; nullopt: the last page
    // The full message shown to the user, compared to the last character. It is empty in the rows
    // where the reply is readable, including the one with no results: finding nothing is not a
    // refusal.
    QString refusal;
    PictureWishes wishes = {};
};

// GoogleTest finds this overload through the namespace of the argument's type, so it has to stay
// beside ReadCase. A failure then prints the row's name instead of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

// Shared by both services' tables. It returns void because ASSERT_EQ leaves the function with a
// bare return, and that return ends this helper, not the test that called it.
void expectReading(const SearchService& service, const ReadCase& c)
{
    // The cursor passed in has an empty continuation whatever its page, so the expected next
    // cursor has to come from the reply and the page number.
    const PageReading reading = service.read(c.reply, PageCursor{c.page, QString()}, c.wishes);
    EXPECT_EQ(reading.refusal, c.refusal);
    EXPECT_EQ(reading.images, c.images);
    // An assertion and not an expectation, because the lines below depend on it: once both sides
    // agree on having a value, testing reading.next is enough to make dereferencing c.next valid.
    ASSERT_EQ(reading.next.has_value(), c.next.has_value());
    if (reading.next) {
        // The cursor advances by one page even where the service itself counts in results: the
        // first Commons row moves from page 0 to 1 while its continuation says gsroffset=20.
        EXPECT_EQ(reading.next->page, c.page + 1);
        EXPECT_EQ(reading.next->continuation, *c.next);
    }
}

// Wikimedia Commons -------------------------------------------------------------------------------

// One page of the reply, as formatversion=2 writes it.
QByteArray commonsPage(int index, const char* title, const char* url, const char* mime, qint64 size,
                       const QByteArray& metadata = QByteArray(), const char* width = "800", const char* height = "600")
{
    // Width and height are pasted in as bare JSON, which lets a row send null, 800.5, 1e300 or a
    // quoted "800". Title, link and type are put between quotes without escaping, so they must not
    // hold a quote or a backslash. The description link takes the title with underscores for
    // spaces: "File:B b.png" becomes "File:B_b.png". Empty metadata leaves an empty extmetadata
    // object.
    return QByteArray(R"({"pageid":)") + QByteArray::number(1000 + index) + R"(,"ns":6,"title":")" + title
        + R"(","index":)" + QByteArray::number(index) + R"(,"imagerepository":"local","imageinfo":[{"size":)"
        + QByteArray::number(size) + R"(,"width":)" + width + R"(,"height":)" + height + R"(,"url":")" + url
        + R"(","descriptionurl":"https://commons.wikimedia.org/wiki/)" + QByteArray(title).replace(' ', '_')
        + R"(","descriptionshorturl":"https://commons.wikimedia.org/w/index.php?curid=1","mime":")" + mime
        + R"(","extmetadata":{)" + metadata + "}}]}";
}

// The second argument is a complete JSON object for "continue". Left null, the key is missing
// altogether, and the reading is then expected to treat the page as the last one.
QByteArray commonsReply(const QList<QByteArray>& pages, const char* next = nullptr)
{
    // Each leading piece ends in its own comma, so the "continue" part can be put in or left out
    // and the JSON stays valid.
    QByteArray json = R"({"batchcomplete":true,)";
    if (next)
        json += R"("continue":)" + QByteArray(next) + ',';
    return json + R"("query":{"pages":[)" + pages.join(',') + "]}}";
}

// The artist comes as HTML inside JSON. The expected credit is "Jane Doe (own work)": tags
// dropped, the entity decoded, the line break turned into a space. That piece needs the raw string
// delimiter x, since its text contains a closing parenthesis followed by a quote, which would end
// a plain raw string too early.
const char* const kCatMetadata =
    R"("ObjectName":{"value":"Cat on a mat","source":"commons-desc-page"},)"
    R"x("Artist":{"value":"<a href=\"//commons.wikimedia.org/wiki/User:Jane\" title=\"User:Jane\">Jane&nbsp;Doe</a>\n(<i>own work</i>)","source":"commons-desc-page"},)x"
    R"("LicenseShortName":{"value":"CC BY-SA 4.0","source":"commons-desc-page","hidden":""},)"
    R"("LicenseUrl":{"value":"https://creativecommons.org/licenses/by-sa/4.0","source":"commons-desc-page","hidden":""})";

// Gives the licence's short name and nothing else, so title, author and licence link are missing
// from the metadata. licensed() describes the credits expected for exactly this shape, and the two
// must be changed together.
QByteArray licenceMetadata(const char* shortName)
{
    return QByteArray(R"("LicenseShortName":{"value":")") + shortName + R"(","source":"commons-desc-page","hidden":""})";
}

// With no ObjectName in the metadata the title falls back to the file's name without "File:", so
// "A.jpg" serves both as title and as the end of the page link. The name is joined to the link
// unchanged and should therefore hold no spaces, which a real description link writes as
// underscores.
ImageCredits licensed(const char* file, const char* shortName)
{
    return {QString::fromUtf8(file), QString(), QString::fromUtf8(shortName), QString(),
            QStringLiteral("https://commons.wikimedia.org/wiki/File:") + QString::fromUtf8(file)};
}

// TEST_P needs a suite class that carries the row type. It has no state, so the rows cannot
// influence one another.
class CommonsReading : public ::testing::TestWithParam<ReadCase> {};

// Rank comes from each page's "index" and not from its place in the array: the first row sends 3,
// 1, 2 and expects Cat.jpg, then B_b.png, then C.gif. The wishes do not filter the reading: under
// a commercial choice an NC file is still returned, with its terms.
TEST_P(CommonsReading, GivesImagesInRankOrderWithSizesTypesAndCredits)
{
    // Refusals reach the reader in two ways. The maxlag row has status 200 and an error object,
    // told by its code and info; the 403 and 429 rows have bodies that are no JSON, so the status
    // line alone explains them. A body that cannot be parsed under status 200 gets a message of
    // its own about an unreadable reply.
    expectReading(ServiceCatalog::Wikimedia(), GetParam());
}

// In the first row the continuation comes back as "&continue=gsroffset%7C%7C&gsroffset=20": each
// member of the object becomes a parameter, the bars are percent-encoded and the number 20 is
// written as text. In the size row 2147483647 is still accepted, being the largest 32-bit int,
// while 0, -1, 800.5, null, 1e300 and a quoted number lose the size but keep the image. The
// closing lambda turns the row names into test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CommonsReading, ::testing::Values(
    ReadCase{"ranked_by_index_not_by_array_order",
             replyOf(200, "OK", commonsReply({
                 commonsPage(3, "File:C.gif", "https://upload.wikimedia.org/wikipedia/commons/c/cc/C.gif", "image/gif", 300),
                 commonsPage(1, "File:Cat.jpg", "https://upload.wikimedia.org/wikipedia/commons/a/aa/Cat.jpg", "image/jpeg",
                             123456, kCatMetadata),
                 commonsPage(2, "File:B b.png", "https://upload.wikimedia.org/wikipedia/commons/b/bb/B_b.png", "image/png", 2048)},
                 R"({"gsroffset":20,"continue":"gsroffset||"})")),
             0,
             {image("https://upload.wikimedia.org/wikipedia/commons/a/aa/Cat.jpg", Jpg, 123456,
                    credits("Cat on a mat", "Jane Doe (own work)", "CC BY-SA 4.0",
                            "https://creativecommons.org/licenses/by-sa/4.0", "https://commons.wikimedia.org/wiki/File:Cat.jpg"),
                    QSize(800, 600), kAllowsAll),
              image("https://upload.wikimedia.org/wikipedia/commons/b/bb/B_b.png", Png, 2048,
                    credits("B b.png", "", "", "", "https://commons.wikimedia.org/wiki/File:B_b.png"), QSize(800, 600),
                    kNotOpen),
              image("https://upload.wikimedia.org/wikipedia/commons/c/cc/C.gif", Gif, 300,
                    credits("C.gif", "", "", "", "https://commons.wikimedia.org/wiki/File:C.gif"), QSize(800, 600),
                    kNotOpen)},
             QStringLiteral("&continue=gsroffset%7C%7C&gsroffset=20"), {}},
    ReadCase{"other_types_are_skipped",
             replyOf(200, "OK", commonsReply({
                 commonsPage(1, "File:A.pdf", "https://upload.wikimedia.org/a.pdf", "application/pdf", 10),
                 commonsPage(2, "File:B.djvu", "https://upload.wikimedia.org/b.djvu", "image/vnd.djvu", 10),
                 commonsPage(3, "File:C.webm", "https://upload.wikimedia.org/c.webm", "video/webm", 10),
                 commonsPage(4, "File:D.svg", "https://upload.wikimedia.org/d.svg", "image/svg+xml", 10),
                 commonsPage(5, "File:E.tif", "https://upload.wikimedia.org/e.tif", "image/tiff", 10),
                 commonsPage(6, "File:F.jpg", "https://upload.wikimedia.org/f.jpg", "image/jpeg", 10)})),
             4, {image("https://upload.wikimedia.org/f.jpg", Jpg, 10, credits("F.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:F.jpg"),
                       QSize(800, 600), kNotOpen)},
             std::nullopt, {}},
    ReadCase{"sizes_that_are_no_whole_pixels_are_not_told",
             replyOf(200, "OK", commonsReply({
                 commonsPage(1, "File:A.jpg", "https://upload.wikimedia.org/a.jpg", "image/jpeg", 10, "", "0", "600"),
                 commonsPage(2, "File:B.jpg", "https://upload.wikimedia.org/b.jpg", "image/jpeg", 10, "", "800", "-1"),
                 commonsPage(3, "File:C.jpg", "https://upload.wikimedia.org/c.jpg", "image/jpeg", 10, "", "800.5", "600"),
                 commonsPage(4, "File:D.jpg", "https://upload.wikimedia.org/d.jpg", "image/jpeg", 10, "", R"("800")", "600"),
                 commonsPage(5, "File:E.jpg", "https://upload.wikimedia.org/e.jpg", "image/jpeg", 10, "", "null", "600"),
                 commonsPage(6, "File:F.jpg", "https://upload.wikimedia.org/f.jpg", "image/jpeg", 10, "", "1e300", "600"),
                 commonsPage(7, "File:G.jpg", "https://upload.wikimedia.org/g.jpg", "image/jpeg", 10, "", "2147483647", "1")})),
             0,
             {image("https://upload.wikimedia.org/a.jpg", Jpg, 10, credits("A.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:A.jpg"),
                    std::nullopt, kNotOpen),
              image("https://upload.wikimedia.org/b.jpg", Jpg, 10, credits("B.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:B.jpg"),
                    std::nullopt, kNotOpen),
              image("https://upload.wikimedia.org/c.jpg", Jpg, 10, credits("C.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:C.jpg"),
                    std::nullopt, kNotOpen),
              image("https://upload.wikimedia.org/d.jpg", Jpg, 10, credits("D.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:D.jpg"),
                    std::nullopt, kNotOpen),
              image("https://upload.wikimedia.org/e.jpg", Jpg, 10, credits("E.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:E.jpg"),
                    std::nullopt, kNotOpen),
              image("https://upload.wikimedia.org/f.jpg", Jpg, 10, credits("F.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:F.jpg"),
                    std::nullopt, kNotOpen),
              image("https://upload.wikimedia.org/g.jpg", Jpg, 10, credits("G.jpg", "", "", "", "https://commons.wikimedia.org/wiki/File:G.jpg"),
                    QSize(2147483647, 1), kNotOpen)},
             std::nullopt, {}},
    // Moved from "licence_wish_leaves_out_non_commercial_and_no_derivatives", which read A, C and D out
    // for «Свободная, коммерция»: the reading now leaves nothing out and tells each file's terms, and the
    // run's on-sight rule refuses and counts what the choice does not allow (LicenceTest, WishesRunTest).
    ReadCase{"licence_wish_leaves_nothing_out_and_tells_each_files_terms",
             replyOf(200, "OK", commonsReply({
                 commonsPage(1, "File:A.jpg", "https://upload.wikimedia.org/a.jpg", "image/jpeg", 10, licenceMetadata("CC BY-NC-SA 4.0")),
                 commonsPage(2, "File:B.jpg", "https://upload.wikimedia.org/b.jpg", "image/jpeg", 10, licenceMetadata("CC BY-SA 4.0")),
                 commonsPage(3, "File:C.jpg", "https://upload.wikimedia.org/c.jpg", "image/jpeg", 10, licenceMetadata("CC BY-ND 2.0")),
                 commonsPage(4, "File:D.jpg", "https://upload.wikimedia.org/d.jpg", "image/jpeg", 10, licenceMetadata("cc-by-nc-nd-3.0")),
                 commonsPage(5, "File:E.jpg", "https://upload.wikimedia.org/e.jpg", "image/jpeg", 10, licenceMetadata("GODL-India")),
                 commonsPage(6, "File:F.jpg", "https://upload.wikimedia.org/f.jpg", "image/jpeg", 10, licenceMetadata("Public domain")),
                 commonsPage(7, "File:G.jpg", "https://upload.wikimedia.org/g.jpg", "image/jpeg", 10)})),
             0,
             {image("https://upload.wikimedia.org/a.jpg", Jpg, 10, licensed("A.jpg", "CC BY-NC-SA 4.0"), QSize(800, 600), kNoCommerce),
              image("https://upload.wikimedia.org/b.jpg", Jpg, 10, licensed("B.jpg", "CC BY-SA 4.0"), QSize(800, 600), kAllowsAll),
              image("https://upload.wikimedia.org/c.jpg", Jpg, 10, licensed("C.jpg", "CC BY-ND 2.0"), QSize(800, 600), kNoChanges),
              image("https://upload.wikimedia.org/d.jpg", Jpg, 10, licensed("D.jpg", "cc-by-nc-nd-3.0"), QSize(800, 600), kNeither),
              image("https://upload.wikimedia.org/e.jpg", Jpg, 10, licensed("E.jpg", "GODL-India"), QSize(800, 600), kNotOpen),
              image("https://upload.wikimedia.org/f.jpg", Jpg, 10, licensed("F.jpg", "Public domain"), QSize(800, 600), kAllowsAll),
              image("https://upload.wikimedia.org/g.jpg", Jpg, 10, licensed("G.jpg", ""), QSize(800, 600), kNotOpen)},
             std::nullopt, {}, {LicenceChoice::ShareCommercial, 0, 0}},
    ReadCase{"without_a_licence_wish_every_file_is_taken",
             replyOf(200, "OK", commonsReply({
                 commonsPage(1, "File:A.jpg", "https://upload.wikimedia.org/a.jpg", "image/jpeg", 10, licenceMetadata("CC BY-NC-SA 4.0")),
                 commonsPage(2, "File:B.jpg", "https://upload.wikimedia.org/b.jpg", "image/jpeg", 10, licenceMetadata("CC BY-ND 2.0"))})),
             0,
             {image("https://upload.wikimedia.org/a.jpg", Jpg, 10, licensed("A.jpg", "CC BY-NC-SA 4.0"), QSize(800, 600), kNoCommerce),
              image("https://upload.wikimedia.org/b.jpg", Jpg, 10, licensed("B.jpg", "CC BY-ND 2.0"), QSize(800, 600), kNoChanges)},
             std::nullopt, {}, {LicenceChoice::Any, 640, 480}},
    ReadCase{"no_results_at_all", replyOf(200, "OK", R"({"batchcomplete":true})"), 0, {}, std::nullopt, {}},
    ReadCase{"error_with_status_200",
             replyOf(200, "OK", R"({"error":{"code":"maxlag","info":"Waiting for 10.64.16.8: 5.2 seconds lagged.","host":"10.64.16.8","lag":5.2,"type":"db","docref":"See https://commons.wikimedia.org/w/api.php for API usage."},"servedby":"mw2291"})",
                     {"Retry-After: 5", "X-Database-Lag: 5", "Content-Type: application/json; charset=utf-8"}),
             0, {}, std::nullopt,
             QStringLiteral("Служба «Wikimedia Commons» отказала в запросе: maxlag — Waiting for 10.64.16.8: 5.2 seconds "
                            "lagged. Повторите попытку через 5 с.")},
    ReadCase{"blocked_agent",
             replyOf(403, "Forbidden", "Please set a user-agent and respect our robot policy https://w.wiki/4wJS.",
                     {"Content-Type: text/plain"}),
             0, {}, std::nullopt, QStringLiteral("Служба «Wikimedia Commons» отказала в запросе: 403 Forbidden.")},
    ReadCase{"too_many_requests",
             replyOf(429, "Too Many Requests", "<html><body>Too many requests</body></html>", {"Retry-After: 600"}),
             0, {}, std::nullopt,
             QStringLiteral("Служба «Wikimedia Commons» отказала в запросе: 429 Too Many Requests. Повторите попытку "
                            "через 10 мин.")},
    ReadCase{"not_json", replyOf(200, "OK", "<html><body>Wikimedia Error</body></html>"), 0, {}, std::nullopt,
             QStringLiteral("Служба «Wikimedia Commons» прислала ответ, который не удалось прочитать. Возможно, она "
                            "изменила свой интерфейс.")}),
    [](const auto& row) { return std::string(row.param.name); });

// Compares the complete address, so adding, dropping or reordering a parameter fails here and in
// CommonsWishes, which repeats the fixed part.
TEST(CommonsRequest, AsksForFilesOfTheQueryWithTheirSizesTypesAndCredits)
{
    const SearchService& commons = ServiceCatalog::Wikimedia();
    // An empty cursor is the first page and yields gsroffset=0. The Cyrillic query is sent as its
    // UTF-8 bytes: three letters become six escapes, %D0%BA%D0%BE%D1%82.
    const PageRequest first = commons.request(QStringLiteral("https://commons.wikimedia.org"), QStringLiteral("кот"), {}, {});
    EXPECT_EQ(first.url,
              QStringLiteral("https://commons.wikimedia.org/w/api.php?action=query&format=json&formatversion=2"
                             "&generator=search&gsrnamespace=6&gsrlimit=20&prop=imageinfo&iiprop=url%7Csize%7Cmime%7Cextmetadata"
                             "&iiextmetadatafilter=Artist%7CLicenseShortName%7CLicenseUrl%7CObjectName&maxlag=5"
                             "&gsrsearch=filetype%3Abitmap%7Cdrawing%20%D0%BA%D0%BE%D1%82&gsroffset=0"));
    // The base address ends in a slash here and has none above; both must lead to a single slash
    // before "w/api.php". The continuation is already encoded and must be appended as it stands,
    // since encoding it again would turn %7C into %257C.
    const PageRequest next = commons.request(QStringLiteral("http://127.0.0.1:8/"), QStringLiteral("a"),
                                             {1, QStringLiteral("&gsroffset=20&continue=gsroffset%7C%7C")}, {});
    EXPECT_TRUE(next.url.startsWith(QStringLiteral("http://127.0.0.1:8/w/api.php?action=query&")));
    // Even the plain letter "a" is escaped, as %61. The continuation takes the place of
    // "&gsroffset=0", so the offset is not sent twice.
    EXPECT_TRUE(next.url.endsWith(QStringLiteral("&gsrsearch=filetype%3Abitmap%7Cdrawing%20%61&gsroffset=20&continue=gsroffset%7C%7C")));
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(first.headerLines.size(), 2);
    // Only the start of the agent is fixed, so a new version number after the slash does not break
    // the test.
    EXPECT_TRUE(first.headerLines[0].startsWith("User-Agent: Snapcomber/"));
    EXPECT_TRUE(first.headerLines[0].contains("libcurl/"));
    EXPECT_EQ(first.headerLines[1], "Accept: application/json");
}

constexpr LicenceChoice Share = LicenceChoice::Share;
constexpr LicenceChoice Commercial = LicenceChoice::ShareCommercial;
constexpr LicenceChoice ModifyCommercial = LicenceChoice::ShareModifyCommercial;

// Used by the wish tables of both services. The last field is just the tail of the expected
// address: for Commons it begins with the value of gsrsearch, for Openverse with whatever follows
// page_size=20, which may be nothing.
struct WishCase {
    const char* name;
    PictureWishes wishes;
    const char* url;
};

void PrintTo(const WishCase& c, std::ostream* out) { *out << c.name; }

class CommonsWishes : public ::testing::TestWithParam<WishCase> {};

// The size keywords stand between the file type filter and the user's words: 1920 by 1080 gives
// "filew:>1920 fileh:>1080", with ":>" sent as %3A%3E. Each side is added on its own, so a width
// without a height works, and zero or a negative number adds no keyword.
TEST_P(CommonsWishes, AMinimumSizeBecomesTheSearchsKeywords)
{
    EXPECT_EQ(ServiceCatalog::Wikimedia()
                  .request(QStringLiteral("https://commons.wikimedia.org"), QStringLiteral("кот"), {}, GetParam().wishes).url,
              QStringLiteral("https://commons.wikimedia.org/w/api.php?action=query&format=json&formatversion=2"
                             "&generator=search&gsrnamespace=6&gsrlimit=20&prop=imageinfo&iiprop=url%7Csize%7Cmime%7Cextmetadata"
                             "&iiextmetadatafilter=Artist%7CLicenseShortName%7CLicenseUrl%7CObjectName&maxlag=5&gsrsearch=")
                  + QString::fromUtf8(GetParam().url));
}

// Every file of the collection is free to share, use commercially and modify: a licence adds nothing.
INSTANTIATE_TEST_SUITE_P(Table, CommonsWishes, ::testing::Values(
    WishCase{"none", {}, "filetype%3Abitmap%7Cdrawing%20%D0%BA%D0%BE%D1%82&gsroffset=0"},
    WishCase{"share", {Share, 0, 0}, "filetype%3Abitmap%7Cdrawing%20%D0%BA%D0%BE%D1%82&gsroffset=0"},
    WishCase{"commercial_use", {Commercial, 0, 0}, "filetype%3Abitmap%7Cdrawing%20%D0%BA%D0%BE%D1%82&gsroffset=0"},
    WishCase{"modification", {ModifyCommercial, 0, 0}, "filetype%3Abitmap%7Cdrawing%20%D0%BA%D0%BE%D1%82&gsroffset=0"},
    WishCase{"width_and_height", {ModifyCommercial, 1920, 1080},
             "filetype%3Abitmap%7Cdrawing%20filew%3A%3E1920%20fileh%3A%3E1080%20%D0%BA%D0%BE%D1%82&gsroffset=0"},
    WishCase{"width_only", {LicenceChoice::Any, 640, 0},
             "filetype%3Abitmap%7Cdrawing%20filew%3A%3E640%20%D0%BA%D0%BE%D1%82&gsroffset=0"},
    WishCase{"height_only", {LicenceChoice::Any, 0, 1}, "filetype%3Abitmap%7Cdrawing%20fileh%3A%3E1%20%D0%BA%D0%BE%D1%82&gsroffset=0"},
    WishCase{"negative_is_none", {LicenceChoice::Any, -640, -1}, "filetype%3Abitmap%7Cdrawing%20%D0%BA%D0%BE%D1%82&gsroffset=0"}),
    [](const auto& row) { return std::string(row.param.name); });

// Openverse ------------------------------------------------------------------------------------

QByteArray openverseResult(const char* url, const char* filetype, const char* filesize, const char* licence = "by-sa",
                           const char* version = "4.0", const char* width = "640", const char* height = "480")
{
    // File type, file size, width and height are bare JSON, so a row has to bring the quotes for
    // "jpg" itself and can write null without them. Licence and version are quoted here, and the
    // licence link is built from both: "by-sa" and "4.0" end it in by-sa/4.0/.
    return QByteArray(R"({"id":"8d1c","title":"Sleepy cat","indexed_on":"2020-04-02T11:54:13Z","foreign_landing_url":"https://www.flickr.com/photos/x/1","url":")")
        + url + R"(","creator":"jdoe","creator_url":"https://www.flickr.com/photos/x","license":")" + licence
        + R"(","license_version":")" + version + R"(","license_url":"https://creativecommons.org/licenses/)" + licence
        + "/" + version + R"(/","provider":"flickr","source":"flickr","category":null,"filesize":)" + filesize
        + R"(,"filetype":)" + filetype + R"(,"tags":[{"name":"cat"}],"attribution":"\"Sleepy cat\" by jdoe","mature":false,"height":)" + height
        + R"(,"width":)" + width + "}";
}

// The reply says "page":1 whatever cursor a row uses. Rows at cursor pages 2, 10 and 11 therefore
// show that the decision to go on rests on the cursor and page_count, not on this number.
QByteArray openverseReply(const QList<QByteArray>& results, int pageCount)
{
    return R"({"result_count":)" + QByteArray::number(pageCount * 20) + R"(,"page_count":)"
        + QByteArray::number(pageCount) + R"(,"page_size":20,"page":1,"results":[)" + results.join(',')
        + R"(],"warnings":[]})";
}

// Title, author and page are the constants written by openverseResult, so a change there has to be
// repeated here. The licence is given as the user should read it, for instance "CC0 1.0" for the
// code cc0 and "Public Domain Mark 1.0" for pdm.
ImageCredits sleepyCat(const char* licence, const char* url)
{
    return credits("Sleepy cat", "jdoe", licence, url, "https://www.flickr.com/photos/x/1");
}

class OpenverseReading : public ::testing::TestWithParam<ReadCase> {};

// A stated filetype decides first: "png" settles the link without an ending, and "svg" drops its
// result. When it is null the link's ending is used, so d.JPEG?size=l counts as a JPEG. The ftp
// link is left out although its type, gif, would do.
TEST_P(OpenverseReading, GivesImagesPagesAndRefusals)
{
    // The paging rows use cursor pages counted from zero. With a page_count of 500, page 10 still
    // leads on, while page 11, the twelfth, is the last one. With a page_count of 3 the end comes
    // at page 2.
    expectReading(ServiceCatalog::Openverse(), GetParam());
}

// In the size row 2147483648 is one more than a 32-bit int holds, so that image comes back without
// a pixel size; a missing height likewise discards a valid width of 640. The wish for 5000 by 5000
// does not remove the 4000 by 3000 image, because the reading reports sizes and does not filter by
// them. A "detail" may be a string or an object of lists, and both end up as plain text in the
// refusal.
INSTANTIATE_TEST_SUITE_P(Table, OpenverseReading, ::testing::Values(
    ReadCase{"types_sizes_and_licences",
             replyOf(200, "OK", openverseReply({
                 openverseResult("https://live.staticflickr.com/1/a.jpg", R"("jpg")", "123456"),
                 openverseResult("https://ex.org/b.svg", R"("svg")", "100"),
                 openverseResult("https://ex.org/c", R"("png")", "null", "cc0", "1.0"),
                 openverseResult("https://ex.org/d.JPEG?size=l", "null", "null", "pdm", "1.0"),
                 openverseResult("https://ex.org/e", "null", "2048"),
                 openverseResult("ftp://ex.org/f.gif", R"("gif")", "1")}, 3)),
             0,
             {image("https://live.staticflickr.com/1/a.jpg", Jpg, 123456,
                    sleepyCat("CC BY-SA 4.0", "https://creativecommons.org/licenses/by-sa/4.0/"), QSize(640, 480), kAllowsAll),
              image("https://ex.org/c", Png, std::nullopt, sleepyCat("CC0 1.0", "https://creativecommons.org/licenses/cc0/1.0/"),
                    QSize(640, 480), kAllowsAll),
              image("https://ex.org/d.JPEG?size=l", Jpg, std::nullopt,
                    sleepyCat("Public Domain Mark 1.0", "https://creativecommons.org/licenses/pdm/1.0/"), QSize(640, 480),
                    kAllowsAll),
              image("https://ex.org/e", HostSays, 2048, sleepyCat("CC BY-SA 4.0", "https://creativecommons.org/licenses/by-sa/4.0/"),
                    QSize(640, 480), kAllowsAll)},
             QString(), {}},
    ReadCase{"width_and_height_only_when_both_are_whole_pixels",
             replyOf(200, "OK", openverseReply({
                 openverseResult("https://ex.org/a.jpg", "null", "null", "by", "4.0", "4000", "3000"),
                 openverseResult("https://ex.org/b.jpg", "null", "null", "by", "4.0", "null", "null"),
                 openverseResult("https://ex.org/c.jpg", "null", "null", "by", "4.0", "640", "null"),
                 openverseResult("https://ex.org/d.jpg", "null", "null", "by", "4.0", "0", "0"),
                 openverseResult("https://ex.org/e.jpg", "null", "null", "by", "4.0", R"("640")", R"("480")"),
                 openverseResult("https://ex.org/f.jpg", "null", "null", "by", "4.0", "2147483648", "1")}, 1)),
             0,
             {image("https://ex.org/a.jpg", Jpg, std::nullopt, sleepyCat("CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/"),
                    QSize(4000, 3000), kAllowsAll),
              image("https://ex.org/b.jpg", Jpg, std::nullopt, sleepyCat("CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/"),
                    std::nullopt, kAllowsAll),
              image("https://ex.org/c.jpg", Jpg, std::nullopt, sleepyCat("CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/"),
                    std::nullopt, kAllowsAll),
              image("https://ex.org/d.jpg", Jpg, std::nullopt, sleepyCat("CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/"),
                    std::nullopt, kAllowsAll),
              image("https://ex.org/e.jpg", Jpg, std::nullopt, sleepyCat("CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/"),
                    std::nullopt, kAllowsAll),
              image("https://ex.org/f.jpg", Jpg, std::nullopt, sleepyCat("CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/"),
                    std::nullopt, kAllowsAll)},
             std::nullopt, {}, {LicenceChoice::ShareModifyCommercial, 5000, 5000}},
    ReadCase{"last_page_of_the_results", replyOf(200, "OK", openverseReply({}, 3)), 2, {}, std::nullopt, {}},
    ReadCase{"last_page_an_anonymous_client_may_ask", replyOf(200, "OK", openverseReply({}, 500)), 11, {}, std::nullopt, {}},
    ReadCase{"page_before_it", replyOf(200, "OK", openverseReply({}, 500)), 10, {}, QString(), {}},
    ReadCase{"throttled",
             replyOf(429, "Too Many Requests", R"({"detail":"Request was throttled. Expected available in 51 seconds."})",
                     {"Content-Type: application/json", "Retry-After: 51"}),
             0, {}, std::nullopt,
             QStringLiteral("Служба «Openverse» отказала в запросе: 429 Too Many Requests — Request was throttled. "
                            "Expected available in 51 seconds. Повторите попытку через 51 с.")},
    ReadCase{"unauthorised",
             replyOf(401, "Unauthorized", R"({"detail":"Authentication credentials were not provided."})"),
             0, {}, std::nullopt,
             QStringLiteral("Служба «Openverse» отказала в запросе: 401 Unauthorized — Authentication credentials were not "
                            "provided.")},
    ReadCase{"detail_that_is_an_object_is_told_as_text",
             replyOf(400, "Bad Request", R"({"detail":{"page":["Ensure this value is less than or equal to 12."]}})"),
             13, {}, std::nullopt,
             QStringLiteral("Служба «Openverse» отказала в запросе: 400 Bad Request — Ensure this value is less than or "
                            "equal to 12.")},
    ReadCase{"results_missing", replyOf(200, "OK", R"({"result_count":0})"), 0, {}, std::nullopt,
             QStringLiteral("Служба «Openverse» прислала ответ, который не удалось прочитать. Возможно, она изменила "
                            "свой интерфейс.")}),
    [](const auto& row) { return std::string(row.param.name); });

// Cursor page 2 asks for page=3, as the service counts from one. The comma and the space are
// escaped along with the letters: "cat, dog" becomes %63%61%74%2C%20%64%6F%67.
TEST(OpenverseRequest, AsksForTwentyResultsOfPageKPlusOne)
{
    const PageRequest request = ServiceCatalog::Openverse().request(QStringLiteral("https://api.openverse.org"),
                                                                    QStringLiteral("cat, dog"), {2, QString()}, {});
    EXPECT_EQ(request.url, QStringLiteral("https://api.openverse.org/v1/images/?q=%63%61%74%2C%20%64%6F%67&page=3&page_size=20"));
    EXPECT_TRUE(request.httpsAllowed);
}

class OpenverseWishes : public ::testing::TestWithParam<WishCase> {};

// The licence type lists what must be allowed beyond sharing: nothing for a plain share,
// "commercial" for commercial use, and "commercial,modification" with the comma sent as %2C when
// changes are wanted too. A minimum size leaves the address unchanged, alone or beside a licence.
TEST_P(OpenverseWishes, ALicenceBecomesTheLicenceType)
{
    EXPECT_EQ(ServiceCatalog::Openverse().request(QStringLiteral("https://api.openverse.org"), QStringLiteral("cat"), {},
                                                  GetParam().wishes).url,
              QStringLiteral("https://api.openverse.org/v1/images/?q=%63%61%74&page=1&page_size=20") + QString::fromUtf8(GetParam().url));
}

// Every result is under a Creative Commons licence or in the public domain; sizes are read from the results.
INSTANTIATE_TEST_SUITE_P(Table, OpenverseWishes, ::testing::Values(
    WishCase{"none", {}, ""},
    WishCase{"share", {Share, 0, 0}, ""},
    WishCase{"commercial_use", {Commercial, 0, 0}, "&license_type=commercial"},
    WishCase{"modification", {ModifyCommercial, 0, 0}, "&license_type=commercial%2Cmodification"},
    WishCase{"minimum_size", {LicenceChoice::Any, 1920, 1080}, ""},
    WishCase{"modification_and_minimum_size", {ModifyCommercial, 800, 0}, "&license_type=commercial%2Cmodification"}),
    [](const auto& row) { return std::string(row.param.name); });

// The link rules of the services that tell what an image is ---------------------------------------

struct LinkRuleCase {
    const char* name;
    const char* link;
    // Empty when the ending is missing or is no known image type, as with show.php.
    std::optional<ImageFormat> format;   // of the link's ending
    // Ignored in rows that have a format. Those rows name a different type here, so a fallback
    // taken by mistake would pass the wrong format on.
    ImageFormat type;                    // of the host's answer, when the ending says nothing
    const char* fileName;
};

// The plain TEST further down uses the same suite name without a clash: GoogleTest lists the
// parameterised rows under "Table/LinkRules" and that test under "LinkRules".
class LinkRules : public ::testing::TestWithParam<LinkRuleCase> {};

TEST_P(LinkRules, FormatFromTheEndingAndANameThatStaysInTheFolder)
{
    const LinkRuleCase& c = GetParam();
    EXPECT_EQ(FormatOfLink(QString::fromUtf8(c.link)), c.format);
    // The name is built from the format of the ending if there is one, otherwise from the type the
    // host would answer with. This is the same order of preference in which a caller should
    // combine the two functions.
    EXPECT_EQ(WebFileName(QString::fromUtf8(c.link), c.format.value_or(c.type)), QString::fromUtf8(c.fileName));
}

// The ending is looked for in the last path segment alone, so "show.php?id=a.gif" has none and
// becomes show.php.gif. Escapes are decoded before the name is cleaned: "..%2F..%2Fup.jpg" turns
// into ".._.._up.jpg", and %00 and %0A become underscores. Where no usable segment is left, as
// after a closing slash, for "%2E%2E" or for a bare host, the name is "image" plus the type's
// ending.
INSTANTIATE_TEST_SUITE_P(Table, LinkRules, ::testing::Values(
    LinkRuleCase{"query_after_the_ending", "https://ex.com/a/photo.JPG?w=700&h=400", Jpg, ImageFormat::Png, "photo.JPG"},
    LinkRuleCase{"fragment_after_the_ending", "https://ex.com/a.jpeg#top", Jpg, ImageFormat::Png, "a.jpeg"},
    LinkRuleCase{"no_ending_takes_the_types", "https://media.licdn.com/dms/image/C4E03/0/1690?e=1&v=beta", HostSays,
                 ImageFormat::Png, "1690.png"},
    LinkRuleCase{"other_ending_keeps_it_and_adds_the_types", "https://ex.com/show.php?id=a.gif", HostSays,
                 ImageFormat::Gif, "show.php.gif"},
    LinkRuleCase{"percent_decoded", "https://ex.com/%E5%A4%B4%E5%83%8F%20big.png", Png, ImageFormat::Jpg, "头像 big.png"},
    LinkRuleCase{"non_ascii_path", "https://ex.com/images/头像/1.png", Png, ImageFormat::Jpg, "1.png"},
    LinkRuleCase{"encoded_slashes_stay_in_the_folder", "https://ex.com/a/..%2F..%2Fup.jpg", Jpg, ImageFormat::Png,
                 ".._.._up.jpg"},
    LinkRuleCase{"controls_and_nul", "https://ex.com/a%00b%0Ac.gif", Gif, ImageFormat::Png, "a_b_c.gif"},
    LinkRuleCase{"dot_dot_segment", "https://ex.com/a/%2E%2E", HostSays, ImageFormat::Jpg, "image.jpg"},
    LinkRuleCase{"folder_link", "https://ex.com/pictures/", HostSays, ImageFormat::Gif, "image.gif"},
    LinkRuleCase{"host_only_is_no_ending", "https://cdn.example.png", HostSays, ImageFormat::Jpg, "image.jpg"}),
    [](const auto& row) { return std::string(row.param.name); });

// The limit is 200 bytes of UTF-8, ending included, and not 200 characters.
TEST(LinkRules, ALongNameIsShortenedBetweenCharactersKeepingItsEnding)
{
    // The four bytes of ".png" are set aside first, which leaves 196 of the 300 letters. The
    // link's own ending is kept although the format passed in is Jpg.
    EXPECT_EQ(WebFileName(QStringLiteral("https://ex.com/") + QString(300, u'a') + QStringLiteral(".png"), ImageFormat::Jpg),
              QString(196, u'a') + QStringLiteral(".png"));
    // Each of these Cyrillic letters takes two bytes, so the name starts out at 304 bytes although
    // it has just 154 characters.
    const QString name = WebFileName(QStringLiteral("https://ex.com/") + QString(150, QChar(0x043A)) + QStringLiteral(".jpg"),
                                     ImageFormat::Jpg);
    // Measured after encoding, because the length of a QString counts UTF-16 units and would let a
    // name of up to twice the size through for this script.
    EXPECT_LE(name.toUtf8().size(), 200);
    // 196 bytes remain for the stem, which is 98 letters of two bytes; with the ending the name
    // fills the 200 bytes exactly.
    EXPECT_EQ(name, QString(98, QChar(0x043A)) + QStringLiteral(".jpg"));
}

struct AgentHostCase {
    const char* name;
    const char* host;
    // True when the host is wikimedia.org itself or lies under it.
    bool programAgent;
};

class AgentHosts : public ::testing::TestWithParam<AgentHostCase> {};

// The domain has to match at a dot, so a name that merely ends in the same letters does not count,
// nor does one that holds the domain in its middle.
TEST_P(AgentHosts, OfWikimediaAreToldWhoWeAre)
{
    EXPECT_EQ(HostWantsProgramAgent(QString::fromUtf8(GetParam().host)), GetParam().programAgent);
}

// Letter case does not matter, and one closing dot, the root of a full DNS name, is accepted; two
// are not. A host that begins with the dot has an empty label in front of the domain and is turned
// down, although a bare check for the ending ".wikimedia.org" would let it pass. The sister
// project's host is outside the domain and gets false.
INSTANTIATE_TEST_SUITE_P(Table, AgentHosts, ::testing::Values(
    AgentHostCase{"upload", "upload.wikimedia.org", true},
    AgentHostCase{"commons", "commons.wikimedia.org", true},
    AgentHostCase{"the_domain_itself", "wikimedia.org", true},
    AgentHostCase{"deeper", "a.b.wikimedia.org", true},
    AgentHostCase{"any_case", "UPLOAD.WikiMedia.ORG", true},
    AgentHostCase{"root_dot", "upload.wikimedia.org.", true},
    AgentHostCase{"no_label_boundary", "evilwikimedia.org", false},
    AgentHostCase{"hyphen_before", "xn--wikimedia.org", false},
    AgentHostCase{"domain_inside_another", "upload.wikimedia.org.evil.com", false},
    AgentHostCase{"other_top_level", "upload.wikimedia.com", false},
    AgentHostCase{"sister_project", "en.wikipedia.org", false},
    AgentHostCase{"leading_dot_only", ".wikimedia.org", false},
    AgentHostCase{"two_root_dots", "wikimedia.org..", false},
    AgentHostCase{"address", "127.0.0.1", false},
    AgentHostCase{"empty", "", false}),
    [](const auto& row) { return std::string(row.param.name); });

// The refusal message ------------------------------------------------------------------------------

struct RetryCase {
    const char* name;
    const char* value;
    // The phrase that completes the advice to try again; empty when the header's value cannot be
    // used.
    const char* text;
};

class RetryAfter : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryAfter, SaysWhenToTryAgain)
{
    // A fixed present, 13:00 in UTC, keeps the rows independent of the machine's clock and time
    // zone. The expected texts for dates depend on it: moving it to another day changes which rows
    // show a time alone.
    const QDateTime now(QDate(2026, 12, 16), QTime(13, 0), QTimeZone::utc());
    EXPECT_EQ(RetryAfterText(GetParam().value, now), QString::fromUtf8(GetParam().text));
}

// Delays are rounded up, so the user is never told to come back too early: 121 seconds is a little
// over two minutes and reads as 3. The oversized number is held at 2147483647 seconds, which is
// 596523.2 hours and so 596524. A date on the same day shows only its time, a later day adds the
// date, and a past moment means now. The three date forms of HTTP are all read.
INSTANTIATE_TEST_SUITE_P(Table, RetryAfter, ::testing::Values(
    RetryCase{"seconds", "51", "через 51 с"},
    RetryCase{"minutes_rounded_up", "121", "через 3 мин"},
    RetryCase{"hours", "86400", "через 24 ч"},
    RetryCase{"date_today", "Wed, 16 Dec 2026 15:30:00 GMT", "после 15:30"},
    RetryCase{"date_tomorrow", "Thu, 17 Dec 2026 09:05:00 GMT", "после 17.12.2026 09:05"},
    RetryCase{"date_past", "Tue, 15 Dec 2026 09:05:00 GMT", "сейчас"},
    RetryCase{"obsolete_date_forms", "Wednesday, 16-Dec-26 15:30:00 GMT", "после 15:30"},
    RetryCase{"asctime_date", "Thu Dec 17 09:05:00 2026", "после 17.12.2026 09:05"},
    RetryCase{"huge_saturates", "99999999999999999999", "через 596524 ч"},
    RetryCase{"neither", "soon", ""},
    RetryCase{"negative", "-5", ""},
    RetryCase{"empty", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The message closes with one full stop. It is added after a bare status, as here, but not doubled
// when the service's own explanation already ends in one, as the throttled and maxlag rows show.
TEST(Refusal, NamesTheServiceAndWhatItAnswered)
{
    EXPECT_EQ(RefusalText(QStringLiteral("Bing"), QStringLiteral("503 Service Unavailable"), QByteArray()),
              QStringLiteral("Служба «Bing» отказала в запросе: 503 Service Unavailable."));
    // The protocol version is cut off, and the code and the reason stay together.
    EXPECT_EQ(StatusOf("HTTP/1.1 429 Too Many Requests"), QStringLiteral("429 Too Many Requests"));
    // HTTP/2 has no reason phrase, so the code stands alone, with no space left behind it.
    EXPECT_EQ(StatusOf("HTTP/2 403"), QStringLiteral("403"));
}

} // namespace
