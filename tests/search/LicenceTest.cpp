// One meaning for each licence choice, whichever service is chosen: what each service is asked, which
// licences its results name, and which of those the run's on-sight rule lets through.
#include "Admission.h"
#include "ServiceCatalog.h"
#include "ServicePrinting.h"
#include "WebImages.h"

#include "TestPrinting.h"

#include <QUrlQuery>

#include <ostream>

#include <gtest/gtest.h>

namespace {

constexpr LicenceChoice Any = LicenceChoice::Any;
constexpr LicenceChoice Share = LicenceChoice::Share;
constexpr LicenceChoice Commercial = LicenceChoice::ShareCommercial;
constexpr LicenceChoice ModifyCommercial = LicenceChoice::ShareModifyCommercial;

// open, commercial use, changes
constexpr LicenceTerms kAll{true, true, true};
constexpr LicenceTerms kNoCommerce{true, false, true};
constexpr LicenceTerms kNoChanges{true, true, false};
constexpr LicenceTerms kNeither{true, false, false};
constexpr LicenceTerms kNotOpen{};

// --- What a licence's name or address allows ------------------------------------------------------

struct TermsCase {
    const char* name;
    const char* licence;   // the short name, or Openverse's code
    const char* url;
    LicenceTerms terms;
};

void PrintTo(const TermsCase& c, std::ostream* out) { *out << c.name; }

class LicenceNames : public ::testing::TestWithParam<TermsCase> {};

TEST_P(LicenceNames, TellWhatTheLicenceAllows)
{
    const LicenceTerms terms = TermsOfLicence(QString::fromUtf8(GetParam().licence), QString::fromUtf8(GetParam().url));
    EXPECT_EQ(terms.open, GetParam().terms.open);
    EXPECT_EQ(terms.commercial, GetParam().terms.commercial);
    EXPECT_EQ(terms.changes, GetParam().terms.changes);
}

INSTANTIATE_TEST_SUITE_P(Table, LicenceNames, ::testing::Values(
    // Commons' short names, as its files' pages write them.
    TermsCase{"cc_by_sa", "CC BY-SA 4.0", "https://creativecommons.org/licenses/by-sa/4.0", kAll},
    TermsCase{"cc_by_with_jurisdiction", "CC BY 3.0 de", "", kAll},
    TermsCase{"cc_by_nc", "CC BY-NC 2.0", "", kNoCommerce},
    TermsCase{"cc_by_nd", "CC BY-ND 2.0", "", kNoChanges},
    TermsCase{"cc_by_nc_sa", "CC BY-NC-SA 4.0", "", kNoCommerce},
    TermsCase{"hyphenated_lower_case", "cc-by-nc-nd-3.0", "", kNeither},
    TermsCase{"written_out", "Creative Commons Attribution-NonCommercial-NoDerivatives 4.0", "", kNeither},
    TermsCase{"cc0", "CC0", "https://creativecommons.org/publicdomain/zero/1.0/deed.en", kAll},
    TermsCase{"cc_zero", "CC-Zero", "", kAll},
    TermsCase{"public_domain", "Public domain", "", kAll},
    TermsCase{"public_domain_mark", "Public Domain Mark 1.0", "", kAll},
    TermsCase{"pd_template", "PD-self", "", kAll},
    // Free, but neither Creative Commons nor public domain.
    TermsCase{"gfdl", "GFDL", "http://www.gnu.org/copyleft/fdl.html", kNotOpen},
    TermsCase{"a_governments_own", "GODL-India", "", kNotOpen},
    TermsCase{"commons_own_attribution", "Attribution", "", kNotOpen},
    TermsCase{"none_named", "", "", kNotOpen},
    // NC and ND count as words of their own, not inside another.
    TermsCase{"nd_inside_a_word", "CC BY-SA 2.5 scotland", "", kAll},
    // A name we do not know leaves it to the address; a name we know is not overruled by it.
    TermsCase{"address_of_a_no_derivatives_licence", "Custom", "https://creativecommons.org/licenses/by-nd/2.5/", kNoChanges},
    TermsCase{"address_of_public_domain", "", "http://creativecommons.org/publicdomain/mark/1.0/", kAll},
    TermsCase{"address_elsewhere", "", "https://example.org/licenses/by/4.0/", kNotOpen},
    TermsCase{"name_before_address", "CC BY-NC 4.0", "https://creativecommons.org/licenses/by/4.0/", kNoCommerce},
    // Openverse's codes.
    TermsCase{"openverse_by", "by", "", kAll},
    TermsCase{"openverse_by_nd", "by-nd", "", kNoChanges},
    TermsCase{"openverse_by_nc_nd", "by-nc-nd", "", kNeither},
    TermsCase{"openverse_pdm", "pdm", "", kAll},
    TermsCase{"openverse_cc0", "cc0", "", kAll},
    // Samples may be used commercially, the whole work only non-commercially.
    TermsCase{"openverse_sampling", "sampling+", "", kNoCommerce},
    TermsCase{"openverse_nc_sampling", "nc-sampling+", "", kNoCommerce}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Each service × each choice: the request, and the licences that pass ----------------------------

HttpReply replyOf(const QByteArray& body)
{
    HttpReply reply;
    reply.status = 200;
    reply.statusLine = "HTTP/1.1 200 OK";
    reply.body = body;
    reply.text = QString::fromUtf8(body);
    return reply;
}

// The sample licences, each named as the service names it: file i is "<i>.jpg".
const QList<QByteArray> kCommonsLicences{"CC BY 4.0", "CC BY-SA 3.0", "CC BY-NC 2.0", "CC BY-ND 2.0", "CC BY-NC-SA 4.0",
                                         "cc-by-nc-nd-3.0", "CC0", "Public domain", "GFDL", ""};
const QList<QByteArray> kOpenverseLicences{"by", "by-sa", "by-nc", "by-nd", "by-nc-sa", "by-nc-nd", "cc0", "pdm",
                                           "sampling+", "nc-sampling+"};

HttpReply sampleReply(const QString& service)
{
    QList<QByteArray> entries;
    if (service == u"wikimedia") {
        for (qsizetype i = 0; i < kCommonsLicences.size(); ++i) {
            const QByteArray n = QByteArray::number(i);
            entries << R"({"ns":6,"title":"File:)" + n + R"(.jpg","index":)" + n
                    + R"(,"imageinfo":[{"size":10,"width":800,"height":600,"url":"https://upload.wikimedia.org/)" + n
                    + R"(.jpg","descriptionurl":"https://commons.wikimedia.org/wiki/File:)" + n
                    + R"(.jpg","mime":"image/jpeg","extmetadata":{"LicenseShortName":{"value":")" + kCommonsLicences[i]
                    + R"(","source":"commons-desc-page","hidden":""}}}]})";
        }
        return replyOf(R"({"batchcomplete":true,"query":{"pages":[)" + entries.join(',') + "]}}");
    }
    if (service == u"openverse") {
        for (qsizetype i = 0; i < kOpenverseLicences.size(); ++i) {
            const QByteArray n = QByteArray::number(i);
            entries << R"({"id":")" + n + R"(","title":"T","url":"https://ex.org/)" + n + R"(.jpg","creator":"c","license":")"
                    + kOpenverseLicences[i] + R"(","license_version":"4.0","license_url":"https://creativecommons.org/",)"
                    + R"("foreign_landing_url":"https://ex.org/p","filesize":10,"filetype":"jpg","width":800,"height":600})";
        }
        return replyOf(R"({"result_count":10,"page_count":1,"page_size":20,"page":1,"results":[)" + entries.join(',') + "]}");
    }
    // Bing's results name no licence: what it lists is what its filter let through.
    QByteArray html;
    for (int i = 0; i < 3; ++i)
        html += R"(<a class="iusc" m="{&quot;murl&quot;:&quot;https:\/\/ex.org\/)" + QByteArray::number(i)
            + R"(.jpg&quot;}"></a>)";
    return replyOf(html);
}

