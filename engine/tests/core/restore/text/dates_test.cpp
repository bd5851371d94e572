/*
 * Pins how dates written in text are found, read and rewritten, and how raw values become dates or
 * text. The pattern finds a piece of text shaped like a date, date_hit turns the match into
 * candidate dates or rejects it, and render writes another date in the form of the match. The
 * candidate passed to render settles whether a numeric form is day first or month first. Further
 * tests cover the month words and letter case this relies on.
 */
#include "morva/core/restore/text/dates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morva/core/restore/text/months.hpp"

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

using base::Date;

// One date serves all cases: its one-digit day shows whether zeros are padded, day and month
// differ so their order shows, and the month's name tells Italian, Spanish, French and German
// apart.
const Date OCT7{2024, 10, 7};

// The hit of the one date in `text`, or nothing when the pattern finds none.
std::optional<DateHit> only_hit(const std::string& text, std::string* matched = nullptr) {
  const auto all = date_pattern().find_all(text);
  if (all.empty()) return std::nullopt;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_EQ(all.size(), 1u) << "one date expected";
  // Set before the match is read as a date, so the caller gets the matched text even when the
  // result is empty. It stays untouched when the pattern finds nothing.
  if (matched != nullptr) *matched = std::string(all.front().group());
  // The hit outlives the match list, and the text too when a caller passes a literal, so it has to
  // hold by itself what render needs.
  return date_hit(all.front());
}

struct RenderCase {
  std::string text;
  std::string matched;   // what the pattern takes of the text
  std::string rendered;  // 7 October 2024 written as the first candidate was
};

TEST(DateHit, WritesTheCounterpartInTheMatchsOwnForm) {
  // Year-first dates are written with zeros even from "2021-3-5". In the other numeric forms one
  // padded field pads both: "5/03/2021" gives "07/10/2024", "5/3/2021" gives "7/10/2024". Named
  // months take an unpadded day. Where a month word belongs to several languages, the words around
  // it decide: "3 marzo" gives "ottobre", "3 de marzo" gives "octubre", "3. Mai" gives "Oktober"
  // and "3 mai" gives "octobre". Short names stay short and keep their dot.
  const std::vector<RenderCase> cases = {
      {"on 2021-03-05.", "2021-03-05", "2024-10-07"},
      {"2021-3-5", "2021-3-5", "2024-10-07"},
      {"05/03/2021", "05/03/2021", "07/10/2024"},
      {"5/3/2021", "5/3/2021", "7/10/2024"},
      {"5/03/2021", "5/03/2021", "07/10/2024"},
      {"5.3.2021", "5.3.2021", "7.10.2024"},
      {"(5-3-2021)", "5-3-2021", "7-10-2024"},
      {"3 marzo 2021", "3 marzo 2021", "7 ottobre 2024"},
      {"3 MARZO 2021", "3 MARZO 2021", "7 OTTOBRE 2024"},
      {"3 Marzo 2021", "3 Marzo 2021", "7 Ottobre 2024"},
      {"03 marzo 2021", "03 marzo 2021", "7 ottobre 2024"},
      {"3 de marzo de 2021", "3 de marzo de 2021", "7 de octubre de 2024"},
      {"3 de agosto de 2021", "3 de agosto de 2021", "7 de octubre de 2024"},
      {"3 de marzo 2021", "3 de marzo 2021", "7 de octubre 2024"},
      {"3 marzo de 2021", "3 marzo de 2021", "7 octubre de 2024"},
      {"3. März 2021", "3. März 2021", "7. Oktober 2024"},
      {"3. Mai 2021", "3. Mai 2021", "7. Oktober 2024"},
      {"3 mai 2021", "3 mai 2021", "7 octobre 2024"},
      {"3 de jan de 2021", "3 de jan de 2021", "7 de out de 2024"},
      {"3. Jan 2021", "3. Jan 2021", "7. Okt 2024"},
      {"3 jan 2021", "3 jan 2021", "7 oct 2024"},
      {"March 3, 2021", "March 3, 2021", "October 7, 2024"},
      {"March 3 2021", "March 3 2021", "October 7 2024"},
      {"Sept. 3, 2021", "Sept. 3, 2021", "Oct. 7, 2024"},
      {"Nov 3, 2021", "Nov 3, 2021", "Ott 7, 2024"},
      {"3 May 2021", "3 May 2021", "7 October 2024"},
      {"3 novembre 2021", "3 novembre 2021", "7 ottobre 2024"},
      {"3 MAR. 2021", "3 MAR. 2021", "7 OTT. 2024"},
      {"3\u00a0marzo\u00a02021", "3\u00a0marzo\u00a02021", "7\u00a0ottobre\u00a02024"},
      {"3 MÄRZ 2021", "3 MÄRZ 2021", "7 OKTOBER 2024"},  // case folding of an accented letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("case #" + std::to_string(&c - cases.data()));
    std::string matched;
    const auto hit = only_hit(c.text, &matched);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(matched, c.matched);
    // For an ambiguous numeric form the first candidate is the day-first reading, so "05/03/2021"
    // is rendered as "07/10/2024".
    EXPECT_EQ(hit->render(hit->candidates.front(), OCT7), c.rendered);
  }
}

