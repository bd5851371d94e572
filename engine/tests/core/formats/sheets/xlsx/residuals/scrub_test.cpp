/*
 * Checks that texts naming one of the originals are replaced by neutral Text_ names while the rest
 * of the XML keeps its bytes. A table of small parts goes through scrub_mentions directly, and a
 * long generated part goes through scrub_stream, fed in pieces that split tags. Two of the tests
 * read the result back with stream_texts and count_mentions, so the scrub is measured with the
 * same reader and matcher that look for leaks.
 */
#include "morva/core/formats/sheets/xlsx/residuals/scrub.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// Keeps the set and its matcher together. The set is declared first because members are built in
// that order and the matcher is made from it. The texts are added in the constructor body, after
// the matcher exists, so the tests depend on it seeing later additions.
class ScrubOriginals {
 public:
  explicit ScrubOriginals(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts) set_.add(replace::normalize(t));
  }
  const replace::LeakMatcher& get() const { return matcher_; }

 private:
  SecretValueSet set_;
  replace::LeakMatcher matcher_{set_};
};

struct ScrubCase {
  const char* name;
  std::string in;
  std::string out;  // "" = unchanged
};

class Scrub : public ::testing::TestWithParam<ScrubCase> {};

TEST_P(Scrub, ReplacesEveryTextThatNamesAnOriginal) {
  const ScrubOriginals originals{"Vendite", "Sepal Length", "Species"};
  const ScrubCase& c = GetParam();
  // An empty expected text stands for the input itself, so a case cannot expect an empty result.
  EXPECT_EQ(scrub_mentions(c.in, originals.get()), c.out.empty() ? c.in : c.out);
}

// Numbers start again with each call and go up per distinct text: "Sepal Length" becomes Text_0001
// and "species" Text_0002, while "Island" stays. A mention replaces the whole text, so "Average of
// Sepal Length" leaves no "Average of" behind.
INSTANTIATE_TEST_SUITE_P(
    Table, Scrub,
    ::testing::Values(
        ScrubCase{"chart_title",
                  "<c:title><c:tx><c:rich><a:p><a:r><a:t>Vendite per mese</a:t></a:r></a:p>"
                  "</c:rich></c:tx></c:title><c:ser><c:tx><c:strRef><c:f>Dati!$B$1</c:f>"
                  "</c:strRef></c:tx></c:ser>",
                  "<c:title><c:tx><c:rich><a:p><a:r><a:t>Text_0001</a:t></a:r></a:p>"
                  "</c:rich></c:tx></c:title><c:ser><c:tx><c:strRef><c:f>Dati!$B$1</c:f>"
                  "</c:strRef></c:tx></c:ser>"},
        // Field names stay distinct; the namespace and other attributes stay.
        ScrubCase{"cache_fields",
                  "<pivotCacheDefinition xmlns=\"http://schemas.x/main\" r:id=\"rId1\">"
                  "<cacheFields count=\"3\"><cacheField name=\"Sepal Length\" numFmtId=\"0\"/>"
                  "<cacheField name=\"species\"/><cacheField name=\"Island\"/></cacheFields>",
                  "<pivotCacheDefinition xmlns=\"http://schemas.x/main\" r:id=\"rId1\">"
                  "<cacheFields count=\"3\"><cacheField name=\"Text_0001\" numFmtId=\"0\"/>"
                  "<cacheField name=\"Text_0002\"/><cacheField name=\"Island\"/></cacheFields>"},
        ScrubCase{"data_field_caption",
                  "<dataFields count=\"1\"><dataField name=\"Average of Sepal Length\" fld=\"0\" "
                  "subtotal=\"average\"/></dataFields>",
                  "<dataFields count=\"1\"><dataField name=\"Text_0001\" fld=\"0\" "
                  "subtotal=\"average\"/></dataFields>"},
        ScrubCase{"escaped_text", "<t>Species &amp; more</t>", "<t>Text_0001</t>"},
        // A formula is a sheet's reference: a rename rewrites it, the scrub does not.
        ScrubCase{"formula_kept", "<c:f>'Species'!$A$1</c:f><f>Species!A1</f>", ""},
        ScrubCase{"namespace_declaration_kept", "<x xmlns:species=\"urn:species\"/>", ""},
        ScrubCase{"part_of_a_word", "<t>Subspecies</t><a v=\"Sales\"/>", ""},
        ScrubCase{"nothing", "<?xml version=\"1.0\"?><root a=\"1\">text</root>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScrubPart, LeavesNothingTheValidatorCutWouldFind) {
  const ScrubOriginals originals{"Sepal Length", "Vendite"};
  const std::string part =
      "<?xml version=\"1.0\"?><root xmlns=\"http://schemas.x/m\"><a n=\"Sepal Length\">"
      "Vendite</a><b n='Vendite'>x</b><c>  Sepal   length  </c></root>";
  const std::string scrubbed = scrub_mentions(part, originals.get());
  io::StringSource src(scrubbed);
  EXPECT_EQ(count_mentions(originals.get(), stream_texts(src, 7)), 0);
  io::StringSource before(part);
  // Four places name an original, but stream_texts does not give single-quoted attribute values,
  // so n='Vendite' is not counted. The text with extra blanks and a small "l" does count.
  EXPECT_EQ(count_mentions(originals.get(), stream_texts(before, 7)), 3);
}

TEST(ScrubPart, AStreamIsScrubbedCutBeforeATag) {
  ScrubOriginals originals{"Vendite"};
  std::string records;
  for (int i = 0; i < 500; ++i)
    records += "<r><s v=\"Vendite\"/><x v=\"" + std::to_string(i) + "\"/></r>";
  // The inner stream writes in small pieces that cut tags and values apart.
  const Stream inner = [&records](io::ByteSource&, io::ByteSink& out) {
    for (std::size_t at = 0; at < records.size(); at += 7) out.write(records.substr(at, 7));
  };
  // The deleter does nothing because the matcher belongs to originals, which outlives the shared
  // pointer.
  auto matcher = std::shared_ptr<const replace::LeakMatcher>(&originals.get(), [](auto*) {});
  std::string written;
  io::StringSink sink(written);
  io::StringSource none("");
  // The inner stream ignores its source, so an empty one will do.
  scrub_stream(inner, matcher, 64)(none, sink);
  io::StringSource back(written);
  EXPECT_EQ(count_mentions(originals.get(), stream_texts(back, 5)), 0);
  // Searches the raw bytes, so this check does not depend on how texts are extracted.
  EXPECT_EQ(written.find("Vendite"), std::string::npos);
  // Nothing but the values changed.
  std::string expected = records;
  std::string shown = written;
  for (std::string* text : {&expected, &shown}) {
    // The search string is 6 characters long, so at + 6 is the first character of the value.
    // Emptying these values on both sides leaves the x values and the tags to be compared byte for
    // byte.
    for (std::size_t at = text->find("<s v=\""); at != std::string::npos;
         at = text->find("<s v=\"", at + 1))
      text->erase(at + 6, text->find('"', at + 6) - at - 6);
  }
  EXPECT_EQ(shown, expected);
}

TEST(ScrubPart, WithoutOriginalsNothingChanges) {
  SecretValueSet none;
  const replace::LeakMatcher matcher(none);
  EXPECT_EQ(scrub_mentions("<t>Vendite</t>", matcher), "<t>Vendite</t>");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
