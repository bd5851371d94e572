/*
 * Checks the yes-or-no guess whether a text names an organisation. One table runs through the ways
 * to earn a yes: a legal form at the end, a known acronym, an organisation word with company, or a
 * fixed phrase. It also holds the near misses. "Xyz" and "Abc" carry no meaning of their own, so
 * the word beside them decides the answer.
 */
#include "morva/core/detect/organizations.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morva::core::detect {
namespace MORVA_TEST_FILE {

// Returns n words, the last one included: n - 1 times "Xyz ", then last. With n of 1 or less only
// last remains.
std::string words(int n, const std::string& last) {
  std::string out;
  for (int i = 1; i < n; ++i) out += "Xyz ";
  return out + last;
}

TEST(LooksLikeOrganization, Table) {
  // 116 letters and " spa" make exactly 120 characters, the longest text accepted; the next one is
  // a single letter longer.
  const std::string spa120 = std::string(116, 'x') + " spa";
  const std::string spa121 = std::string(117, 'x') + " spa";
  ASSERT_EQ(spa120.size(), 120u);
  struct Case {
    std::string text;
    bool expected;
  };
  // A legal form must stand apart from the name, so "Xyz-spa" counts and "Xyzspa" does not.
  // Organisation words are compared without case or accents but are split at spaces only, which
  // makes "Hospital-Xyz" one unknown word. The limit of 12 words holds for them and not for legal
  // forms: 14 words ending in "spa" still pass.
  const Case cases[] = {
      // legal forms at the very end
      {"Xyz S.p.A.", true},
      {"Xyz spa", true},
      {"Xyz SPA", true},
      {"Xyz s p a", true},
      {"Xyz S. p. A.", true},
      {"Xyz (S.p.A.)", true},
      {"Xyz S.p.A.)", true},
      {"Xyz,spa", true},
      {"Xyz-spa", true},
      {"Xyzspa", false},
      {"Xyz S.p.A. in liquidazione", false},
      {"S.p.A.", true},
      {"SpA", true},
      {"Inc", true},
      {"e.V.", true},
      {"ev", false},
      {"Xyz GmbH", true},
      {"Xyz gGmbH", true},
      {"Xyz S.r.l.s.", true},
      // short forms keep their case and take no parentheses
      {"Xyz SA", true},
      {"Xyz S.A.", true},
      {"Xyz-SA", true},
      {"Xyz sa", false},
      {"Xyz Sa", false},
      {"Xyz Ag", false},
      {"Xyz (SA)", false},
      // literal endings
      {"Xyz GmbH & Co. KG", true},
      {"Xyz & Co. KG", true},
      {"Xyz Co. KG", true},
      {"Xyz Co.KG", false},
      {"Xyz Coop", true},
      {"Xyz Limited", true},
      {"Xyz Unipessoal Lda", true},
      // length and "@"
      {spa120, true},
      {spa121, false},
      {"  Xyz    S.p.A.   ", true},
      {"info@xyz-spa", false},
      {"Xyz S.p.A. @", false},
      {"ab", false},
      // acronyms, exactly as written
      {"INPS", true},
      {"NHS", true},
      {"AP-HP", true},
      {"Inps", false},
      {"Nhs Xyz", false},
      {"VA", false},
      {"CH", false},
      {"CH Xyz", true},
      {"ASL Roma 1", true},
      // organisation words need a second word
      {"Hospital", false},
      {"Klinikum", false},
      {"Hospital Xyz", true},
      {"HOSPITAL XYZ", true},
      {"Universit\u00e0 di Xyz", true},
      {"Universit\u00e4t Xyz", true},
      {"Funda\u00e7\u00e3o Xyz", true},
      {"Xyz Soci\u00e9t\u00e9", true},
      {"Hospital-Xyz", false},
      {"L'hopital", false},
      // phrases
      {"Casa di cura Xyz", true},
      {"Centre hospitalier de Xyz", true},
      {"Unidade Local de Sa\u00fade de Xyz", true},
      {"Medical Center", true},
      {"Xyz Abc", false},
      // word count
      {words(12, "hospital"), true},
      {words(13, "hospital"), false},
      {words(14, "spa"), true},
      // no words at all
      {"123 456", false},
      {"\xff\xfe\xfd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_organization(c.text), c.expected) << c.text;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::detect
