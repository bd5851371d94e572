/*
 * Feeds small pivot cache definitions, records and tables through the rewriting functions and
 * compares the whole output text, so attribute order and spacing count too. The fixture builds one
 * faker per cache field, in field order, and all of them draw on one shared RuleFakes. Field 1
 * alone gets a target, so its values are replaced while its neighbours show what must stay
 * untouched. With the last flag false and no targets, values of all fields turn into placeholders
 * instead. Fakers carry state from one call to the next, so tests either reuse one set on purpose
 * or build a new one.
 */
#include "morva/core/formats/sheets/xlsx/residuals/pivots/rewrite.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/xlsx/residuals/fakes_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::RuleFakes;

// Field 0 in no zone, field 1 in zone z1, field 2 in no zone.
class PivotRewrite : public ::testing::Test {
 protected:
  // The faker at index i serves field i and gets the column key "s1:" plus i + 1, so field 1 has
  // "s1:2". With `with_targets` false no field has a target, which is the setup for unresolved
  // caches.
  Fakers fakers(bool with_targets = true) {
    Fakers out;
    for (int i = 0; i < 3; ++i) {
      std::optional<std::string> target;
      if (with_targets && i == 1) target = "z1";
      out.emplace_back(&fakes, target, "s1:" + std::to_string(i + 1), "", ValueKind::NUMBER, i);
    }
    return out;
  }
  // The fakers keep the address of this member, so it must outlive them, and answers set after
  // fakers() still take effect. GoogleTest builds a new fixture for each test, so nothing recorded
  // here leaks into the next one.
  RuleFakes fakes;
};

// Carries minValue and maxValue on purpose: field 0 is in no zone, so its bounds must survive, and
// the same constant serves in both input and expected output.
const std::string kField0 =
    "<cacheField name=\"Id\" numFmtId=\"0\"><sharedItems containsNumber=\"1\" minValue=\"1\" "
    "maxValue=\"3\"/></cacheField>";
const std::string kField2 =
    "<cacheField name=\"City\"><sharedItems count=\"1\"><s v=\"Roma\"/></sharedItems></cacheField>";

// Puts `field1` at index 1, between two fields outside the zones. The root carries refreshedBy and
// saveData, which must go, and refreshOnLoad="0", which must become "1".
std::string definition(const std::string& field1) {
  return "<pivotCacheDefinition xmlns=\"m\" r:id=\"rId1\" refreshOnLoad=\"0\" "
         "refreshedBy=\"Mario\" saveData=\"1\"><cacheSource type=\"worksheet\"><worksheetSource "
         "ref=\"A1:C100\" sheet=\"Data\"/></cacheSource><cacheFields count=\"3\">" +
         kField0 + field1 + kField2 + "</cacheFields></pivotCacheDefinition>";
}

TEST_F(PivotRewrite, ZoneFieldItemsGetTheCellsFakes) {
  Fakers f = fakers();
  const std::string in = definition(
      "<cacheField name=\"Name\"><sharedItems count=\"2\" minValue=\"1\" longText=\"0\" "
      "maxValue=\"9\"><s v=\"Rossi\"/><n v=\"4\"/><d v=\"2020-01-01T00:00:00\"/><m/>"
      "<s v=\"Verdi\">x</s><b v=\"1\"/></sharedItems></cacheField>");
  // The old count of 2 is wrong for the six items, so the expected 6 shows that items are counted
  // afresh. Bounds go because they would reveal real values, while longText stays. The text gains
  // an F, the number 4 becomes 9 and the date moves one day on; the blank and the boolean stay.
  // The item with inner text comes back as an empty element.
  const std::string expected =
      "<pivotCacheDefinition xmlns=\"m\" r:id=\"rId1\" refreshOnLoad=\"1\"><cacheSource "
      "type=\"worksheet\"><worksheetSource ref=\"A1:C100\" sheet=\"Data\"/></cacheSource>"
      "<cacheFields count=\"3\">" +
      kField0 +
      "<cacheField name=\"Name\"><sharedItems longText=\"0\" count=\"6\"><s v=\"FRossi\"/>"
      "<n v=\"9\"/><d v=\"2020-01-02T00:00:00\"/><m/><s v=\"FVerdi\"/><b v=\"1\"/>"
      "</sharedItems></cacheField>" +
      kField2 + "</cacheFields></pivotCacheDefinition>";
  EXPECT_EQ(clean_pivot_definition(in, f, true), expected);
}

TEST_F(PivotRewrite, FakesAreEscaped) {
  Fakers f = fakers();
  // Replaces the default F-prefixed answer for "a" with characters that are special in XML. The
  // apostrophe may stay bare because the attribute is delimited by double quotes. The tab before
  // `v` also comes out as a single space.
  fakes.answers["a"] = Value(std::string("<\"&'>"));
  EXPECT_EQ(rewrite_items("<s\tv=\"a\" u=\"1\"/>", f[1], true),
            "<s v=\"&lt;&quot;&amp;'&gt;\" u=\"1\"/>");
}

