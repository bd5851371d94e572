// The shared-string table of an anonymised copy: bookkeeping, the index
// reader, and the streamed rewrite at every chunk size.
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"

#include <gtest/gtest.h>

#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "tests/support/io_faults.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace MORVA_TEST_FILE {

// The one part name every rewrite here passes to write_shared_strings().
constexpr const char* kPart = "xl/sharedStrings.xml";
// The sizes run from one byte to more than most of the parts below hold, so a tag, an attribute or
// a multi-byte character can be split at many places. The first one also gives the reference
// output in rewrite_all().
constexpr std::size_t kChunks[] = {1, 2, 7, 64, 4096, 0};

// The references a test makes, from which the counts of the written table follow: count is
// kept.size() + added.size(), uniqueCount is the source's entries plus the distinct texts in
// added. A source entry that kept does not name is blanked, not removed.
struct Refs {
  std::vector<std::int64_t> kept{};  // one keep() each
  std::vector<std::string> added{};  // one add() each
};

// Keeps come before adds, and the order of added decides the order of the appended entries. A
// repeated item matters: it raises the reference count again, while a repeated text still gets one
// entry.
void fill(SharedStringBook& book, const Refs& refs) {
  for (const auto i : refs.kept) book.keep(i);
  for (const auto& t : refs.added) book.add(t);
}

std::string rewrite(const std::string& part, std::int64_t count, const Refs& refs,
                    std::size_t chunk) {
  // The book adds up references over its life, so each rewrite needs a new one; a reused book
  // would carry the counts of the run before into the next start tag.
  SharedStringBook book(count, true);
  fill(book, refs);
  io::StringSource src(part);
  std::string out;
  io::StringSink sink(out);
  write_shared_strings(src, sink, book, kPart, chunk);
  return out;
}

// The rewrite at every chunk size; all must agree.
std::string rewrite_all(const std::string& part, std::int64_t count, const Refs& refs) {
  // The smallest chunk size sets the reference, and the loop runs it once more with a new book, so
  // a result that differs between two equal runs shows too. Only this first output goes back to
  // the caller, which compares it with the expected bytes.
  const std::string first = rewrite(part, count, refs, kChunks[0]);
  for (const std::size_t chunk : kChunks)
    EXPECT_EQ(rewrite(part, count, refs, chunk), first) << "chunk " << chunk;
  return first;
}

// Blanking entry 1 in place, instead of dropping it, leaves entry 2 at its index, so cells that
// point to it need no change.
TEST(SharedStringsRewrite, TheWorkedExample) {
  // Entry 1 was referenced only by a cell that got a number fake; four kept
  // references, one text fake used by two cells.
  const std::string part =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"5\" "
      "uniqueCount=\"3\"><si><t>alpha</t></si><si><t>Ada Lovelace</t></si>"
      "<si><r><t>ga</t></r><r><rPr><b/></rPr><t>mma</t></r></si></sst>";
  // The four keeps and two adds give count 6. The three source entries and the single new text
  // give uniqueCount 4, with "Zed" at index 3 for both of its cells.
  const std::string out = rewrite_all(part, 3, {.kept = {0, 0, 2, 2}, .added = {"Zed", "Zed"}});
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "count=\"6\" uniqueCount=\"4\"><si><t>alpha</t></si><si><t/></si>"
            "<si><r><t>ga</t></r><r><rPr><b/></rPr><t>mma</t></r></si>"
            "<si><t>Zed</t></si></sst>");
}

// One whole part, the references made to its table, and the exact bytes expected. The comparison
// covers white space, comments and attribute order too. The field count is the number of entries
// the book is told of, not the count attribute in the part.
struct Case {
  const char* name;
  std::string part;
  std::int64_t count;
  Refs refs;
  std::string expected;
};

class SharedStringsCases : public ::testing::TestWithParam<Case> {};

TEST_P(SharedStringsCases, RewritesAtEveryChunkSize) {
  const Case& c = GetParam();
  EXPECT_EQ(rewrite_all(c.part, c.count, c.refs), c.expected);
}