TEST(DateHit, NumericFormTriesDayFirstThenMonthFirst) {
  const auto both = only_hit("05/03/2021");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->candidates, (std::vector<Date>{{2021, 3, 5}, {2021, 5, 3}}));
  // Passing the second candidate, 3 May, selects month first, so the same match now puts the 10
  // before the 07.
  EXPECT_EQ(both->render(Date{2021, 5, 3}, OCT7), "10/07/2024");

  // 13 cannot be a month, so just one reading is left, and it fixes the order used for writing.
  const auto day_first = only_hit("13/05/2021");
  ASSERT_TRUE(day_first);
  EXPECT_EQ(day_first->candidates, (std::vector<Date>{{2021, 5, 13}}));
  EXPECT_EQ(day_first->render(Date{2021, 5, 13}, OCT7), "07/10/2024");

  const auto month_first = only_hit("05/13/2021");
  ASSERT_TRUE(month_first);
  EXPECT_EQ(month_first->candidates, (std::vector<Date>{{2021, 5, 13}}));
  EXPECT_EQ(month_first->render(Date{2021, 5, 13}, OCT7), "10/07/2024");

  // Both readings give 5 May, so the candidate is listed once and the day-first order is used.
  const auto same = only_hit("05/05/2021");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->candidates, (std::vector<Date>{{2021, 5, 5}}));
  EXPECT_EQ(same->render(Date{2021, 5, 5}, OCT7), "07/10/2024");
}

TEST(DateHit, WritingsThatAreNoDate) {
  // Found by the pattern but no calendar date.
  for (const char* text : {"31/02/2021", "29/02/2023", "3 marzo 0000", "2021-02-30"}) {
    SCOPED_TRACE(text);
    // The pattern checks the shape alone; whether the day exists in the calendar is left to
    // date_hit. A match is therefore no proof of a date.
    EXPECT_EQ(date_pattern().find_all(text).size(), 1u);
    EXPECT_FALSE(only_hit(text).has_value());
  }
  // 2024 is a leap year and 2023 is not, so 29 February passes here and fails above.
  EXPECT_TRUE(only_hit("29/02/2024").has_value());
  // Not found at all.
  for (const char* text :
       {"05/03/21", "5/3-2021", "2021-03-05T10:00", "x2021-03-05", "1/05/03/2021", "05/03/2021x",
        "05/03/20214", "05/03/2021/", "3 marzo, 2021"}) {
    // These fail on a two-digit year, mixed separators, a letter, digit or slash touching the
    // date, or a comma between month and year.
    EXPECT_TRUE(date_pattern().find_all(text).empty()) << text;
  }
}

TEST(DateHit, AMonthWordOutsideTheTablesGivesNothing) {
  // U+017F LATIN SMALL LETTER LONG S matches "s" without case, but its lower
  // case is no month word.
  const auto all = date_pattern().find_all("3 \u017fept 2021");
  // The match must succeed here, or the next check would not reach the failed month lookup in
  // date_hit.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(date_hit(all.front()).has_value());
}