// The self-closed field must still count as field 0. If it were skipped, "N" would be taken for
// field 0, outside the zones, and would keep its minDate. With no items left to count, the count
// attribute is dropped and not written back.
TEST_F(PivotRewrite, EmptyFieldsKeepTheirPlaceAndEmptyItemsLoseTheirBounds) {
  Fakers f = fakers();
  const std::string in =
      "<cacheFields><cacheField name=\"Id\"/><cacheField name=\"N\"><sharedItems "
      "minDate=\"2020-01-01T00:00:00\" count=\"0\" containsBlank=\"1\"/></cacheField>"
      "</cacheFields>";
  EXPECT_EQ(clean_pivot_definition(in, f, true),
            "<cacheFields><cacheField name=\"Id\"/><cacheField name=\"N\"><sharedItems "
            "containsBlank=\"1\"/></cacheField></cacheFields>");
}

// Group names such as "18-27" and the limits 18 and 90 are drawn from real values, so they go:
// names become numbered ones in item order and startNum and endNum disappear. The interval and
// autoStart stay. The shared item 34 becomes 69 and gains a count of 1.
TEST_F(PivotRewrite, GroupingsOfZoneFieldsLoseBoundsAndGroupNames) {
  Fakers f = fakers();
  const std::string in =
      "<cacheFields><cacheField name=\"Id\"/><cacheField name=\"Age\"><sharedItems "
      "containsNumber=\"1\"><n v=\"34\"/></sharedItems><fieldGroup base=\"1\"><rangePr "
      "autoStart=\"0\" startNum=\"18\" endNum=\"90\" groupInterval=\"10\"/><groupItems "
      "count=\"2\"><s v=\"&lt;18\"/><s v=\"18-27\"/></groupItems></fieldGroup></cacheField>"
      "</cacheFields>";
  EXPECT_EQ(clean_pivot_definition(in, f, true),
            "<cacheFields><cacheField name=\"Id\"/><cacheField name=\"Age\"><sharedItems "
            "containsNumber=\"1\" count=\"1\"><n v=\"69\"/></sharedItems><fieldGroup "
            "base=\"1\"><rangePr autoStart=\"0\" groupInterval=\"10\"/><groupItems "
            "count=\"2\"><s v=\"Group_0001\"/><s v=\"Group_0002\"/></groupItems></fieldGroup>"
            "</cacheField></cacheFields>");
}

// Placeholders are numbered per field by distinct text: in A, "x" is Item_0001 and "y" Item_0002,
// while in B the same "y" is Item_0001 again. Numbers become 1 and dates 2000-01-01. The records
// call must get the same `f`, because it continues that numbering: "y" is still Item_0002 and the
// new "z" becomes Item_0003.
TEST_F(PivotRewrite, UnresolvedCachesKeepNoValueOfAnyField) {
  Fakers f = fakers(false);
  const std::string in =
      "<cacheFields><cacheField name=\"A\"><sharedItems><s v=\"x\"/><s v=\"y\"/><n v=\"5\"/>"
      "</sharedItems></cacheField><cacheField name=\"B\"><sharedItems><s v=\"y\"/>"
      "<d v=\"2024-02-29T00:00:00\"/></sharedItems></cacheField></cacheFields>";
  EXPECT_EQ(clean_pivot_definition(in, f, false),
            "<cacheFields><cacheField name=\"A\"><sharedItems count=\"3\"><s v=\"Item_0001\"/>"
            "<s v=\"Item_0002\"/><n v=\"1\"/></sharedItems></cacheField><cacheField "
            "name=\"B\"><sharedItems count=\"2\"><s v=\"Item_0001\"/><d "
            "v=\"2000-01-01T00:00:00\"/></sharedItems></cacheField></cacheFields>");
  // The records use the same placeholders.
  EXPECT_EQ(rewrite_records("<r><s v=\"y\"/><x v=\"0\"/></r><r><s v=\"z\"/><m/></r>", f, false),
            "<r><s v=\"Item_0002\"/><x v=\"0\"/></r><r><s v=\"Item_0003\"/><m/></r>");
  // Placeholders are made without asking for a fake, so the shared fakes must have seen no
  // request.
  EXPECT_TRUE(fakes.asked.empty());
}

// The root tag is edited even though it is never closed and has no fields, and with an empty faker
// list. Its prefix is kept. Where there is no root tag there is nowhere to put refreshOnLoad, so
// the text stays as it was.
TEST_F(PivotRewrite, RootWithoutFieldsStillRefreshes) {
  Fakers none;
  EXPECT_EQ(clean_pivot_definition("<x:pivotCacheDefinition a=\"1\" saveData=\"0\">", none, true),
            "<x:pivotCacheDefinition a=\"1\" refreshOnLoad=\"1\">");
  EXPECT_EQ(clean_pivot_definition("<cacheFields/>", none, true), "<cacheFields/>");
}

