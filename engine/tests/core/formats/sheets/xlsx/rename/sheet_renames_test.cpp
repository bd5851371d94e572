// Rewriting the references to renamed sheets: in formula text, in the parts'
// formula elements and attributes, and in the workbook's sheet list.
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using morva::testing::NO_PART;

// Built on the first call and then shared, read-only, by the tests that need a mixed set of names.
// The entries cover an apostrophe in an old name, one in a new name, and scripts without letter
// case. PrintsOnlyTheCount expects seven entries, so adding one here changes its text.
const SheetRenames& renames() {
  // The last old name is the tail of the one before it. A scan that broke the longer name at its
  // vowel mark would look up the tail and write 'Part' after the leftover letters.
  static const SheetRenames r(std::map<std::string, std::string>{{"Data", "New"},
                                                                 {"It's", "Quoted"},
                                                                 {"Last", "O'Brien"},
                                                                 {"Данные", "Итоги"},
                                                                 {"数据", "表"},
                                                                 {"भारत", "देश"},
                                                                 {"रत", "Part"}});
  return r;
}

// The expected texts (bar the marked ones) are what the reference scan, run
// under python3's re over the same texts, gave.
TEST(SheetRenamesFormula, RewritesSheetPrefixes) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A rewritten prefix comes out quoted even where the new name would not need it, with inner
  // apostrophes doubled. A sheet range shares one pair of quotes, so Jan:Data becomes 'Jan:New'
  // and the untouched end keeps its spelling. A bracketed index points into another workbook and
  // blocks the rewrite. Inside a string literal a doubled quote does not end the string, so in
  // "a""Data!A1"&Data!A1 only the second reference changes.
  const Case cases[] = {
      {"Data!A1", "'New'!A1"},
      {"data!A1", "'New'!A1"},
      {"'Data'!A1", "'New'!A1"},
      {"'It''s'!A1", "'Quoted'!A1"},
      {"Jan:Data!B1", "'Jan:New'!B1"},
      {"'Jan:Data'!B1", "'Jan:New'!B1"},
      {"jAN:Last!A1", "'jAN:O''Brien'!A1"},
      {"Last!A1", "'O''Brien'!A1"},
      {"[1]Data!A1", "[1]Data!A1"},
      {"'[1]Data'!A1", "'[1]Data'!A1"},
      {"'a:b:Data'!A1", "'a:b:Data'!A1"},
      {"#REF!", "#REF!"},
      {"Data!#REF!", "'New'!#REF!"},
      {"\"Data!A1\"", "\"Data!A1\""},
      {"\"x\"&Data!A1", "\"x\"&'New'!A1"},
      {"\"a\"\"Data!A1\"&Data!A1", "\"a\"\"Data!A1\"&'New'!A1"},
      {"DataX!A1", "DataX!A1"},
      {"XData!A1", "XData!A1"},
      {"My.Data!A1", "My.Data!A1"},
      {"Sheet1!A1+Data!A1", "Sheet1!A1+'New'!A1"},
      // A range with the prefix on both ends: the cell before the colon
      // stays a cell.
      {"Data!A1:Data!B2", "'New'!A1:'New'!B2"},
      {"SUM(Data!$A1:Data!B2)", "SUM('New'!$A1:'New'!B2)"},
      {"Данные!A1", "'Итоги'!A1"},
      {"数据!A1", "'表'!A1"},
      // Marks go on inside a bare name: the whole name is looked up, never
      // its tail after a mark (python3's \w would read the sheet "रत").
      {"भारत!A1", "'देश'!A1"},
      {"\"abc Data!A1", "\"abc 'New'!A1"},
      {"'Data!A1", "'Data!A1"},
      {"'''Data'!A1", "'''Data'!A1"},
      {"A1+B2", "A1+B2"},
  };
  for (const Case& c : cases) {
    // The formula doubles as the label, so a failure shows which input broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(renames().formula(c.text), c.want);
  }
}

// An entry with an empty new name or one equal to the old name byte for byte is dropped when the
// set is built. What remains here is an empty set, for which every call must be a no-op.
TEST(SheetRenames, DropsEmptyAndUnchangedRenames) {
  const SheetRenames none(std::map<std::string, std::string>{{"Data", ""}, {"Same", "Same"}});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(to_string(none), "SheetRenames(<0 redacted>)");
  EXPECT_FALSE(none.touches("<f>Data!A1</f>"));
  EXPECT_EQ(none.formula("Data!A1"), "Data!A1");
  // The workbook flag is on, to show that an empty set changes nothing in that mode either.
  EXPECT_EQ(none.rewrite_xml("<f>Data!A1</f>", true), "<f>Data!A1</f>");
  // Even empty data counts as touched for a name made of separators only, as a case further down
  // shows; a set without names must still answer false.
  EXPECT_FALSE(SheetRenames().touches(""));
}

