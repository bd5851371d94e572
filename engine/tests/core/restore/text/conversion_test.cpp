#include "morva/core/restore/text/conversion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/restore/text/maps.hpp"
#include "tests/core/restore/text/marks_render.hpp"

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

using base::Date;

Raw t(const std::string& text) {
  return Raw{text};
}

using testing::render;

// Pairs of one export: names (one surname standing for several people each
// way), ambiguous whole values each way, codes, amounts, a stored fraction
// and a date.
TextMaps fixture() {
  TextMaps maps;
  maps.add(t("Mario Rossi"), t("Luca Bianchi"));
  maps.add(t("Paolo Neri"), t("Gino Verdi"));
  maps.add(t("Marco Neri"), t("Ugo Gialli"));
  maps.add(t("Paolo Blu"), t("Ezio Verdi"));
  maps.add(t("Acme Srl"), t("Beta Spa"));
  maps.add(t("Gamma Srl"), t("Beta Spa"));
  maps.add(t("Delta Srl"), t("Omega Spa"));
  maps.add(t("Delta Srl"), t("Sigma Spa"));
  maps.add(t("AB_1234"), t("XY_9876"));
  maps.add(t("AB_1235"), t("XY_9855"));
  maps.add(t("35 Main St"), t("77 Side Rd"));
  maps.add(Raw{1200.0}, Raw{1350.0});
  maps.add(Raw{std::int64_t{2500}}, Raw{std::int64_t{2750}});
  maps.add(Raw{0.12}, Raw{0.15});
  maps.add(Raw{Date{2021, 3, 5}}, Raw{Date{2024, 10, 7}});
  return maps;
}

struct ConvertCase {
  Direction direction;
  std::string input;
  std::string expected;  // rendered with its marks
};

std::string convert_with(TextMaps& maps, const ConvertCase& c) {
  return render(c.direction == Direction::BACK ? maps.from_ai(c.input) : maps.to_ai(c.input));
}

void expect_converted(TextMaps& maps, const std::vector<ConvertCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(convert_with(maps, c), c.expected) << "case #" << (&c - cases.data());
  }
}

constexpr Direction B = Direction::BACK;
constexpr Direction F = Direction::FORWARD;

TEST(Convert, NamesTextsAndCodes) {
  TextMaps maps = fixture();
  const std::vector<ConvertCase> cases = {
      {B, "Luca Bianchi wrote", "[[v:Mario Rossi]] wrote"},
      {B, "LUCA BIANCHI wrote", "[[v:MARIO ROSSI]] wrote"},
      {B, "luca bianchi wrote", "[[v:Mario Rossi]] wrote"},
      {B, "Dear Bianchi,", "Dear [[v:Rossi]],"},
      {B, "Bianchi Luca", "[[v:Rossi Mario]]"},
      // Surname first with a comma: the whole name, written the same way.
      {B, "Bianchi, Luca paid", "[[v:Rossi, Mario]] paid"},
      {B, "BIANCHI,luca", "[[v:ROSSI,Mario]]"},
      {F, "Rossi,  Mario", "[[v:Bianchi,  Luca]]"},
      {B, "Bianchi, Lucas", "[[v:Rossi]], Lucas"},
      {B, "Bianchi, Luca-Maria", "[[v:Rossi]], Luca-Maria"},
      {B, "Verdi, Gino", "[[v:Neri, Paolo]]"},
      {B, "Luca\n  Bianchi", "[[v:Mario Rossi]]"},
      {B, "Luca Bianchini", "Luca Bianchini"},
      {B, "xLuca Bianchi", "xLuca [[v:Rossi]]"},
      {F, "Mario Rossi", "[[v:Luca Bianchi]]"},
      // A fake of several originals, a real value of several fakes.
      {B, "ask Beta Spa", "ask [[a:Beta Spa]]"},
      {F, "ask Delta Srl", "ask [[r:Delta Srl]]"},
      // A surname of several people: as written in an answer, marked in a
      // question so that it is not sent unseen.
      {B, "Sig. Verdi", "Sig. Verdi"},
      {F, "Sig. Neri", "Sig. [[r:Neri]]"},
      // A second code in short form.
      {B, "XY_9876/55 and xy_9876", "[[v:AB_1234]]/[[v:AB_1235]] and [[v:AB_1234]]"},
      {B, "XY_9876/5555", "[[v:AB_1234]]/5555"},
      {B, "XY_9876/12", "[[v:AB_1234]]/12"},
      {F, "AB_1234/35", "[[v:XY_9876]]/[[v:XY_9855]]"},
      // A key that begins with the short digits is not applied over them.
      {F, "AB_1234/35 Main St, 35 Main St",
       "[[v:XY_9876]]/[[v:XY_9855]] Main St, [[v:77 Side Rd]]"},
      // Characters outside the Basic Multilingual Plane count one position.
      {B, "\U0001F600 Luca Bianchi \U0001F600 Bianchi",
       "\U0001F600 [[v:Mario Rossi]] \U0001F600 [[v:Rossi]]"},
  };
  expect_converted(maps, cases);
}