// An item belongs to the field at its position, and the count restarts with each record. The
// fourth item has no faker and is copied, and the empty record shifts nothing. An `x` item is an
// index into the shared items, so it stays even in field 1; the item it points to is changed in
// the definition.
TEST_F(PivotRewrite, RecordsRewriteOnlyZoneFieldsInline) {
  Fakers f = fakers();
  EXPECT_EQ(rewrite_records("<pivotCacheRecords><r><x v=\"0\"/><s v=\"Rossi\"/><n v=\"2\"/>"
                            "<s v=\"extra\"/></r><r/><r><n v=\"1\"/><x v=\"3\"/></r>"
                            "</pivotCacheRecords>",
                            f, true),
            "<pivotCacheRecords><r><x v=\"0\"/><s v=\"FRossi\"/><n v=\"2\"/><s v=\"extra\"/></r>"
            "<r/><r><n v=\"1\"/><x v=\"3\"/></r></pivotCacheRecords>");
}

// A records part of more than one read: its stream equals the whole rewrite
// at every read size, and the pieces are cut only after record end tags.
TEST_F(PivotRewrite, StreamedRecordsEqualTheWholeRewrite) {
  // Each record takes at least 50 bytes, so 3000 of them exceed 150,000 bytes and even the 65536
  // read size needs several reads. The "p:" prefix checks that record ends are found with a
  // namespace prefix.
  std::string part = "<?xml version=\"1.0\"?><p:pivotCacheRecords xmlns:p=\"m\" count=\"3000\">";
  for (int i = 0; i < 3000; ++i)
    part += "<p:r><p:x v=\"" + std::to_string(i % 7) + "\"/><p:s v=\"N" + std::to_string(i) +
            "\"/><p:n v=\"" + std::to_string(i) + ".5\"/></p:r>";
  part += "</p:pivotCacheRecords>";
  Fakers whole = fakers();
  const std::string expected = rewrite_records(part, whole, true);
  // Without this check, a rewrite that changed nothing would let a stream that merely copies pass
  // the loop below.
  ASSERT_NE(expected, part);
  // Seven bytes is shorter than a single record, so tags are split across reads; 1000 holds
  // several records and usually ends inside one. Zero must give the same text as well.
  for (std::size_t chunk :
       {std::size_t{7}, std::size_t{1000}, std::size_t{65536}, std::size_t{0}}) {
    // A new set for each read size, so that state left by one round cannot hide a difference in
    // the next.
    auto shared = std::make_shared<Fakers>(fakers());
    io::StringSource src(part);
    std::string written;
    io::StringSink sink(written);
    records_stream(shared, true, chunk)(src, sink);
    EXPECT_EQ(written, expected) << chunk;
  }
}

// The part is 322 bytes and the read size 16, so it takes over twenty reads without meeting a
// place to cut. The bytes must be held until the input ends and then written out unchanged.
TEST_F(PivotRewrite, ARecordsPartWithoutARecordEndIsCopied) {
  std::string part = "<pivotCacheRecords><r>";
  part.append(300, 'x');
  auto shared = std::make_shared<Fakers>(fakers());
  io::StringSource src(part);
  std::string written;
  io::StringSink sink(written);
  // A whole part with no record end tag is one piece, with no whole record.
  records_stream(shared, true, 16)(src, sink);
  EXPECT_EQ(written, part);
}

// Table fields are matched to fakers by position. Field 1 loses its name and the `n` caption of
// its item, both of which repeat "Rossi", but keeps the index `x` and the default item. Field 0
// keeps "Id" and "One".
TEST_F(PivotRewrite, TablesLoseTheCaptionsOfCleanedFields) {
  const Fakers f = fakers();
  const std::string in =
      "<pivotTableDefinition><pivotFields count=\"3\"><pivotField name=\"Id\" axis=\"axisRow\">"
      "<items count=\"1\"><item n=\"One\" x=\"0\"/></items></pivotField><pivotField "
      "name=\"Rossi\" axis=\"axisRow\"><items count=\"2\"><item n=\"Rossi\" x=\"0\"/><item "
      "t=\"default\"/></items></pivotField><pivotField dataField=\"1\"/></pivotFields>"
      "</pivotTableDefinition>";
  EXPECT_EQ(clean_pivot_table(in, f, true),
            "<pivotTableDefinition><pivotFields count=\"3\"><pivotField name=\"Id\" "
            "axis=\"axisRow\"><items count=\"1\"><item n=\"One\" x=\"0\"/></items></pivotField>"
            "<pivotField axis=\"axisRow\"><items count=\"2\"><item x=\"0\"/><item "
            "t=\"default\"/></items></pivotField><pivotField dataField=\"1\"/></pivotFields>"
            "</pivotTableDefinition>");
  // With no field resolved, no caption can be shown to be harmless, so field 0 must lose its own
  // as well. In this input the search for `n="` can hit only item captions, as no other attribute
  // name ends in n.
  const Fakers loose = fakers(false);
  const std::string unmapped = clean_pivot_table(in, loose, false);
  EXPECT_EQ(unmapped.find("n=\""), std::string::npos);
  EXPECT_EQ(unmapped.find("name=\""), std::string::npos);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