// In these cases old counts are dropped wherever they stood and the new ones go behind the
// remaining attributes. Five adds on a one-entry table give count 5 and uniqueCount 6; adding
// "same", "new", "same" gives 3 and 3, since the source's own "same" is blanked and not reused. A
// self-closing si takes one index like any other entry, otherwise the entries after it would
// shift.
const Case kCases[] = {
    {.name = "every_entry_kept_only_the_counts_change",
     .part = "<sst xmlns=\"m\" count=\"2\" uniqueCount=\"2\" a=\"1\">\n<si><t>a</t></si>\n"
             "<si><t>b</t></si>\n</sst>\n",
     .count = 2,
     .refs = {.kept = {0, 1, 1}},
     .expected = "<sst xmlns=\"m\" a=\"1\" count=\"3\" uniqueCount=\"2\">\n<si><t>a</t></si>\n"
                 "<si><t>b</t></si>\n</sst>\n"},
    {.name = "counts_before_the_namespace_go_the_namespace_stays",
     .part = "<sst uniqueCount=\"1\" count=\"9\" xmlns=\"m\"><si><t>a</t></si></sst>",
     .count = 1,
     .refs = {.kept = {0}},
     .expected = "<sst xmlns=\"m\" count=\"1\" uniqueCount=\"1\"><si><t>a</t></si></sst>"},
    {.name = "self_closing_table_is_reopened",
     .part = "<?xml version=\"1.0\"?>\n<sst xmlns=\"m\" count=\"0\" />\n<!-- end -->",
     .count = 0,
     .refs = {.added = {"one", "two"}},
     .expected = "<?xml version=\"1.0\"?>\n<sst xmlns=\"m\" count=\"2\" uniqueCount=\"2\">"
                 "<si><t>one</t></si><si><t>two</t></si></sst>\n<!-- end -->"},
    {.name = "prefixed_table_blanks_and_appends_with_its_prefix",
     .part = "<x:sst xmlns:x=\"m\"><x:si><x:t>a</x:t></x:si><x:si><x:t>b</x:t></x:si></x:sst>",
     .count = 2,
     .refs = {.kept = {1}, .added = {"c"}},
     .expected = "<x:sst xmlns:x=\"m\" count=\"2\" uniqueCount=\"3\"><x:si><x:t/></x:si>"
                 "<x:si><x:t>b</x:t></x:si><x:si><x:t>c</x:t></x:si></x:sst>"},
    {.name = "escaping_and_preserved_edges",
     .part = "<sst><si><t>a</t></si></sst>",
     .count = 1,
     .refs = {.added = {" lead", "trail\t", "nbsp\xC2\xA0", "a&b<c>\"d'", "in side"}},
     .expected = "<sst count=\"5\" uniqueCount=\"6\"><si><t/></si>"
                 "<si><t xml:space=\"preserve\"> lead</t></si>"
                 "<si><t xml:space=\"preserve\">trail\t</t></si>"
                 "<si><t xml:space=\"preserve\">nbsp\xC2\xA0</t></si>"
                 "<si><t>a&amp;b&lt;c&gt;\"d'</t></si><si><t>in side</t></si></sst>"},
    {.name = "rich_phonetic_and_attributed_entries_copied_or_blanked_whole",
     .part = "<sst><si><r><t>x</t></r><rPh sb=\"0\"><t>y</t></rPh></si>"
             "<si a=\"1\">\r\n<t>z</t>\r\n</si><si/><si><r><t>w</t></r></si></sst>",
     .count = 4,
     .refs = {.kept = {0, 1}},
     .expected = "<sst count=\"2\" uniqueCount=\"4\"><si><r><t>x</t></r><rPh sb=\"0\"><t>y</t>"
                 "</rPh></si><si a=\"1\">\r\n<t>z</t>\r\n</si><si><t/></si><si><t/></si></sst>"},
    {.name = "self_closing_entries_with_a_blank_or_attributes_count_once",
     .part = "<sst><si /><si><t>a</t></si><si a=\"x/y\"/><si><t>b</t></si></sst>",
     .count = 4,
     .refs = {.kept = {1, 2, 3}},
     .expected = "<sst count=\"3\" uniqueCount=\"4\"><si><t/></si><si><t>a</t></si>"
                 "<si a=\"x/y\"/><si><t>b</t></si></sst>"},
    {.name = "appended_entries_go_before_the_extension_list",
     .part = "<sst><si><t>a</t></si>\n<extLst><ext uri=\"u\"><y:z/></ext></extLst>\n</sst>",
     .count = 1,
     .refs = {.kept = {0}, .added = {"b"}},
     .expected = "<sst count=\"2\" uniqueCount=\"2\"><si><t>a</t></si>\n<si><t>b</t></si>"
                 "<extLst><ext uri=\"u\"><y:z/></ext></extLst>\n</sst>"},
    {.name = "a_stray_end_tag_before_the_table_is_copied",
     .part = "<!-- </si> --><sst><si><t>a</t></si></sst>",
     .count = 1,
     .refs = {.kept = {0}},
     .expected = "<!-- </si> --><sst count=\"1\" uniqueCount=\"1\"><si><t>a</t></si></sst>"},
    {.name = "line_ends_and_indentation_around_blanked_entries_stay",
     .part = "<sst>\n  <si><t>a</t></si>\n  <si><t>b</t></si>\n</sst>",
     .count = 2,
     .refs = {},
     .expected = "<sst count=\"0\" uniqueCount=\"2\">\n  <si><t/></si>\n  <si><t/></si>\n</sst>"},
    {.name = "one_entry_per_fake_text_even_one_equal_to_a_source_entry",
     .part = "<sst><si><t>same</t></si></sst>",
     .count = 1,
     .refs = {.added = {"same", "new", "same"}},
     .expected = "<sst count=\"3\" uniqueCount=\"3\"><si><t/></si><si><t>same</t></si>"
                 "<si><t>new</t></si></sst>"},
};