struct ChoiceCase {
    const char* service;
    LicenceChoice choice;
    const char* parameter;   // the request's parameter that carries a licence
    const char* asked;       // its value; Commons: its search, the same for every choice
    QList<int> passing;      // the sample files the on-sight rule lets through, by number
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.service << '_' << static_cast<int>(c.choice); }

class OneMeaning : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(OneMeaning, EachServiceAsksInItsTermsAndThePicturesItNamesPassByTheirLicence)
{
    const ChoiceCase& row = GetParam();
    const SearchService& service = *ServiceCatalog::Find(QString::fromLatin1(row.service));
    RunSettings settings;
    settings.choice.service = &service;
    settings.wishes.licence = row.choice;

    const PageRequest request = service.request(service.defaultSite(), QStringLiteral("cat"), {}, settings.wishes);
    const QUrlQuery query(QUrl(request.url).query());
    EXPECT_EQ(query.queryItemValue(QString::fromLatin1(row.parameter), QUrl::FullyDecoded), QString::fromUtf8(row.asked))
        << request.url.toStdString();
    EXPECT_EQ(query.hasQueryItem(QString::fromLatin1(row.parameter)), *row.asked != '\0') << request.url.toStdString();
    for (const char* licenceParameter : {"qft", "license", "license_type"}) {
        if (QByteArray(licenceParameter) != row.parameter) {
            EXPECT_FALSE(query.hasQueryItem(QString::fromLatin1(licenceParameter))) << request.url.toStdString();
        }
    }