// A phone or account number grouped otherwise than the pair writes it, or
// without its country code, and an IBAN written in groups of four, are found
// by their characters both ways and written in the grouping seen; groups of
// other numbers or words around them, and shorter runs, stay.
TEST(Convert, GroupedValuesFoundByTheirCharacters) {
  TextMaps maps;
  maps.add(t("+39 337 2472982"), t("+39 331 1261287"));
  maps.add(t("IT60X0542811101000000123456"), t("IT21Q0300203280716395912874"));
  maps.add(t("0047110815"), t("0031129906"));
  maps.add(t("+39 06 555 1234"), t("+39 02 777 9876"));
  maps.add(t("+39 06 5551234"), t("+39 02 888 1111"));
  const std::vector<ConvertCase> cases = {
      {F, "tel. +393372472982.", "tel. [[v:+393311261287]]."},
      {F, "tel +39-337-2472982", "tel [[v:+39-331-1261287]]"},
      {F, "(337) 247-2982 or 337 2472982", "([[v:331) 126-1287]] or [[v:331 1261287]]"},
      {F, "call 12 337 2472982 4 times", "call 12 [[v:331 1261287]] 4 times"},
      {F, "acct 0047 110 815", "acct [[v:0031 129 906]]"},
      {B, "ring 3311261287 or +39 331 126 1287", "ring [[v:3372472982]] or [[v:+39 337 247 2982]]"},
      {B, "acct 0031129906", "acct [[v:0047110815]]"},
      // One number in two spellings with fakes of their own.
      {F, "06 5551234", "[[r:06 5551234]]"},
      {B, "02 7779876", "[[v:06 5551234]]"},
      {F, "ref 2472982", "ref 2472982"},
      {F, "IBAN IT60 X054 2811 1010 0000 0123 456 ok",
       "IBAN [[v:IT21 Q030 0203 2807 1639 5912 874]] ok"},
      {F, "to it60-x054-2811-1010-0000-0123-456.", "to [[v:it21-q030-0203-2807-1639-5912-874]]."},
      {B, "IBAN IT21 Q030 0203 2807 1639 5912 874", "IBAN [[v:IT60 X054 2811 1010 0000 0123 456]]"},
      {F, "IT60 X054 2811", "IT60 X054 2811"},
  };
  expect_converted(maps, cases);
}

// A phone whose part another pair holds ("151" of an index column) is still
// found whole in any grouping; a phone with an extension is found with it in
// any grouping and marker, and by its number alone, and a number that two
// extensions share stands for neither.
TEST(Convert, PhonesAroundOtherValuesAndWithExtensions) {
  TextMaps maps;
  maps.add(t("151"), t("368"));
  maps.add(t("437-151-0812"), t("705-651-4284"));
  maps.add(t("(496)978-3969x58947"), t("(422)761-2512y07060"));
  maps.add(t("+1-555-201-3000 x12"), t("+1-555-874-1190 k40"));
  maps.add(t("+1-555-201-3000 x13"), t("+1-555-316-2207 p71"));
  const std::vector<ConvertCase> cases = {
      {F, "a 437.151.0812 b", "a [[v:705.651.4284]] b"},
      {F, "(437) 151-0812 and 151", "([[v:705) 651-4284]] and [[v:368]]"},
      {F, "call (496)978-3969x58947", "call [[v:(422)761-2512y07060]]"},
      {F, "call 496-978-3969 ext. 58947", "call [[v:422-761-2512 ext. 07060]]"},
      {F, "(496) 978-3969 EXT 58947", "([[v:422) 761-2512 EXT 07060]]"},
      {F, "or 496.978.3969 today", "or [[v:422.761.2512]] today"},
      {B, "at 422 761 2512 y07060", "at [[v:496 978 3969 x58947]]"},
      {B, "at 4227612512", "at [[v:4969783969]]"},
      {F, "desk 555-201-3000 x13", "desk [[v:555-316-2207 x71]]"},
      {F, "switchboard 555 201 3000", "switchboard [[r:555 201 3000]]"},
      {F, "room 12345678 km 5", "room 12345678 km 5"},
  };
  expect_converted(maps, cases);
}