// The name becomes part of the test's name, so googletest needs it unique within the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, SharedStringsCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table is longer than the 4096-byte chunk, so even the largest fixed size in kChunks has to
// carry state from one chunk to the next.
TEST(SharedStringsRewrite, BigTableKeepsItsBytesAtEveryChunkSize) {
  std::string part = "<sst count=\"300\" uniqueCount=\"300\">";
  // The 150 even entries are kept once each and "fake" is added once, which makes 151 references;
  // 300 source entries and one new text make 301.
  std::string expected = "<sst count=\"151\" uniqueCount=\"301\">";
  Refs refs{.added = {"fake"}};
  for (int i = 0; i < 300; ++i) {
    // The line end belongs to no entry, so it must survive behind kept and blanked entries alike.
    const std::string entry = "<si><t>text " + std::to_string(i) + "</t></si>\n";
    part += entry;
    if (i % 2 == 0) {
      refs.kept.push_back(i);
      expected += entry;
    } else {
      expected += "<si><t/></si>\n";
    }
  }
  part += "</sst>";
  expected += "<si><t>fake</t></si></sst>";
  EXPECT_EQ(rewrite_all(part, 300, refs), expected);
}

// A part that cannot be rewritten, and the reason its error must carry. The field count is again
// what the book is told, which in the first two cases differs from the entries in the part.
struct Failure {
  const char* name;
  std::string part;
  std::int64_t count;
  Refs refs;
  const char* reason;
};

class SharedStringsFailures : public ::testing::TestWithParam<Failure> {};

// Each chunk size gets its own book and sink, so a flag set by one run cannot satisfy the check of
// the next.
TEST_P(SharedStringsFailures, FailAndAbandonTheOutput) {
  const Failure& f = GetParam();
  for (const std::size_t chunk : kChunks) {
    SharedStringBook book(f.count, true);
    fill(book, f.refs);
    io::StringSource src(f.part);
    morva::testing::RecordingSink sink;
    EXPECT_MORVA_ERROR(write_shared_strings(src, sink, book, kPart, chunk), ErrorCode::FILE_CORRUPT,
                       f.reason, "xl")
        << "chunk " << chunk;
    // Both flags are checked because the output may already hold bytes when the error comes; it
    // has to be given up and never committed.
    EXPECT_TRUE(sink.abandoned);
    EXPECT_FALSE(sink.committed);
  }
}

