// One meaning for each licence choice, whichever service is chosen: what a licence's name allows.
#include "ServicePrinting.h"
#include "WebImages.h"

#include "TestPrinting.h"

#include <ostream>

#include <gtest/gtest.h>

namespace {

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

} // namespace