// A negative value written with a minus sign apart from other text is
// found when the pairs hold it negative, sign and all, and so is its
// magnitude written alone ("owes 263.80", "(263.80)"), its counterpart's
// magnitude written for it; a hyphen glued to a code or a range, and a minus
// before a value the pairs hold positive, stay.
TEST(Convert, NegativeNumbersTheyHold) {
  TextMaps maps;
  maps.add(Raw{-263.8}, Raw{-542.35});
  maps.add(Raw{1200.0}, Raw{1350.0});
  const std::vector<ConvertCase> cases = {
      {F, "Verdi: -263,80 EUR", "Verdi: [[v:-542,35]] EUR"},
      {F, "saldo (-263.8)", "saldo ([[v:-542.4]])"},
      {B, "-542.35 and 542.35", "[[v:-263.80]] and [[v:263.80]]"},
      {F, "owes $263.80, refund (263,8)", "owes $[[v:542.35]], refund ([[v:542,4]])"},
      {F, "ID-263.80 and 100-263.80", "ID-263.80 and 100-263.80"},
      {F, "-1200", "-1200"},
  };
  expect_converted(maps, cases);
}

TEST(Convert, NumbersAndDates) {
  TextMaps maps = fixture();
  const std::vector<ConvertCase> cases = {
      {B, "Total 1.350,00 €", "Total [[v:1.200,00]] €"},
      {B, "Total 1.350", "Total [[v:1.200]]"},
      {B, "€1350 and 2,750.00", "€[[v:1200]] and [[v:2,500.00]]"},
      {F, "1200 and 2500", "[[v:1350]] and [[v:2750]]"},
      {B, "15 % then 15%", "[[v:12]] % then [[v:12]]%"},
      {F, "12 %", "[[v:15]] %"},
      {B, "a total of 4100", "a total of [[c:4100]]"},
      {F, "a total of 4100", "a total of 4100"},
      {B, "in 2023", "in 2023"},
      {B, "size 41 and € 41, 41 %", "size 41 and € [[c:41]], [[c:41]] %"},
      {B, "5 €", "5 €"},
      {B, "125kg EUR1350 -1350", "125kg EUR1350 -1350"},
      {B, "1.234.56", "1.234.56"},
      {B, "on 07/10/2024.", "on [[v:05/03/2021]]."},
      {F, "on 5 marzo 2021", "on [[v:7 ottobre 2024]]"},
      {B, "on Oct 7, 2024", "on [[v:Mar 5, 2021]]"},
      // A date the maps do not know: its digits are no numbers either.
      {B, "on 3 March 2350", "on 3 March 2350"},
      {B, "", ""},
  };
  expect_converted(maps, cases);
}

// A question may write a cell's web address shorter: every shortening finds
// the fake; an answer's shortening of the fake is no fake.
TEST(Convert, WebAddressesWrittenShorter) {
  TextMaps maps;
  maps.add(t("http://www.donovan.net/"), t("website_0001"));
  const std::vector<ConvertCase> cases = {
      {F, "see donovan.net, www.donovan.net/ or HTTP://WWW.DONOVAN.NET.",
       "see [[v:website_0001]], [[v:website_0001]] or [[v:WEBSITE_0001]]."},
      {F, "mail a@b.donovan.network", "mail a@b.donovan.network"},
      {B, "website_0001 and www.donovan.net", "[[v:http://www.donovan.net/]] and www.donovan.net"},
  };
  expect_converted(maps, cases);
}

