/*
 * Checks how links are searched for original texts. A link rarely holds a name as it would stand
 * in a cell, so link_forms derives several readings of it: as written, percent-decoded, and with
 * separators turned into spaces. link_mention returns the first-class evidence, a form in which
 * the matcher finds an original, and link_mentions just says whether there is one.
 * sheet_rels_mentions applies this rule to the hyperlink targets of a relationships part and reads
 * its other texts as written.
 */
#include "morva/core/formats/sheets/xlsx/residuals/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// Owns the set together with the matcher built on it, so that a test can name its originals in one
// line.
class LinkOriginals {
 public:
  explicit LinkOriginals(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) set_.add(replace::normalize(t));
  }
  const replace::LeakMatcher& get() const { return matcher_; }

 private:
  SecretValueSet set_;
  // Must be declared after set_, because members are initialized in declaration order. The set is
  // still empty at that point and is filled in the constructor's body, so the matcher has to see
  // texts added later.
  replace::LeakMatcher matcher_{set_};
};

TEST(LinkForms, WrittenDecodedAndSplit) {
  // "://" becomes three spaces, one per character. Dots go only in the last form, so an original
  // that has a dot of its own can still match an earlier one. Decoding changes nothing here and
  // adds no form of its own.
  EXPECT_EQ(link_forms("https://www.google.com/"),
            (std::vector<std::string>{"https://www.google.com/", "https   www.google.com ",
                                      "https   www google com "}));
  const std::vector<std::string> forms = link_forms("?q=Anna%20Rossi+x%zz");
  EXPECT_EQ(forms.front(), "?q=Anna%20Rossi+x%zz");
  // "%20" and "+" both become spaces, while "%zz" is no valid escape and is kept as it stands.
  EXPECT_EQ(forms[1], "?q=Anna Rossi x%zz");
  EXPECT_NE(std::find(forms.begin(), forms.end(), " q Anna Rossi x zz"), forms.end());
  // A text without separators has one form.
  EXPECT_EQ(link_forms("google"), std::vector<std::string>{"google"});
}

struct LinkCase {
  const char* name;
  const char* text;
  bool mentions;
};

class LinkMentions : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkMentions, ByTheLinkRule) {
  const LinkOriginals originals{
      "google", "Anna Rossi", "Jean-Luc Picard", "O'Brien", "mario.conti@example.it", "Müller"};
  EXPECT_EQ(link_mentions(originals.get(), GetParam().text), GetParam().mentions);
}

// The originals with a hyphen, an apostrophe or an address of their own need a form that keeps
// those characters, while "anna-rossi" needs one that splits them; no single form would pass all
// the cases. "M%C3%BCller" is two escaped bytes that make one letter. The negative cases show that
// an original must appear in full and as whole words.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkMentions,
    ::testing::Values(LinkCase{"host", "https://www.google.com/", true},
                      LinkCase{"host_case", "HTTPS://WWW.GOOGLE.COM", true},
                      LinkCase{"path_dashes", "https://x.org/people/anna-rossi", true},
                      LinkCase{"query_encoded", "https://x.org/?q=Anna%20Rossi", true},
                      LinkCase{"query_plus", "https://x.org/?q=anna+rossi&p=2", true},
                      LinkCase{"mail_dotted", "mailto:anna.rossi@x.it", true},
                      LinkCase{"mail_whole", "mailto:mario.conti@example.it", true},
                      LinkCase{"hyphenated_name", "https://x.org/crew/Jean-Luc Picard", true},
                      LinkCase{"apostrophe", "https://x.org/O'Brien", true},
                      LinkCase{"encoded_utf8", "https://x.org/M%C3%BCller", true},
                      LinkCase{"location", "'Anna Rossi'!A1", true},
                      LinkCase{"location_underscore", "Anna_Rossi", true},
                      LinkCase{"part_of_a_word", "https://googleplex.com/", false},
                      LinkCase{"other_names", "https://www.yahoo.com/anna", false},
                      LinkCase{"cell_reference", "A1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkMention, GivesTheFormThatHoldsTheOriginal) {
  const LinkOriginals originals{"google"};
  const auto form = link_mention(originals.get(), "https://www.google.com/");
  // Stops the test here on failure, since the next check dereferences the form.
  ASSERT_TRUE(form.has_value());
  // The matcher names the original in the form, not in the written text.
  EXPECT_EQ(originals.get().hits(*form), std::vector<std::string>{"google"});
  EXPECT_TRUE(originals.get().hits("https://www.google.com/").empty());
  EXPECT_FALSE(link_mention(originals.get(), "https://www.bing.com/").has_value());
}

TEST(SheetRelsMentions, HyperlinkTargetsByTheLinkRuleOtherTextsAsWritten) {
  const LinkOriginals originals{"google", "drawing1"};
  const std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
      "2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://x/relationships/hyperlink\" "
      "Target=\"https://www.google.com/\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://x/relationships/hyperlink\" "
      "Target=\"https://www.bing.com/\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://x/relationships/drawing\" "
      "Target=\"../drawings/drawing1.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://x/relationships/hyperlink\" Target=\"\"/>"
      "</Relationships>";
  const RelsMentions found = sheet_rels_mentions(rels, originals.get());
  // Counts the hyperlink relationships, including the one with an empty target and the one without
  // a mention, but not the drawing.
  EXPECT_EQ(found.links, 3);
  // The drawing's path is read as written: "drawing1" is no whole word of it.
  ASSERT_EQ(found.texts.size(), 1U);
  // The text handed back is the form that matches. Given the written target, the matcher would
  // find nothing in it.
  EXPECT_EQ(originals.get().hits(found.texts[0]), std::vector<std::string>{"google"});

  // The part links to the same name under another ending, which is not enough for a mention.
  const LinkOriginals none{"bing.org"};
  EXPECT_TRUE(sheet_rels_mentions(rels, none.get()).texts.empty());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
