// The AI text round trip through a real Key: a fixture with names, IBANs,
// amounts, invoice codes and dates is anonymised by the job driver with a Key,
// and the text maps are rebuilt from the original and that Key by the replay.
// Each original is paired with its fake by cell to write the texts. A question
// written with real values must leave with fakes only; an answer written with
// the fakes must come back with the real values.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "morva/core/restore/mapping/material.hpp"
#include "morva/core/restore/text/dates.hpp"
#include "morva/core/restore/text/maps.hpp"
#include "morva/core/restore/text/months.hpp"
#include "morva/core/restore/text/numbers.hpp"
#include "morva/jobs/restore/keys.hpp"
#include "morva/jobs/restore/restore.hpp"
#include "tests/core/restore/text/marks_render.hpp"
#include "tests/jobs/pipeline/pipeline_support.hpp"

namespace morva::core::restore::text {
namespace MORVA_TEST_FILE {

using pipeline::testing::Bench;
using testing::render;

struct Pair {
  Raw original;
  Raw fake;
};

struct Exported {
  std::map<Where, Pair> pairs;
  TextMaps maps;
};

// clienti.xlsx exported with a Key, its suggested columns (names, IBANs,
// amounts) and a zone over the invoice numbers and dates: every value's
// original and fake by cell, and the text maps the Key gives back.
Exported export_with_key(Bench& bench) {
  formats::OpenFile& f = bench.open("clienti.xlsx");
  std::vector<Target> targets = bench.targets(f);
  targets.push_back(
      Target("zd", "sheets", {std::make_shared<formats::sheets::CellRange>("s3", 2, 1, 21, 2)}));
  // A fixed secret: the same fakes in every run.
  replace::KeyedSecret session(std::vector<std::uint8_t>(32, 7));
  KeyMaterial material;
  pipeline::JobOptions options;
  options.report_lang.reset();
  options.key = &material;
  const auto result = pipeline::anonymize(
      bench.adapter(), report::Member(f, targets, bench.out("c.xlsx")), session, options);
  EXPECT_TRUE(result.validation.ok);
  const auto key =
      run::build_key(bench.adapter(), targets, session.secret(), material, result.cleaned, "it");
  formats::OpenFile& copy = bench.open_path(bench.out("c.xlsx"));
  std::map<Where, Pair> pairs;
  for (const LocatedValue& v : bench.adapter().iter_values(f, targets)) {
    pairs[v.where()].original = v.value().raw();
  }
  for (const LocatedValue& v : bench.adapter().iter_values(copy, targets)) {
    pairs[v.where()].fake = v.value().raw();
  }
  return Exported{std::move(pairs),
                  run::text_maps(bench.adapter(), {&f}, key, bench.adapter().output_suffix(f))};
}

double number(const Raw& raw) {
  if (const auto* n = std::get_if<std::int64_t>(&raw)) return static_cast<double>(*n);
  return std::get<double>(raw);
}

std::string german(const base::Date& d) {
  return std::to_string(d.day) + ". " +
         match_name_case("Xx", month_word(MonthTable::NAMES, Lang::DE, d.month)) + " " +
         std::to_string(d.year);
}

std::string day_first(const base::Date& d) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", d.day, d.month, d.year);
  return buffer;
}

TEST(TextRoundTrip, QuestionsLeaveWithFakesAndAnswersComeBackReal) {
  Bench bench;
  Exported exported = export_with_key(bench);
  const std::map<Where, Pair>& pairs = exported.pairs;
  TextMaps& maps = exported.maps;

  const Pair& name = pairs.at(Where{"s1", 2, 1});
  const Pair& other_name = pairs.at(Where{"s1", 3, 1});
  const Pair& iban = pairs.at(Where{"s1", 2, 2});
  const Pair& amount = pairs.at(Where{"s1", 4, 3});
  // An amount of four digits on both sides, so that both are written with a
  // group mark.
  const Pair* big = nullptr;
  for (const auto& [where, candidate] : pairs) {
    if (where.col == 3 && number(candidate.original) >= 1000 && number(candidate.fake) >= 1000) {
      big = &candidate;
      break;
    }
  }
  ASSERT_NE(big, nullptr);
  const Pair& big_amount = *big;
  const Pair& code = pairs.at(Where{"s3", 2, 1});
  const Pair& date = pairs.at(Where{"s3", 2, 2});
  const auto text = [](const Raw& raw) { return std::get<std::string>(raw); };
  const auto day = [](const Raw& raw) { return *as_date(raw); };
  ASSERT_NE(text(name.original), text(name.fake));
  ASSERT_NE(day(date.original), day(date.fake));

  // The question, with real values in the user's own style.
  const NumStyle comma2{.group = "", .decimal = ",", .decimals = 2};
  const TextResult question =
      maps.to_ai("Did " + text(name.original) + " (IBAN " + text(iban.original) + ") pay " +
                 format_number(number(amount.original), comma2) + " € for invoice " +
                 text(code.original) + " on " + day_first(day(date.original)) + "?");
  EXPECT_EQ(render(question), "Did [[v:" + text(name.fake) + "]] (IBAN [[v:" + text(iban.fake) +
                                  "]]) pay [[v:" + format_number(number(amount.fake), comma2) +
                                  "]] € for invoice [[v:" + text(code.fake) +
                                  "]] on [[v:" + day_first(day(date.fake)) + "]]?");

  // One more confirmation of a fake for a different original, so that the
  // answer meets a fake of several people.
  maps.add(Raw{std::string("Zeno Ferri")}, other_name.fake);

  // The answer, written by the AI with the fakes: a name in capitals, an
  // amount with group marks, a total and a growth it computed, a date in
  // German, and the fake of several people.
  const NumStyle german2{.group = ".", .decimal = ",", .decimals = 2};
  const double total = number(amount.fake) + number(big_amount.fake);
  ASSERT_EQ(maps.back_numbers().get(total).hit, Hit::MISSING);
  ASSERT_EQ(maps.back_numbers().get(250.0).hit, Hit::MISSING);
  const TextResult answer = maps.from_ai(
      base::upper(text(name.fake)) + " paid " + format_number(number(big_amount.fake), german2) +
      " on " + german(day(date.fake)) + "; the total is " + format_number(total, german2) +
      ", up 250 %. Ask " + text(other_name.fake) + ".");
  EXPECT_EQ(render(answer), "[[v:" + base::upper(text(name.original)) + "]] paid [[v:" +
                                format_number(number(big_amount.original), german2) +
                                "]] on [[v:" + german(day(date.original)) +
                                "]]; the total is [[c:" + format_number(total, german2) +
                                "]], up [[c:250]] %. Ask [[a:" + text(other_name.fake) + "]].");
  const auto counts = answer.counts();
  EXPECT_EQ(counts[0].second, 3u);
  EXPECT_EQ(counts[1].second, 1u);
  EXPECT_EQ(counts[2].second, 2u);
  EXPECT_EQ(counts[3].second, 0u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::text