// Delimited text holds dates as texts: such a pair is a date too, found
// however a question or an answer writes it, English ordinals included;
// eight digits are no date.
TEST(Convert, DatesHeldAsTextsAreDates) {
  TextMaps maps;
  maps.add(t("2022-11-02"), t("2023-03-10"));
  maps.add(t("20221103"), t("20230311"));
  // Month first: the original's 31 tells it; the fake's 18, another's.
  maps.add(t("5/31/2021"), t("4/23/2023"));
  maps.add(t("6/2/2020"), t("2/18/2024"));
  // Either order fits both: no date under "-"; under "." day first.
  maps.add(t("03.04.2019"), t("05.06.2025"));
  maps.add(t("03-05-2018"), t("07-08-2026"));
  const std::vector<ConvertCase> cases = {
      {F, "Subscribed 2 Nov 2022.", "Subscribed [[v:10 Mar 2023]]."},
      {F, "on 2022-11-02", "on [[v:2023-03-10]]"},
      {B, "since March 10, 2023", "since [[v:November 2, 2022]]"},
      {F, "on 3 Nov 2022", "on 3 Nov 2022"},
      {F, "May 31, 2021 and June 2, 2020", "[[v:April 23, 2023]] and [[v:February 18, 2024]]"},
      {F, "on 3 April 2019 or 4 March 2019", "on [[v:5 June 2025]] or 4 March 2019"},
      {F, "on 3 May 2018 or 5 March 2018", "on 3 May 2018 or 5 March 2018"},
      // English ordinals, the counterpart's day with its own suffix.
      {F, "March 25th? No: November 2nd, 2022", "March 25th? No: [[v:March 10th, 2023]]"},
      {F, "the 2ND of NOV 2022", "the [[v:10TH of MAR 2023]]"},
      {B, "by 10th March 2023", "by [[v:2nd November 2022]]"},
  };
  expect_converted(maps, cases);
}

// A pair that either order of day and month reads (08/04/1961 and
// 06/08/1962) takes the order that the other pairs written with its
// separator tell, however an answer or a question writes it; under a full
// stop day first when none tells otherwise. Under a separator whose pairs
// tell no order, or both, it stays a text pair.
TEST(Convert, DatesThatEitherOrderReadsTakeTheOrderOfTheirSeparator) {
  TextMaps maps;
  maps.add(t("01/28/1988"), t("03/15/1989"));
  maps.add(t("08/04/1961"), t("06/08/1962"));
  maps.add(t("03.04.2019"), t("05.06.2025"));
  maps.add(t("13-01-2000"), t("14-02-2001"));
  maps.add(t("01-13-2002"), t("02-14-2003"));
  maps.add(t("02-03-2004"), t("04-05-2005"));
  const std::vector<ConvertCase> cases = {
      {B, "born on June 8, 1962", "born on [[v:August 4, 1961]]"},
      {B, "born 1962-06-08", "born [[v:1961-08-04]]"},
      {B, "born 06/08/1962", "born [[v:08/04/1961]]"},
      {F, "since 4 August 1961", "since [[v:8 June 1962]]"},
      {B, "on 6 May 2025 or 5 June 2025", "on 6 May 2025 or [[v:3 April 2019]]"},
      {B, "on 4 May 2005 or April 5, 2005", "on 4 May 2005 or April 5, 2005"},
  };
  expect_converted(maps, cases);
}

TEST(Convert, WithoutDatePairsDigitsOfDatesAreNumbers) {
  TextMaps maps;
  maps.add(Raw{std::int64_t{1000}}, Raw{std::int64_t{1234}});
  EXPECT_EQ(render(maps.from_ai("on 3 March 2350")), "on 3 March [[c:2350]]");
}

TEST(Convert, AmbiguousNumbersAndDates) {
  TextMaps maps;
  maps.add(Raw{1200.0}, Raw{1350.0});
  maps.add(Raw{1300.0}, Raw{1350.0});
  maps.add(Raw{Date{2021, 3, 5}}, Raw{Date{2024, 10, 7}});
  maps.add(Raw{Date{2021, 3, 6}}, Raw{Date{2024, 10, 7}});
  EXPECT_EQ(render(maps.from_ai("1350 on 2024-10-07")), "[[a:1350]] on [[a:2024-10-07]]");
  EXPECT_EQ(render(maps.to_ai("1200 on 2021-03-05")), "[[v:1350]] on [[v:2024-10-07]]");
}

TEST(Convert, CountsEveryKind) {
  TextMaps maps = fixture();
  const TextResult result = maps.from_ai("Luca Bianchi, Beta Spa, 4100, Bianchi");
  const auto counts = result.counts();
  EXPECT_EQ(counts[0], std::make_pair(MarkKind::VALUE, std::size_t{2}));
  EXPECT_EQ(counts[1], std::make_pair(MarkKind::AMBIGUOUS, std::size_t{1}));
  EXPECT_EQ(counts[2], std::make_pair(MarkKind::COMPUTED, std::size_t{1}));
  EXPECT_EQ(counts[3], std::make_pair(MarkKind::REAL, std::size_t{0}));
  const auto none = maps.from_ai("").counts();
  for (const auto& [kind, count] : none) EXPECT_EQ(count, 0u) << to_string(kind);
}

