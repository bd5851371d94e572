// The dedicated shared-strings reader against the general XML reader it
// stands in for: the same entries, the same rich marks, the same entries
// handed over before a failure and the same error, on the shapes real tables
// have and on the ones it leaves to the general reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/sharedstrings.hpp"
#include "morva/core/formats/sheets/xlsx/sst_scanner.hpp"
#include "sst_outcome.hpp"
#include "test_support.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

using testing::make_zip;
using testing::open_bytes;

// Feeds sample shared-strings parts to two readers and to the scanner called directly, and fails
// where they disagree on entries, rich marks, error or way of ending. A sample is zipped in memory
// both deflated and stored, read through the visitor and the table-loading entry points, then
// scanned once uncut and again cut into small pieces. The general reader's outcome is the
// reference: the fast path must equal it, while a bare scan may stop early and need only match its
// first entries. The small table cases also pin the expected texts, so the two readers cannot pass
// by being wrong together. The large test moves the same comparison to 40,000 entries.
constexpr const char* kPart = "xl/sharedStrings.xml";
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Puts the entries unescaped under an sst root in the main namespace, after a UTF-8 declaration.
// root_attrs lands directly behind the closing quote of xmlns, so it must bring its own leading
// space, as in " count=\"10\"".
std::string table(const std::string& entries, const std::string& root_attrs = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + kMain +
         "\"" + root_attrs + ">" + entries + "</sst>";
}

using testing::Entry;
using testing::loaded;
using testing::Outcome;
using testing::outcome_of;

// The entries the dedicated reader hands over when it reads with `split`,
// and how it ended.
std::pair<std::vector<Entry>, ScanResult> scanned(const OoxmlPackage& pkg, const ScanSplit& split) {
  // Filled by the callback as the scan goes, so whatever was handed over before an early stop is
  // still returned and can be compared.
  std::vector<Entry> entries;
  std::int64_t handed = 0;
  // Opened outside the try block: an error from opening the part leaves this helper as itself and
  // is not reported as the scanner raising.
  const auto stream = pkg.open(kPart);
  // The value returned if the scan throws, so a raise can never look like a complete read.
  ScanResult result = ScanResult::UNSURE;
  try {
    result = scan_shared_strings(
        *stream,
        [&](std::int64_t i, std::string_view text, bool rich) {
          // The entry owns a copy of the text, so the comparison does not depend on how long the
          // view stays valid.
          entries.emplace_back(i, std::string(text), rich);
        },
        handed, split);
  } catch (...) {
    // The scanner has to report through its result and not by throwing. ADD_FAILURE marks the test
    // failed but lets it go on, so the entries collected so far are still returned.
    ADD_FAILURE() << "the dedicated reader raised";
  }
  return {entries, result};
}

// The size test must come first: std::equal takes its length from `first` and would read past the
// end of a shorter `entries`. An empty `first` matches anything, which fits a scan that gave up
// before its first entry.
bool begins(const std::vector<Entry>& entries, const std::vector<Entry>& first) {
  return first.size() <= entries.size() && std::equal(first.begin(), first.end(), entries.begin());
}

// Runs both readers over `part` (deflated and stored) and checks they agree,
// the dedicated one also cut into pieces of each size in `pieces`; returns
// the general reader's outcome and whether the dedicated reader read the
// part to its end itself.
std::pair<Outcome, ScanResult> compare(const std::string& part,
                                       const std::vector<std::size_t>& pieces = {24, 64, 200}) {
  // Set in the first pass of the loop, which always runs twice, so the dereference at the end has
  // a value.
  std::optional<std::pair<Outcome, ScanResult>> first;
  for (const bool stored : {false, true}) {
    const auto pkg = open_bytes(make_zip({{kPart, part}}, stored));
    // The reference outcome. outcome_of turns only a MorvaError into data; any other exception
    // escapes and fails the test.
    const Outcome tree = outcome_of(
        [&](const SharedStringVisitor& each) { each_shared_string_by_tree(pkg, kPart, each); });
    const Outcome fast =
        outcome_of([&](const SharedStringVisitor& each) { each_shared_string(pkg, kPart, each); });
    // Equality covers indexes, texts, rich marks and the dumped error dictionary. When the fast
    // path hands over midway, an entry delivered twice or skipped at the switch shows up here.
    EXPECT_EQ(fast, tree) << (stored ? "stored" : "deflated");
    // The loading functions are checked apart from the visitors. If loading fails there is no
    // table to list, so these outcomes hold the error and no entries, even where the visitors
    // delivered some first.
    const Outcome tree_table = loaded([&] { return load_shared_strings_by_tree(pkg, kPart); });
    const Outcome fast_table = loaded([&] { return load_shared_strings(pkg, kPart); });
    EXPECT_EQ(fast_table, tree_table) << (stored ? "stored" : "deflated");
    const auto [alone, result] = scanned(pkg, ScanSplit{});
    // A prefix is enough here because the scanner may stop as UNSURE where the general reader goes
    // on. With a comment in the second entry, for example, it may have handed over just the first.
    EXPECT_TRUE(begins(tree.entries, alone));
    // Cut into pieces, small enough to meet every kind of cut: inside a
    // tag, a text, a reference; between entries, rounds and threads. The
    // entries handed over are the general reader's first ones, and it ends
    // as it does alone.
    for (const std::size_t piece_bytes : pieces) {
      const auto [split, split_result] = scanned(pkg, ScanSplit{3, piece_bytes});
      // Where the cuts fall must not change the verdict: a part that completes uncut has to
      // complete at this piece size too, and an UNSURE one has to stay UNSURE.
      EXPECT_EQ(split_result, result) << piece_bytes;
      EXPECT_TRUE(begins(tree.entries, split)) << piece_bytes;
    }
    // Keeps the deflated pass for the caller. The stored pass has its own checks in the loop and
    // is not returned.
    if (!first) first.emplace(tree, result);
  }
  return *first;
}