// Full folding can change the length of a name: ß folds to ss, so Straße meets STRASSE, which
// lowering letter by letter would miss. The entry from data to Data differs in case alone and
// still counts as a rename, hence the size of 2.
TEST(SheetRenames, ComparesNamesByFullCaseFolding) {
  const SheetRenames r(std::map<std::string, std::string>{{"data", "Data"}, {"STRASSE", "Road"}});
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.formula("DATA!A1"), "'Data'!A1");
  EXPECT_EQ(r.formula("Straße!A1"), "'Road'!A1");
  // new_name gives the bare name, without the quotes that formula puts around it.
  EXPECT_EQ(r.new_name("dAtA"), "Data");
  EXPECT_EQ(r.new_name("Other"), std::nullopt);
  // Two old names that fold alike: the later in the map's order wins.
  const SheetRenames twice(std::map<std::string, std::string>{{"DATA", "One"}, {"data", "Two"}});
  // Capitals sort before small letters in the map, so DATA is entered first and data then replaces
  // it, leaving one entry.
  EXPECT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice.formula("Data!A1"), "'Two'!A1");
}

TEST(SheetRenames, PrintsOnlyTheCount) {
  std::ostringstream os;
  os << renames();
  EXPECT_EQ(os.str(), "SheetRenames(<7 redacted>)");
}

// touches may answer true for a name that is not there, but must not answer false for one that is.
// A name without ASCII letters could be written wholly as references, so it cannot be ruled out by
// its bytes and even <x/> counts as touched.
TEST(SheetRenamesTouches, FindsTheOldNameWhereverAPartMayWriteIt) {
  struct Case {
    const char* name;
    // Each case brings its own single rename, so a hit cannot come from another name in the set.
    std::map<std::string, std::string> map;
    std::string data;
    bool want;
  };
  const Case cases[] = {
      {"as written", {{"Data", "N"}}, "<f>Data!A1</f>", true},
      {"in other ASCII case", {{"Data", "N"}}, "<f>dATA!A1</f>", true},
      {"absent", {{"Data", "N"}}, "<f>Dat!A1</f>", false},
      {"escaped as XML", {{"R&D <1>", "N"}}, "<f>'R&amp;D &lt;1&gt;'!A1</f>", true},
      {"quoted in a formula", {{"It's", "N"}}, "<f>'It''s'!A1</f>", true},
      {"non-ASCII letters as numeric references", {{"Café", "N"}}, "<f>Caf&#xE9;!A1</f>", true},
      {"non-ASCII capitals", {{"café", "N"}}, "<f>CAFÉ!A1</f>", true},
      {"a name without ASCII letters may be anywhere", {{"数据", "N"}}, "<x/>", true},
      {"a name of separators only may be anywhere", {{"'&'", "N"}}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SheetRenames(c.map).touches(c.data), c.want);
  }
}

// The middle offset is 65536 - 3 = 65533, so the six bytes lie across the 64 KiB boundary, three
// on either side. Windows that did not overlap would miss it. The other offsets cover the very
// start and a place far into the data.
TEST(SheetRenamesTouches, FindsANameAcrossTheWindowsOfAHugePart) {
  const SheetRenames r(std::map<std::string, std::string>{{"Needle", "N"}});
  for (std::size_t at : {std::size_t{0}, (std::size_t{1} << 16) - 3, std::size_t{200000}}) {
    std::string data(300000, 'x');
    // Six bytes replace six, so the size stays at 300000. The capitals differ from the old name,
    // so the search must ignore case here too.
    data.replace(at, 6, "NEEDLE");
    EXPECT_TRUE(r.touches(data)) << at;
  }
  // The filler alone gives no hit, which shows that the hits above came from the name.
  EXPECT_FALSE(r.touches(std::string(300000, 'x')));
}