// In the last case the entry count is right and the failure comes from the added text: new entries
// go before the end tag or the extension list, and this part has neither.
const Failure kFailures[] = {
    {.name = "more_entries_than_the_reader_counted",
     .part = "<sst><si><t>a</t></si><si><t>b</t></si></sst>",
     .count = 1,
     .refs = {.kept = {0}},
     .reason = "shared_strings_count"},
    {.name = "fewer_entries_than_the_reader_counted",
     .part = "<sst><si><t>a</t></si></sst>",
     .count = 2,
     .refs = {},
     .reason = "shared_strings_count"},
    {.name = "no_table",
     .part = "<other/>",
     .count = 0,
     .refs = {},
     .reason = "bad_shared_strings"},
    {.name = "start_tag_never_closed",
     .part = "<sst xmlns=\"m\"",
     .count = 0,
     .refs = {},
     .reason = "bad_shared_strings"},
    {.name = "texts_for_a_table_that_never_ends",
     .part = "<sst><si><t>a</t></si>",
     .count = 1,
     .refs = {.added = {"b"}},
     .reason = "bad_shared_strings"},
};

INSTANTIATE_TEST_SUITE_P(Failures, SharedStringsFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The start tag with uniqueCount goes out before the entries have been counted, so a wrong count
// shows only at the end. The sink then holds a complete-looking table that claims five entries and
// has one, which is why a failure must abandon it.
TEST(SharedStringsRewrite, CountMismatchIsFoundAfterTheWholePartWasWritten) {
  SharedStringBook book(5, true);
  io::StringSource src("<sst><si><t>a</t></si></sst>");
  morva::testing::RecordingSink sink;
  EXPECT_MORVA_ERROR(write_shared_strings(src, sink, book, kPart), ErrorCode::FILE_CORRUPT,
                     "shared_strings_count", "xl");
  EXPECT_EQ(sink.bytes, "<sst count=\"0\" uniqueCount=\"5\"><si><t/></si></sst>");
}

TEST(SharedStringsRewrite, SourceAndSinkFailuresPassUnchanged) {
  const std::string part = "<sst><si><t>a</t></si><si><t>b</t></si></sst>";
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}}) {
    SharedStringBook book(2, true);
    // Byte 20 lies inside the end tag of the first entry, so the source fails in the middle of an
    // entry, after the start tag of the table was read.
    morva::testing::FailAtByteSource src(part, 20);
    morva::testing::RecordingSink sink;
    EXPECT_MORVA_ERROR(write_shared_strings(src, sink, book, kPart, chunk), ErrorCode::FILE_CORRUPT,
                       "read_failed", morva::testing::NO_PART);
    EXPECT_TRUE(sink.abandoned);
  }
  // Here the source can be read to its end, and the exception expected is the sink's own. The
  // rewrite must let it through and still abandon the sink.
  SharedStringBook book(2, true);
  io::StringSource src(part);
  morva::testing::RecordingSink sink(1);
  EXPECT_THROW(write_shared_strings(src, sink, book, kPart, 4), std::runtime_error);
  EXPECT_TRUE(sink.abandoned);
}

// Follows one book through its calls; the expected numbers depend on the order of the lines.
TEST(SharedStringBook, IndicesReferencesAndWipe) {
  SharedStringBook book(3, true);
  EXPECT_TRUE(book.present());
  EXPECT_EQ(book.assign("x"), 3);  // fixed ahead, no reference
  EXPECT_EQ(book.refs(), 0);
  // New texts are numbered from the table's size in the order first seen: "x" took 3 through
  // assign(), so "y" gets 4, and adding "x" later finds 3 again.
  EXPECT_EQ(book.add("y"), 4);
  EXPECT_EQ(book.add("x"), 3);
  book.keep(1);
  book.keep(1);
  book.keep(7);  // past the table: counted, names no entry
  book.add_refs(5);
  // Marks entry 2 as in use without counting a reference, so it is not blanked but leaves count
  // alone.
  book.note_referenced(2);
  // Two adds, three keeps and the five of add_refs() make 10; assign() and note_referenced() add
  // nothing.
  EXPECT_EQ(book.refs(), 10);
  EXPECT_EQ(book.unique_count(), 5);
  EXPECT_FALSE(book.is_referenced(0));
  EXPECT_TRUE(book.is_referenced(1));
  EXPECT_TRUE(book.is_referenced(2));
  EXPECT_FALSE(book.is_referenced(7));
  // The views are compared before wipe(), which clears the texts they were taken from.
  std::vector<std::string_view> appended;
  for (const auto& [text, none] : book.texts()) appended.emplace_back(text);
  EXPECT_EQ(appended, (std::vector<std::string_view>{"x", "y"}));

  // wipe() drops the texts and the marks on entries but keeps the reference total and the size of
  // the source table. Numbering therefore starts at 3 again, and "y", which was 4, now gets 3.
  book.wipe();
  EXPECT_TRUE(book.texts().empty());
  EXPECT_FALSE(book.is_referenced(1));
  EXPECT_FALSE(book.is_referenced(2));
  EXPECT_EQ(book.refs(), 10);
  EXPECT_EQ(book.original_count(), 3);
  EXPECT_EQ(book.assign("y"), 3);  // the old indices are gone with the texts
}