// One sample part and what is expected of it. The name also becomes the test's name, so two names
// must still differ once their punctuation and spaces are replaced by underscores.
struct Case {
  const char* name;
  std::string part;
  // Whether the dedicated reader reads it alone (else it hands over).
  bool read_alone;
  // The texts expected, when the case pins them (nullopt: an error).
  std::optional<std::vector<std::string>> texts;
};

// The expected texts spell out the reading rules. In the rich case the first run gives "x" and
// drops its second t, the run without a t adds nothing, the last gives " y " and the phonetic text
// is ignored: "x y ". Text behind a child element is dropped, so "a<b/>c" counts as "a". A raw
// carriage return becomes a line feed, but one written as &#13; survives.
std::vector<Case> cases() {
  using Texts = std::vector<std::string>;
  // Entries are numbered as they close, so the nested case lists the inner "b" before the outer
  // "ac". The UTF-16 sample passes its length of 14 (two mark bytes and six two-byte characters)
  // because the string constructor would otherwise stop at the first zero byte.
  return {
      {"plain", table("<si><t>Mario Rossi</t></si><si><t>b c</t></si>"), true,
       Texts{"Mario Rossi", "b c"}},
      {"empty entries and texts", table("<si/><si><t/></si><si><t></t></si><si></si>"), true,
       Texts{"", "", "", ""}},
      {"rich text with phonetic runs",
       table("<si><r><rPr><b/><sz val=\"11\"/></rPr><t>x</t><t>not this</t></r><r><rPr/></r>"
             "<r><t xml:space=\"preserve\"> y </t></r><rPh sb=\"0\" eb=\"1\"><t>ph</t></rPh>"
             "<phoneticPr fontId=\"1\"/></si><si><t>\xE6\x9D\xB1</t><rPh sb=\"0\" eb=\"1\">"
             "<t>\xE3\x83\x88</t></rPh></si>"),
       true, Texts{"x y ", "\xE6\x9D\xB1"}},
      {"texts and runs in turn", table("<si><t>a</t><r><t>b</t></r><t>c</t><x><t>no</t></x></si>"),
       true, Texts{"abc"}},
      {"whitespace kept",
       table("<si><t xml:space=\"preserve\">  a\n\tb  </t></si><si><t>   </t></si>"
             "<si>\n  <t>x</t>\n</si>"),
       true, Texts{"  a\n\tb  ", "   ", "x"}},
      {"entities", table("<si><t>&amp;&lt;&gt;&quot;&apos;</t></si>"), true, Texts{"&<>\"'"}},
      {"character references", table("<si><t>&#65;&#x263a;&#x1F600;&#13;&#10;&#9;&#0065;</t></si>"),
       true, Texts{"A\xE2\x98\xBA\xF0\x9F\x98\x80\r\n\tA"}},
      {"line ends", table("<si><t>a\r\nb\rc\r</t></si>"), true, Texts{"a\nb\nc\n"}},
      {"spreadsheet escapes kept", table("<si><t>a_x000D_b_x005F_</t></si>"), true,
       Texts{"a_x000D_b_x005F_"}},
      {"text after a child element", table("<si><t>a<b/>c</t><r><t>d<e>f</e>g</t></r></si>"), true,
       Texts{"ad"}},
      {"attribute spacing and quotes", table("<si><t a='1' b = \"2\" c=\"&amp;>\">x</t></si>"),
       true, Texts{"x"}},
      {"count that disagrees", table("<si><t>a</t></si>", " count=\"10\" uniqueCount=\"7\""), true,
       Texts{"a"}},
      {"prefixed main namespace",
       "<x:sst xmlns:x=\"" + kMain + "\"><x:si><x:t>a</x:t><t>no</t></x:si></x:sst>", true,
       Texts{"a"}},
      {"other namespaces",
       "<sst xmlns=\"" + kMain +
           "\" xmlns:o=\"urn:o\"><o:si><t>n</t></o:si><si><o:t>n</o:t><t>y</t>"
           "<t xmlns=\"urn:o\">n</t></si></sst>",
       true, Texts{"y"}},
      {"foreign table", "<sst xmlns=\"urn:x\"><si><t>q</t></si></sst>", true, Texts{}},
      {"byte order mark and no declaration",
       "\xEF\xBB\xBF<sst xmlns=\"" + kMain + "\"><si><t>\xC3\xA9</t></si></sst>", true,
       Texts{"\xC3\xA9"}},
      {"declaration in single quotes",
       "<?xml version='1.0' encoding='utf-8'?><sst xmlns='" + kMain + "'><si><t>a</t></si></sst>",
       true, Texts{"a"}},
      // Left to the general reader.
      {"CDATA", table("<si><t><![CDATA[a<b]]>c</t></si>"), false, Texts{"a<bc"}},
      {"comment", table("<si><t>a<!--c-->b</t></si>"), false, Texts{"ab"}},
      {"processing instruction", table("<si><t>a<?p x?>b</t></si>"), false, Texts{"ab"}},
      {"nested entry", table("<si><t>a</t><si><t>b</t></si><t>c</t></si>"), false,
       Texts{"b", "ac"}},
      {"entry below another element", table("<x><si><t>a</t></si></x>"), false, Texts{"a"}},
      {"entry as the root", "<si xmlns=\"" + kMain + "\"><t>a</t></si>", false, Texts{"a"}},
      {"latin-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><sst xmlns=\"" + kMain +
           "\"><si><t>\xE9</t></si></sst>",
       false, Texts{"\xC3\xA9"}},
      {"utf-16", std::string("\xFF\xFE<\0s\0s\0t\0/\0>\0", 14), false, Texts{}},
      {"non-ASCII names", table("<si><t>a</t><\xC3\xA9/></si>"), false, Texts{"a"}},
      // Errors, all the general reader's.
      {"truncated", table("<si><t>a</t></si><si><t>b").substr(0, 120), false, std::nullopt},
      {"mismatched tags", table("<si><t>a</t></si><si><t>b</si>"), false, std::nullopt},
      {"undefined entity", table("<si><t>a</t></si><si><t>&nbsp;</t></si>"), false, std::nullopt},
      {"character reference to nothing", table("<si><t>&#0;</t></si>"), false, std::nullopt},
      {"surrogate reference", table("<si><t>&#xD800;</t></si>"), false, std::nullopt},
      {"upper-case hexadecimal reference", table("<si><t>&#X263A;</t></si>"), false, std::nullopt},
      {"reference past Unicode", table("<si><t>&#x110000;</t></si>"), false, std::nullopt},
      {"ill-formed UTF-8", table("<si><t>a</t></si><si><t>\xC3(</t></si>"), false, std::nullopt},
      {"encoded surrogate", table("<si><t>\xED\xA0\x80</t></si>"), false, std::nullopt},
      {"U+FFFE", table("<si><t>\xEF\xBF\xBE</t></si>"), false, std::nullopt},
      {"control character", table("<si><t>a\x01</t></si>"), false, std::nullopt},
      {"CDATA end in text", table("<si><t>a]]>b</t></si>"), false, std::nullopt},
      {"repeated attribute", table("<si><t a=\"1\" a=\"2\">x</t></si>"), false, std::nullopt},
      {"repeated attribute by namespace",
       table("<si><t xmlns:p=\"urn:a\" xmlns:q=\"urn:a\" p:a=\"1\" q:a=\"2\">x</t></si>"), false,
       std::nullopt},
      {"unbound prefix", table("<si><p:t>x</p:t></si>"), false, std::nullopt},
      {"undeclared prefix binding", table("<si><t xmlns:p=\"\">x</t></si>"), false, std::nullopt},
      {"attributes without a space", table("<si><t a=\"1\"b=\"2\">x</t></si>"), false,
       std::nullopt},
      {"less-than in an attribute", table("<si><t a=\"<\">x</t></si>"), false, std::nullopt},
      {"document type", "<!DOCTYPE sst><sst/>", false, std::nullopt},
      {"text after the root", table("<si/>") + "x", false, std::nullopt},
      {"second root", table("<si/>") + "<sst/>", false, std::nullopt},
      {"empty part", "", false, std::nullopt},
      {"declaration only", "<?xml version=\"1.0\"?>", false, std::nullopt},
      {"declaration not first", " <?xml version=\"1.0\"?><sst/>", false, std::nullopt},
  };
}