// Keys are folded fully and texts are matched as a folded NFC copy: values
// whose folding expands, and text typed decomposed, meet their keys.
TEST(Convert, FoldingThatExpandsAndDecomposedTextInBothDirections) {
  TextMaps maps;
  maps.add(t("Weiß GmbH"), t("Strauß AG"));
  maps.add(t("\u0130lker Demir"), t("\u00d6mer Kaya"));
  maps.add(t("\ufb01nance Dept"), t("Legal Unit"));
  maps.add(t("Sales Team"), t("\ufb01eld Crew"));
  maps.add(t("Jos\u00e9 N\u00fa\u00f1ez"), t("Ra\u00fal Pe\u00f1a"));
  const std::vector<ConvertCase> cases = {
      {F, "ask WEISS GMBH or weiss gmbh", "ask [[v:STRAUSS AG]] or [[v:Strauß AG]]"},
      {B, "ask STRAUSS AG or strauss ag", "ask [[v:WEISS GMBH]] or [[v:Weiß GmbH]]"},
      // A folding that expands inside the text: later marks keep their place.
      {F, "Weiß GmbH, weiss gmbh.", "[[v:Strauß AG]], [[v:Strauß AG]]."},
      {B, "Strauß AG and \ufb01eld crew!", "[[v:Weiß GmbH]] and [[v:Sales Team]]!"},
      {F, "i\u0307lker demir and \u0130lker Demir",
       "[[v:\u00d6mer Kaya]] and [[v:\u00d6mer Kaya]]"},
      {B, "\u00f6mer kaya", "[[v:\u0130lker Demir]]"},
      {F, "finance dept, \ufb01nance dept", "[[v:Legal Unit]], [[v:Legal Unit]]"},
      {B, "Field crew", "[[v:Sales Team]]"},
      // Decomposed (NFD) text: the whole written name is replaced.
      {F, "Jose\u0301 Nu\u0301n\u0303ez!", "[[v:Ra\u00fal Pe\u00f1a]]!"},
      {B, "Rau\u0301l Pen\u0303a!", "[[v:Jos\u00e9 N\u00fa\u00f1ez]]!"},
      {B, "x Pen\u0303a", "x [[v:N\u00fa\u00f1ez]]"},
  };
  expect_converted(maps, cases);
}

TEST(Convert, LongestKeyFollowedByNoWordCharacterWins) {
  TextMaps maps;
  maps.add(t("Old Bank"), t("New Firm"));
  maps.add(t("Old Bank Trust"), t("New Firm Group"));
  EXPECT_EQ(render(maps.from_ai("New Firm Group; New Firm Groupie; New Firm.")),
            "[[v:Old Bank Trust]]; [[v:Old Bank]] Groupie; [[v:Old Bank]].");
}

TEST(Convert, PatternsFollowTheTablesAfterEveryChange) {
  TextMaps maps;
  EXPECT_EQ(render(maps.from_ai("Luca Bianchi")), "Luca Bianchi");
  maps.add(t("Mario Rossi"), t("Luca Bianchi"));
  EXPECT_EQ(render(maps.from_ai("Luca Bianchi")), "[[v:Mario Rossi]]");
  maps.add(t("Anna Verdi"), t("Luca Bianchi"));
  EXPECT_EQ(render(maps.from_ai("Luca Bianchi")), "[[a:Luca Bianchi]]");
  maps.wipe();
  EXPECT_EQ(render(maps.from_ai("Luca Bianchi")), "Luca Bianchi");
}

// Spellings of one value each with a fake of its own spelling: a text
// converts to the counterpart of its exact spelling; a spelling the pairs do
// not hold takes the first one's counterpart (upper-cased when written in
// upper case); a value behind two counterparts stays as written.
TEST(Convert, EachSpellingTakesItsOwnCounterpart) {
  TextMaps maps;
  maps.add(t("Rossi"), t("Bianchi"));
  maps.add(t("ROSSI"), t("BIANCHI"));
  maps.add(t("RoSSi"), t("BiANchi"));
  maps.add(t("Line one\nline two"), t("Label\n0007"));
  maps.add(t("Line one line two"), t("Label_0007"));
  const ConvertCase cases[] = {
      {F, "Rossi, ROSSI, RoSSi", "[[v:Bianchi]], [[v:BIANCHI]], [[v:BiANchi]]"},
      {B, "Bianchi, BIANCHI, BiANchi", "[[v:Rossi]], [[v:ROSSI]], [[v:RoSSi]]"},
      {F, "rossi", "[[v:Bianchi]]"},
      {B, "bianchi", "[[v:Rossi]]"},
      {B, "BIANCHI ", "[[v:ROSSI]] "},
      {B, "Label_0007", "[[v:Line one line two]]"},
  };
  for (const ConvertCase& c : cases) EXPECT_EQ(convert_with(maps, c), c.expected) << c.input;
  maps.add(t("ROSSI "), t("BIANCHI"));
  EXPECT_EQ(render(maps.from_ai("BIANCHI")), "[[v:ROSSI]]") << "the same spelling once trimmed";
  maps.add(t("Verdi"), t("BiANchi"));
  EXPECT_EQ(render(maps.from_ai("BiANchi")), "[[a:BiANchi]]");
}