TEST(MonthWords, AlternationPutsLongerWordsBeforeTheirPrefixes) {
  const std::string expected =
      "septiembre|settembre|september|noviembre|diciembre|septembre|fevereiro|febbraio|"
      "novembre|dicembre|february|november|december|décembre|setembro|novembro|dezembro|"
      "dezember|gennaio|ottobre|january|october|febrero|octubre|janvier|février|juillet|"
      "octobre|janeiro|outubro|februar|oktober|aprile|maggio|giugno|luglio|agosto|august|"
      "januar|marzo|march|april|enero|abril|junio|julio|avril|março|junho|julho|june|july|"
      "mayo|mars|juin|août|maio|märz|juni|juli|janv|févr|juil|sept|may|mai|gen|feb|mar|apr|"
      "mag|giu|lug|ago|set|ott|nov|dic|jan|jun|jul|aug|sep|oct|dec|ene|abr|avr|déc|fev|out|"
      "dez|mär|okt";
  // A regex alternation tries its branches in order, so "mar" placed before "marzo" would be tried
  // first. Length is counted in characters: "décembre" stands among the words of eight letters
  // though it takes nine bytes. A word shared by languages, such as "marzo", appears once.
  EXPECT_EQ(month_alternation(), expected);
  EXPECT_EQ(month_index("mai"), 5);
  EXPECT_EQ(month_index("mars"), 3);
  EXPECT_EQ(month_index("MARZO"), std::nullopt);  // lower case only
}

TEST(MatchNameCase, FollowsTheWrittenWord) {
  EXPECT_EQ(match_name_case("MARZO", "ottobre"), "OTTOBRE");
  EXPECT_EQ(match_name_case("Marzo", "ottobre"), "Ottobre");
  EXPECT_EQ(match_name_case("marzo", "ottobre"), "ottobre");
  // Only a fully upper-case word or a leading capital changes the name; any other mix leaves it as
  // given.
  EXPECT_EQ(match_name_case("mARZO", "ottobre"), "ottobre");
  EXPECT_EQ(match_name_case("Févr", "août"), "Août");
}

TEST(AsDate, MidnightDateTimesMeetTheirDate) {
  EXPECT_EQ(as_date(Raw{Date{2024, 10, 7}}), (Date{2024, 10, 7}));
  EXPECT_EQ(as_date(Raw{base::DateTime{{2024, 10, 7}, {0, 0, 0, 0}}}), (Date{2024, 10, 7}));
  // A single second, or a single microsecond in the next check, past midnight is enough to make
  // the value no plain date.
  EXPECT_EQ(as_date(Raw{base::DateTime{{2024, 10, 7}, {0, 0, 1, 0}}}), std::nullopt);
  EXPECT_EQ(as_date(Raw{base::DateTime{{2024, 10, 7}, {0, 0, 0, 1}}}), std::nullopt);
  // Text is not parsed here, even when it is written as an ISO date.
  EXPECT_EQ(as_date(Raw{std::string("2024-10-07")}), std::nullopt);
  EXPECT_EQ(as_date(Raw{base::Time{}}), std::nullopt);
  EXPECT_EQ(as_date(Raw{std::int64_t{45000}}), std::nullopt);
}

TEST(Shown, TextFormOfRawValues) {
  EXPECT_EQ(shown(Raw{12.0}), "12");
  EXPECT_EQ(shown(Raw{-3.0}), "-3");
  // Negative zero loses its sign, so both zeros have the same text.
  EXPECT_EQ(shown(Raw{-0.0}), "0");
  EXPECT_EQ(shown(Raw{12.5}), "12.5");
  EXPECT_EQ(shown(Raw{0.125}), "0.125");
  EXPECT_EQ(shown(Raw{1e-05}), "1e-05");
  EXPECT_EQ(shown(Raw{2.5e-07}), "2.5e-07");
  // Whole doubles are written out in full digits, while small fractions such as 1e-05 keep the
  // exponent form.
  EXPECT_EQ(shown(Raw{1e22}), "10000000000000000000000");
  EXPECT_EQ(shown(Raw{std::int64_t{-42}}), "-42");
  EXPECT_EQ(shown(Raw{std::string("x")}), "x");
  EXPECT_EQ(shown(Raw{Date{2024, 10, 7}}), "2024-10-07");
  EXPECT_EQ(shown(Raw{base::DateTime{{2024, 10, 7}, {10, 30, 0, 0}}}), "2024-10-07 10:30:00");
  EXPECT_EQ(shown(Raw{base::Time{10, 30, 0, 0}}), "10:30:00");
  // The last field counts microseconds: 5 is padded to six digits, and a zero is left out
  // altogether, as in the line before.
  EXPECT_EQ(shown(Raw{base::Time{10, 30, 0, 5}}), "10:30:00.000005");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