class SharedStringsReaders : public ::testing::TestWithParam<Case> {};

// Agreement between the readers is checked inside compare; what remains here is who finished the
// part and whether the agreed answer is the right one.
TEST_P(SharedStringsReaders, AgreeWithTheGeneralReader) {
  const Case& c = GetParam();
  const auto [tree, result] = compare(c.part);
  // Checked in both directions: a plain part that falls back to the general reader fails the test
  // just as an odd one that the scanner completes by itself.
  EXPECT_EQ(result == ScanResult::COMPLETE, c.read_alone);
  if (c.texts) {
    // The streamed message is evaluated only when the expectation fails, which is when the error
    // holds a value, so the dereference is valid.
    EXPECT_FALSE(tree.error) << *tree.error;
    std::vector<std::string> texts;
    // Only the texts are pinned by the case. Indexes and rich marks were already compared between
    // the readers.
    for (const auto& [i, text, rich] : tree.entries) texts.push_back(text);
    EXPECT_EQ(texts, *c.texts);
  } else if (c.read_alone) {
    EXPECT_FALSE(tree.error);
  } else {
    EXPECT_TRUE(tree.error);
  }
}

// The cases are built once to generate the tests, and each runs and reports under its own name.
INSTANTIATE_TEST_SUITE_P(Cases, SharedStringsReaders, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "latin-1
                           // declared" becomes "latin_1_declared". The cast matters because
                           // isalnum is undefined for negative char values.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A table of many reads: entries, references and line ends across the
// reader's read boundaries; the same with a failure or a comment far in,
// where the general reader takes over after the entries already handed over.
TEST(SharedStringsReadersLarge, AgreeAcrossReadsAndHandOvers) {
  std::string entries;
  for (int i = 0; i < 40'000; ++i) {
    // Numbers of varying length keep the entries from lining up with any fixed block size: i = 1
    // gives 7919, i = 13 gives 102947 - 100003 = 2944. The largest product, 39,999 * 7919, is
    // about 317 million and fits an int.
    const std::string n = std::to_string(i * 7919 % 100'003);
    switch (i % 4) {
      case 0:
        entries += "<si><t>Rossi &amp; Figli " + n + "</t></si>";
        break;
      case 1:
        // Spreads one entry over two runs with a raw line end and a phonetic text to skip. For i =
        // 1 it reads as "N", a line feed and "7919", marked rich.
        entries += "<si><r><rPr><b/></rPr><t xml:space=\"preserve\">N\r\n</t></r><r><t>" + n +
                   "</t></r><rPh sb=\"0\" eb=\"1\"><t>p</t></rPh></si>";
        break;
      case 2:
        // A two-byte character next to a reference gives a read boundary the chance to fall inside
        // either one.
        entries += "<si><t>\xC3\xA9&#x263A;" + n + "</t></si>";
        break;
      default:
        // An empty entry still takes an index. Dropping these would lose 10,000 of the 40,000
        // entries.
        entries += "<si/>";
    }
  }
  // A single larger piece size replaces the defaults of 24, 64 and 200 bytes, which would cut a
  // table this long into a very large number of pieces.
  const std::vector<std::size_t> pieces = {65'536};
  const auto [whole, whole_result] = compare(table(entries), pieces);
  EXPECT_EQ(whole_result, ScanResult::COMPLETE);
  EXPECT_EQ(whole.entries.size(), 40'000u);
  EXPECT_FALSE(whole.error);

  // The comment follows 40,000 good entries, so the general reader has to continue with the right
  // index and deliver the last entry once.
  const auto [commented, commented_result] =
      compare(table(entries + "<!-- late --><si><t>last</t></si>"), pieces);
  EXPECT_EQ(commented_result, ScanResult::UNSURE);
  // An assertion and not an expectation, because back() on an empty vector is undefined.
  ASSERT_EQ(commented.entries.size(), 40'001u);
  EXPECT_EQ(std::get<1>(commented.entries.back()), "last");

  // The wrong closing tag is the general reader's error to report. The entries delivered before it
  // are compared inside compare.
  const auto [broken, broken_result] = compare(table(entries + "<si><t>a</x></si>"), pieces);
  EXPECT_EQ(broken_result, ScanResult::UNSURE);
  EXPECT_TRUE(broken.error);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