// Text is decoded, rewritten and escaped again only where a reference changes. In the second case
// &apos;Data&apos;!A1 becomes 'New'!A1, the ampersand and the less-than sign are escaped anew, and
// &#x41; comes out as a plain A. In the third case nothing is renamed, so the same &#x41; keeps
// its bytes.
TEST(SheetRenamesRewriteXml, RewritesOnlyWhatNamesARenamedSheet) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    // Off unless a case sets it. It opens the name attribute of sheet elements to renaming, and
    // leaves the one on the enclosing sheets element alone.
    bool workbook = false;
  };
  // Formula-like attributes get a quoted prefix, while the sheet attribute of a pivot source holds
  // a bare name and is compared whole: dATA becomes New and Data2 stays. A relationship target is
  // read as a reference only after a leading #, which keeps the file name Data.xlsx out of it.
  const Case cases[] = {
      {.name = "a cell formula keeps its start tag",
       .in = "<c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">Data!A1</f><v>1</v></c>",
       .want = "<c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">'New'!A1</f><v>1</v></c>"},
      {.name = "the new text is escaped; references the old one used are written out",
       .in = "<x:f>&apos;Data&apos;!A1&amp;\"a&lt;b\"&#x41;</x:f>",
       .want = "<x:f>'New'!A1&amp;\"a&lt;b\"A</x:f>"},
      {.name = "a formula naming no renamed sheet keeps every byte",
       .in = "<f>\"Data!A1\"&amp;Data2!A1&#x41;</f>",
       .want = "<f>\"Data!A1\"&amp;Data2!A1&#x41;</f>"},
      {.name = "a self-closing follower is never touched",
       .in = "<f t=\"shared\" si=\"0\"/>Data!A1</f>",
       .want = "<f t=\"shared\" si=\"0\"/>Data!A1</f>"},
      {.name = "an extension-list validation: the inner formula only",
       .in = "<x14:formula1><xm:f>Data!$A$1:$A$5</xm:f></x14:formula1>",
       .want = "<x14:formula1><xm:f>'New'!$A$1:$A$5</xm:f></x14:formula1>"},
      {.name = "defined names, table and validation formulas",
       .in = "<definedName name=\"a\">Data!$A$1</definedName>"
             "<calculatedColumnFormula>Data!A1</calculatedColumnFormula>"
             "<totalsRowFormula>Data!A2</totalsRowFormula>"
             "<formula>Data!A3</formula><formula2>Data!A4</formula2>",
       .want = "<definedName name=\"a\">'New'!$A$1</definedName>"
               "<calculatedColumnFormula>'New'!A1</calculatedColumnFormula>"
               "<totalsRowFormula>'New'!A2</totalsRowFormula>"
               "<formula>'New'!A3</formula><formula2>'New'!A4</formula2>"},
      {.name = "an element that is no formula, and an end tag of another prefix",
       .in = "<fx>Data!A1</fx><a:f>Data!A1</b:f><formula3>Data!A1</formula3>",
       .want = "<fx>Data!A1</fx><a:f>Data!A1</b:f><formula3>Data!A1</formula3>"},
      {.name = "hyperlink locations and linked shapes",
       .in = "<hyperlink ref=\"A1\" location=\"Data!A1\"/><sp textlink=\"&apos;Data&apos;!B2\"/>",
       .want = "<hyperlink ref=\"A1\" location=\"'New'!A1\"/><sp textlink=\"'New'!B2\"/>"},
      {.name = "form controls in their own part and in VML",
       .in = "<formControlPr fmlaLink=\"Data!$A$1\" fmlaRange=\"Data!$A$1:$A$3\"/>"
             "<x:ClientData><x:FmlaLink>Data!$B$1</x:FmlaLink>"
             "<x:FmlaRange>Data!$B$1:$B$3</x:FmlaRange></x:ClientData>",
       .want = "<formControlPr fmlaLink=\"'New'!$A$1\" fmlaRange=\"'New'!$A$1:$A$3\"/>"
               "<x:ClientData><x:FmlaLink>'New'!$B$1</x:FmlaLink>"
               "<x:FmlaRange>'New'!$B$1:$B$3</x:FmlaRange></x:ClientData>"},
      {.name = "relationship targets into the workbook, not other files",
       .in = "<Relationship Id=\"r1\" Target=\"#Data!A1\"/><Relationship Target=\"Data.xlsx\"/>",
       .want =
           "<Relationship Id=\"r1\" Target=\"#'New'!A1\"/><Relationship Target=\"Data.xlsx\"/>"},
      {.name = "a pivot source sheet, as a whole name",
       .in = "<worksheetSource ref=\"A1:B2\" sheet=\"dATA\"/><worksheetSource sheet=\"Data2\"/>",
       .want = "<worksheetSource ref=\"A1:B2\" sheet=\"New\"/><worksheetSource sheet=\"Data2\"/>"},
      {.name = "the sheet list stays outside the workbook part",
       .in = "<sheets><sheet name=\"Data\" sheetId=\"1\"/></sheets>",
       .want = "<sheets><sheet name=\"Data\" sheetId=\"1\"/></sheets>"},
      {.name = "the sheet list of the workbook part",
       .in = "<sheets name=\"Data\"><sheet name=\"DATA\" sheetId=\"1\"/><x:sheet name=\"Data\"/>"
             "<sheet name=\"Data2\"/></sheets>",
       .want = "<sheets name=\"Data\"><sheet name=\"New\" sheetId=\"1\"/><x:sheet name=\"New\"/>"
               "<sheet name=\"Data2\"/></sheets>",
       .workbook = true},
      {.name = "bytes that are no UTF-8 outside the matches are never decoded",
       .in = "<t>\xFF</t><f>Data!A1</f>",
       .want = "<t>\xFF</t><f>'New'!A1</f>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renames().rewrite_xml(c.in, c.workbook), c.want);
  }
}

// A double quote would end the attribute value, so it becomes &quot; there, while in element text
// it stays as it is. The sheet list takes the name without the apostrophes that a reference needs.
TEST(SheetRenamesRewriteXml, EscapesTheNewNameInAttributes) {
  const SheetRenames r(std::map<std::string, std::string>{{"Data", "A&B\"<C>"}});
  EXPECT_EQ(r.rewrite_xml("<hyperlink location=\"Data!A1\"/><sheet name=\"Data\"/>", true),
            "<hyperlink location=\"'A&amp;B&quot;&lt;C&gt;'!A1\"/>"
            "<sheet name=\"A&amp;B&quot;&lt;C&gt;\"/>");
  // The workbook flag is left at its default, which formula elements do not depend on.
  EXPECT_EQ(r.rewrite_xml("<f>Data!A1</f>"), "<f>'A&amp;B\"&lt;C&gt;'!A1</f>");
}

// A producer that writes non-ASCII letters as numeric references hides the
// old name from a plain byte search; the part is still rewritten.
TEST(SheetRenamesRewriteXml, RewritesNamesWrittenAsNumericReferences) {
  const SheetRenames r(std::map<std::string, std::string>{{"Café", "Bar"}});
  // The forms mix hexadecimal, decimal and named references. &#201; is the capital É, so that name
  // matches only after both decoding and case folding.
  EXPECT_EQ(r.rewrite_xml("<f>Caf&#xE9;!A1+CAF&#201;!B1</f><d location=\"caf&eacute;!A1\"/>"),
            "<f>'Bar'!A1+'Bar'!B1</f><d location=\"'Bar'!A1\"/>");
}

// The part holds a byte that is no UTF-8 and a reference one past the last Unicode code point,
// 10FFFF. Decoding either would fail, so getting the same bytes back shows that neither was
// decoded.
TEST(SheetRenamesRewriteXml, UntouchedInputComesBackAsItWas) {
  const std::string part = "<f>Other!A1</f>\xFF<f>&#x110000;</f>";
  const SheetRenames r(std::map<std::string, std::string>{{"Data", "New"}});
  // The test rests on this answer; with a hit, the rewrite would have a reason to look inside the
  // formulas.
  ASSERT_FALSE(r.touches(part));
  EXPECT_EQ(r.rewrite_xml(part, true), part);
}

// Bad bytes matter once they sit in text that has to be decoded, and the failure then stops the
// rewrite instead of passing damaged text on. Each input also holds the old name, so the part is
// not passed over as untouched.
TEST(SheetRenamesRewriteXml, FailsOnMatchedTextThatIsNoText) {
  struct Case {
    const char* name;
    std::string in;
    const char* reason;
  };
  const Case cases[] = {
      {"a formula element that is no UTF-8", "<f>\xFF Data!A1</f>", "bad_utf8"},
      {"a reference beyond Unicode", "<f>&#x110000;Data!A1</f>", "bad_char_ref"},
      {"an attribute that is no UTF-8",
       "<h location=\"\xFF"
       "Data!A1\"/>",
       "bad_utf8"},
      {"a sheet name that is no UTF-8", "<sheet name=\"Data\xFF\"/>", "bad_utf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag must be on for the last case, whose bad byte is in a sheet element's name. The
    // error carries no part, as rewrite_xml is given only the bytes and the flag.
    EXPECT_MORVA_ERROR(renames().rewrite_xml(c.in, true), ErrorCode::FILE_CORRUPT, c.reason,
                       NO_PART);
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