// Spellings of one value whose counterparts differ in more than case (a
// later spelling the export could not tell apart took a fake of its own):
// each exact spelling converts to its own counterpart both ways; another
// spelling of the value, whose counterpart none can tell, stays as written.
TEST(Convert, SpellingsWithCounterpartsApartEachFindTheirOwn) {
  TextMaps maps;
  maps.add(t("Call Mario Rossi"), t("Lorem ipsum dolor"));
  maps.add(t("Call mario rossi"), t("Amet sed magna"));
  const ConvertCase cases[] = {
      {F, "Call Mario Rossi. Call mario rossi.", "[[v:Lorem ipsum dolor]]. [[v:Amet sed magna]]."},
      {B, "Lorem ipsum dolor; Amet sed magna", "[[v:Call Mario Rossi]]; [[v:Call mario rossi]]"},
      {F, "CALL MARIO ROSSI", "[[r:CALL MARIO ROSSI]]"},
  };
  for (const ConvertCase& c : cases) EXPECT_EQ(convert_with(maps, c), c.expected) << c.input;
}

TEST(Convert, ManyKeysBeyondWhatOneCompiledPatternHolds) {
  TextMaps maps;
  for (int i = 0; i < 5000; ++i) {
    maps.add(t("Real" + std::to_string(i) + "x"), t("Fake" + std::to_string(i) + "y"));
  }
  EXPECT_EQ(render(maps.from_ai("Fake4999y and fake7y")), "[[v:Real4999x]] and [[v:Real7x]]");
}

// Found by fuzzing: a counterpart ending in a lone lead byte, spliced before
// continuation bytes of the text, made a different code point and shifted
// the marks. Ill-formed bytes read as U+FFFD on both sides.
TEST(Convert, IllFormedBytesReadAsReplacementCharacters) {
  TextMaps maps;
  maps.add(t("Old\xe1"), t("New Firm"));
  const TextResult result = maps.from_ai("New Firm\x94\x94 \xff");
  EXPECT_EQ(render(result), "[[v:Old\uFFFD]]\uFFFD\uFFFD \uFFFD");
  EXPECT_TRUE(base::is_valid_utf8(result.text));
}

// Hostile texts: long runs that a backtracking pattern walks again from
// every start are read without a limit error and left as they are.
TEST(Convert, LongRunsOfBlanksDigitsAndSeparatorsStayAsWritten) {
  TextMaps maps = fixture();
  const std::vector<std::string> texts = {
      "3" + std::string(200000, ' ') + "x",
      "3 de" + std::string(200000, ' ') + "marzo x",
      std::string(200000, '7') + "x",
      [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "1,";
        return s + "x";
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "12 ";
        return s;
      }(),
  };
  for (const auto& text : texts) {
    const TextResult back = maps.from_ai(text);
    const TextResult forward = maps.to_ai(text);
    EXPECT_EQ(back.text, text);
    EXPECT_EQ(forward.text, text);
    EXPECT_TRUE(forward.marks.empty());
  }
}

TEST(MatchCase, UpperCaseOnlyForMoreThanOneLetterAllUpper) {
  EXPECT_EQ(match_case("ROSSI", "Bianchi"), "BIANCHI");
  EXPECT_EQ(match_case("Rossi", "bIanchi"), "bIanchi");
  EXPECT_EQ(match_case("rossi", "Bianchi"), "Bianchi");
  EXPECT_EQ(match_case("A_12", "xy_34"), "xy_34");  // one letter
  EXPECT_EQ(match_case("AB_12", "xy_34"), "XY_34");
  EXPECT_EQ(match_case("STRASSE", "Weiß"), "WEISS");  // full upper-casing
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