// ASCII white space around the digits and leading zeros are accepted; a sign, a point, an
// exponent, an inner blank or a digit of another script gives no index at all.
TEST(SharedStringIndex, AsciiDigitsOnly) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> index;
  };
  const Row rows[] = {
      {"0", 0},
      {"12", 12},
      {" 7\t\n", 7},
      {"007", 7},
      {"", {}},
      {"  ", {}},
      {"+1", {}},
      {"-1", {}},
      {"1.0", {}},
      {"1_0", {}},
      {"1e3", {}},
      {"1 2", {}},
      {"\xD9\xA1", {}},      // ARABIC-INDIC DIGIT ONE
      {"\xC2\xA0\x31", {}},  // a no-break space is no ASCII white space
  };
  for (const Row& row : rows)
    EXPECT_EQ(shared_string_index(row.text), row.index) << "row " << (&row - rows);
  // Too large for any table: saturates, never wraps to a small index.
  EXPECT_GT(*shared_string_index("99999999999999999999999"), std::int64_t{1} << 40);
}

// A cell counts as a reference only when its type is "s" and its v element holds a valid index.
// The body is unescaped first, so &#49; reads as 1.
TEST(SharedStringBook, KeepRefReadsOnlySharedStringIndices) {
  struct Row {
    std::string attrs;
    std::optional<std::string> body;
    bool kept;
  };
  // The index is 1 wherever there is one, so the rows differ only in type and spelling. Without a
  // type the same 1 is a plain number, and with "str" it is the cell's own text; keeping entry 1
  // for these would hold on to a text no cell uses.
  const Row rows[] = {
      {" r=\"A1\" t=\"s\"", "<v>1</v>", true},     {" r=\"A1\" t=\"s\"", "<v> 1 </v>", true},
      {" r=\"A1\" t=\"s\"", "<v>&#49;</v>", true}, {" r=\"A1\" t=\"s\"", "<v>1.0</v>", false},
      {" r=\"A1\" t=\"s\"", "<v>+1</v>", false},   {" r=\"A1\" t=\"s\"", std::nullopt, false},
      {" r=\"A1\" t=\"s\"", "<f>A2</f>", false},   {" r=\"A1\"", "<v>1</v>", false},
      {" r=\"A1\" t=\"str\"", "<v>1</v>", false},
  };
  for (const Row& row : rows) {
    SharedStringBook book(3, true);
    book.keep_ref(CellToken(1, 1, "", row.attrs, row.body));
    EXPECT_EQ(book.is_referenced(1), row.kept) << row.attrs << " " << row.body.value_or("-");
    // A refused cell must leave the total alone too, or the written count would be too high.
    EXPECT_EQ(book.refs(), row.kept ? 1 : 0);
  }
  SharedStringBook book(3, true);
  // An unknown cell type is an error, unlike the rows above, which are passed over in silence.
  EXPECT_MORVA_ERROR(book.keep_ref(CellToken(1, 1, "", " t=\"q\"", "<v>1</v>")),
                     ErrorCode::FILE_CORRUPT, "bad_cell_type", morva::testing::NO_PART);
}

// The prefix is given with its colon. The space attribute is also set for edges outside ASCII,
// such as U+3000, though the index reader above strips ASCII blanks only. An empty text is written
// as an open and close pair, which differs from the self-closing t of a blanked entry.
TEST(SharedStringEntry, PrefixAndSpace) {
  EXPECT_EQ(shared_string_entry("x:", " a"), "<x:si><x:t xml:space=\"preserve\"> a</x:t></x:si>");
  EXPECT_EQ(shared_string_entry("", "a\u3000"), "<si><t xml:space=\"preserve\">a\u3000</t></si>");
  EXPECT_EQ(shared_string_entry("", ""), "<si><t></t></si>");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::xlsx