    const PageReading reading = service.read(sampleReply(service.key()), PageCursor(), settings.wishes);
    ASSERT_TRUE(reading.refusal.isEmpty()) << reading.refusal.toStdString();
    const qsizetype offered = service.key() == u"bing" ? 3 : 10;
    ASSERT_EQ(reading.images.size(), offered) << "the reading leaves out nothing for its licence";
    const Admission admission(settings);
    QList<int> passing;
    for (const FoundImage& image : reading.images) {
        EXPECT_EQ(image.licence.has_value(), service.key() != u"bing") << image.link.toStdString();
        const Admission::OnSight why = admission.judgeOnSight(image);
        EXPECT_TRUE(why == Admission::OnSight::Open || why == Admission::OnSight::Licence) << image.link.toStdString();
        if (why == Admission::OnSight::Open)
            passing << image.link.section(u'/', -1).section(u'.', 0, 0).toInt();
    }
    EXPECT_EQ(passing, row.passing);
}

std::string choiceCaseName(const ::testing::TestParamInfo<ChoiceCase>& row)
{
    static const char* const choices[] = {"any", "share", "commercial", "modify"};
    return std::string(row.param.service) + '_' + choices[static_cast<int>(row.param.choice)];
}

// Commons: 0 BY, 1 BY-SA, 2 BY-NC, 3 BY-ND, 4 BY-NC-SA, 5 BY-NC-ND, 6 CC0, 7 public domain, 8 GFDL, 9 none.
// Openverse: 0 by, 1 by-sa, 2 by-nc, 3 by-nd, 4 by-nc-sa, 5 by-nc-nd, 6 cc0, 7 pdm, 8 sampling+, 9 nc-sampling+.
const char* const kCommonsSearch = "filetype:bitmap|drawing cat";
INSTANTIATE_TEST_SUITE_P(Table, OneMeaning, ::testing::Values(
    ChoiceCase{"bing", Any, "qft", "", {0, 1, 2}},
    ChoiceCase{"bing", Share, "qft", "+filterui:licenseType-Any", {0, 1, 2}},
    ChoiceCase{"bing", Commercial, "qft", "+filterui:license-L2_L3_L4", {0, 1, 2}},
    ChoiceCase{"bing", ModifyCommercial, "qft", "+filterui:license-L2_L3", {0, 1, 2}},
    ChoiceCase{"wikimedia", Any, "gsrsearch", kCommonsSearch, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    ChoiceCase{"wikimedia", Share, "gsrsearch", kCommonsSearch, {0, 1, 2, 3, 4, 5, 6, 7}},
    ChoiceCase{"wikimedia", Commercial, "gsrsearch", kCommonsSearch, {0, 1, 3, 6, 7}},
    ChoiceCase{"wikimedia", ModifyCommercial, "gsrsearch", kCommonsSearch, {0, 1, 6, 7}},
    // Every Openverse result is under a Creative Commons licence or public domain: «Свободная» asks nothing.
    ChoiceCase{"openverse", Any, "license_type", "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    ChoiceCase{"openverse", Share, "license_type", "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    ChoiceCase{"openverse", Commercial, "license_type", "commercial", {0, 1, 3, 6, 7}},
    ChoiceCase{"openverse", ModifyCommercial, "license_type", "commercial,modification", {0, 1, 6, 7}}),
    choiceCaseName);

} // namespace
