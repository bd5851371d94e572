// The shared-strings restore: items restored whole or inside their runs,
// empty elements with attributes, phonetic runs, and the streamed part at
// every chunk size.
#include "morva/core/formats/sheets/restore/shared_strings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "morva/core/errors.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"
#include "tests/core/formats/sheets/restore/restore_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets::restore {
namespace MORVA_TEST_FILE {

using core::restore::RestoreCounts;
using testing::counted;
using testing::sample_map;

// Three entry points are covered, from small to large: restore_items rewrites a run of items held
// in memory, si_bytes builds one plain item from a text, and restore_shared_strings pushes a whole
// part from a source to a sink. The lookups all use sample_map, so its pairs decide the expected
// texts. Counts are compared beside the bytes, because an item can be counted without being
// changed.
struct ItemCase {
  const char* label;
  const char* items;
  // Nullopt means that nothing was rewritten, not that nothing was found: the item Max has two
  // originals, stays as it is and still adds 1 to the ambiguous count.
  std::optional<std::string> expected;
  RestoreCounts counts;
};

class RestoreItemsTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(RestoreItemsTest, Restores) {
  const auto map = sample_map();
  RestoreCounts counts;
  EXPECT_EQ(restore_items(GetParam().items, map, counts), GetParam().expected);
  EXPECT_EQ(counts, GetParam().counts);
}

// An item whose joined text is a fake counts as one cell and is rebuilt plain, losing its runs and
// its own attributes. Otherwise each run is restored alone and each hit adds to the inside count,
// so phonetic_inside gives 2: one in the text, one in the phonetic run. In number_text, 12.50 is
// looked up as the number 12.5 and comes back as 1234.5, under the same x: prefix. An xml:space
// attribute that a run already has is left at its value, even default.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreItemsTest,
    ::testing::Values(
        ItemCase{"whole", "<si><t>Lena Vogt</t></si>", "<si><t>Anna Rossi</t></si>", counted(1)},
        // The whole text over two runs becomes one plain item.
        ItemCase{"whole_over_runs",
                 "<si a=\"1\"><r><rPr><b/></rPr><t xml:space=\"preserve\">Lena "
                 "</t></r><r><t>Vogt</t></r></si>",
                 "<si><t>Anna Rossi</t></si>", counted(1)},
        ItemCase{"number_text", "<x:si><x:t>12.50</x:t></x:si>", "<x:si><x:t>1234.5</x:t></x:si>",
                 counted(1)},
        ItemCase{"whole_display_with_spaces_is_preserved", "<si><t>Say &quot;hi&quot;</t></si>",
                 "<si><t>Hallo</t></si>", counted(1)},
        // An empty item with attributes stays one item; the next keeps its own text.
        ItemCase{
            "empty_items_with_attributes",
            "<si a=\"1\"/><si><t>Lena Vogt</t></si><si/><si></si><si><r/></si><si><t>zz</t></si>",
            "<si a=\"1\"/><si><t>Anna Rossi</t></si><si/><si></si><si><r/></si><si><t>zz</t></si>",
            counted(1)},
        // An empty run with attributes holds no text and swallows nothing.
        ItemCase{"empty_run_with_attributes",
                 "<si><r><t xml:space=\"preserve\"/></r><r><t>Lena Vogt</t></r></si>",
                 "<si><t>Anna Rossi</t></si>", counted(1)},
        ItemCase{"inside_run_keeps_formatting",
                 "<si><r><rPr><i/></rPr><t>Dear Lena Vogt,</t></r><r><t> bye</t></r></si>",
                 "<si><r><rPr><i/></rPr><t>Dear Anna Rossi,</t></r><r><t> bye</t></r></si>",
                 counted(0, 1)},
        // A fake split over two runs inside a longer text is no word of either.
        ItemCase{"split_fake_in_longer_text",
                 "<si><r><t>to Lena </t></r><r><t>Vogt now</t></r></si>",
                 std::nullopt,
                 {}},
        ItemCase{
            "run_with_space_gains_preserve",
            "<si><r><t>x Lena Vogt </t></r><r><t xml:space=\"default\">Lena Vogt </t></r></si>",
            "<si><r><t xml:space=\"preserve\">x Anna Rossi </t></r><r><t "
            "xml:space=\"default\">Anna Rossi </t></r></si>",
            counted(0, 2)},
        // Restored whole, an item loses its phonetic runs.
        ItemCase{"phonetic_whole",
                 "<si><t>Lena Vogt</t><rPh sb=\"0\" eb=\"1\"><t>Lena Vogt</t></rPh><phoneticPr "
                 "fontId=\"1\"/></si>",
                 "<si><t>Anna Rossi</t></si>", counted(1)},
        // Restored inside, it keeps them, their fakes replaced too.
        ItemCase{"phonetic_inside",
                 "<si><t>to Lena Vogt</t><rPh sb=\"0\" eb=\"1\"/><rPh sb=\"1\" eb=\"2\"><t>Lena "
                 "Vogt</t></rPh></si>",
                 "<si><t>to Anna Rossi</t><rPh sb=\"0\" eb=\"1\"/><rPh sb=\"1\" eb=\"2\"><t>Anna "
                 "Rossi</t></rPh></si>",
                 counted(0, 2)},
        ItemCase{"ambiguous_whole", "<si><t>Max</t></si>", std::nullopt, counted(0, 0, 1)},
        ItemCase{"no_fake", "<si><t>nothing here</t></si>", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SiBytesTest, PreserveOnlyWithEdgeSpace) {
  // No space at either edge, so no attribute; the less-than sign must still be escaped or the item
  // would not parse.
  EXPECT_EQ(si_bytes("", "a<b"), "<si><t>a&lt;b</t></si>");
  EXPECT_EQ(si_bytes("x:", " a"), "<x:si><x:t xml:space=\"preserve\"> a</x:t></x:si>");
  // The two bytes C2 A0 are a no-break space in UTF-8, which counts as an edge space just like a
  // plain one.
  EXPECT_EQ(si_bytes("", "a\xC2\xA0"), "<si><t xml:space=\"preserve\">a\xC2\xA0</t></si>");
}

class SharedStringsStreamTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SharedStringsStreamTest, SameBytesAtEveryChunkSize) {
  // The part mixes what a cut could damage: a prefix on each element, an empty item with an
  // attribute between two full ones, an item made of a run, and an element after the last item
  // that has to pass through unchanged.
  const std::string part =
      "<?xml version=\"1.0\"?>\n<x:sst xmlns:x=\"m\" count=\"4\" uniqueCount=\"4\">"
      "<x:si><x:t>Lena Vogt</x:t></x:si><x:si a=\"1\"/><x:si><x:t>keep</x:t></x:si>"
      "<x:si><x:r><x:t>with Ben Kurz</x:t></x:r></x:si><x:extLst/></x:sst>";
  const std::string expected =
      "<?xml version=\"1.0\"?>\n<x:sst xmlns:x=\"m\" count=\"4\" uniqueCount=\"4\">"
      "<x:si><x:t>Anna Rossi</x:t></x:si><x:si a=\"1\"/><x:si><x:t>keep</x:t></x:si>"
      "<x:si><x:r><x:t>with Jo \"JJ\" Ma</x:t></x:r></x:si><x:extLst/></x:sst>";
  const auto map = sample_map();
  RestoreCounts counts;
  io::StringSource src(part);
  std::string written;
  io::StringSink out(written);
  restore_shared_strings(src, out, map, counts, GetParam());
  EXPECT_EQ(written, expected);
  // Lena Vogt fills its item and counts as a cell; Ben Kurz follows the word with and counts as
  // inside. A total that varied with the chunk size would mean an item was handled twice or
  // missed.
  EXPECT_EQ(counts, counted(1, 1));
}

// With 1, 2 or 7 no item fits in a chunk, so tags and names are cut and must be carried over to
// the next one. At 64 cuts fall between and within items, and 4096 holds the whole part at once. A
// size of 0 must give the same bytes too.
INSTANTIATE_TEST_SUITE_P(Chunks, SharedStringsStreamTest, ::testing::Values(1, 2, 7, 64, 4096, 0));

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets::restore
