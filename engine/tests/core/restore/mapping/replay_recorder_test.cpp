/*
 * Checks the recorder that passes questions on to an anonymiser and notes which fake each original
 * received. For each new pair it asks one function for the pair's tag and another whether the Key
 * holds that tag; confirmed pairs enter the reverse map and, if given, a sink, while the others
 * are only counted. Pairs are filed apart from the answers, so map, sink and statistics are
 * complete only after finish(), which also raises a failure met while filing. Most tests use the
 * fixture's wiring; three build a recorder with tag functions of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "morva/core/restore/mapping/replay.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

struct Zone final : Locator {
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "test"; }
};

Target target(std::string id) {
  return Target(std::move(id), "sheets", {std::make_shared<Zone>()}, "", "placeholder");
}

LocatedValue cell(const std::string& text, std::int64_t row = 2) {
  return LocatedValue("z1", Where{"s1", row, 1}, Value(text), "A", "Cliente");
}

std::vector<std::uint8_t> secret() {
  return std::vector<std::uint8_t>(32, 9);
}

// One prepared anonymiser over the given cells, and the recorder under test
// with a tag function of its own: pairs whose original is "untagged" have no
// tag, and the Key holds the tags of the originals listed in `sealed`.
class RecorderTest : public ::testing::Test {
 protected:
  // The steps depend on each other: all cells are observed before prepare(), the sealed tags need
  // the fakes that exist only after it, and the recorder comes last, so none of this preparation
  // is recorded.
  void start(const std::vector<std::string>& texts, const std::vector<std::string>& sealed) {
    anon_.emplace(session_, std::vector<Target>{target("z1")});
    for (const std::string& t : texts) anon_->observe(cell(t));
    anon_->prepare();
    // The Key holds the tag of each sealed original with the fake the
    // anonymiser answers for it.
    for (const std::string& o : sealed)
      sealed_tags_.push_back(tags_.pair_tag(display(fakes_of_(o)->raw()), o));
    recorder_.emplace(
        *anon_, [this](const Raw& o, const Raw& f) { return tag_of(o, f); },
        [this](const replace::PairTag& tag) { return is_sealed(tag); }, &reverse_, stats_,
        [this](const Raw& o, const Raw& f) { sunk_.emplace_back(display(o), display(f)); });
  }

  std::optional<replace::PairTag> tag_of(const Raw& original, const Raw& fake) const {
    // No tag means the pair can be neither confirmed nor refuted, so it reaches neither of the two
    // statistics.
    if (display(original) == "untagged") return std::nullopt;
    // The arguments change places here: the recorder passes original then fake, while the secret
    // takes the fake first.
    return tags_.pair_tag(display(fake), display(original));
  }

  bool is_sealed(const replace::PairTag& tag) const {
    return std::find(sealed_tags_.begin(), sealed_tags_.end(), tag) != sealed_tags_.end();
  }

  // The anonymiser's answer for `text`, asked without recording anything.
  std::optional<Value> fakes_of_(const std::string& text) { return anon_->fake_for(cell(text)); }

  replace::KeyedSecret session_{secret()};
  // The tags have a secret of their own, separate from the session that makes the fakes.
  replace::KeyedSecret tags_{std::vector<std::uint8_t>(32, 4)};
  std::optional<replace::Anonymizer> anon_;
  std::vector<replace::PairTag> sealed_tags_;
  ReverseMap reverse_;
  ReplayStats stats_;
  std::vector<std::pair<std::string, std::string>> sunk_;
  // Declared last and so destroyed first, while the map, the statistics and the members its
  // callbacks use are still there.
  std::optional<ReplayRecorder> recorder_;
};

TEST_F(RecorderTest, ConfirmedPairEntersMapAndSinkOnce) {
  start({"Acme", "Beta"}, {"Acme", "Beta"});
  const std::string acme = *fakes_of_("Acme")->text();
  const std::string beta = *fakes_of_("Beta")->text();

  // The recorder answers exactly what the anonymiser answers.
  EXPECT_EQ(*recorder_->replacement_for(cell("Acme", 2))->text(), acme);
  EXPECT_EQ(*recorder_->replacement_for(cell("Beta", 3))->text(), beta);
  EXPECT_EQ(*recorder_->replacement_for(cell("Acme", 4))->text(), acme);
  EXPECT_EQ(*recorder_->fake_for(cell("Acme", 5))->text(), acme);

  // The results below may be read only after this call, since pairs can still be waiting to be
  // filed.
  recorder_->finish();
  EXPECT_EQ(stats_, (ReplayStats{2, 0}));
  EXPECT_EQ(sunk_,
            (std::vector<std::pair<std::string, std::string>>{{"Acme", acme}, {"Beta", beta}}));
  EXPECT_EQ(reverse_.text_count(), 2u);
  ASSERT_NE(reverse_.text(acme).original, nullptr);
  EXPECT_EQ(*reverse_.text(acme).original, Raw(std::string("Acme")));
  // replacement_for counted three occurrences, fake_for none.
  EXPECT_EQ(anon_->counts().front().replaced, 3);
}

TEST_F(RecorderTest, UnconfirmedPairIsOnlyCounted) {
  start({"Acme", "Beta"}, {"Acme"});
  recorder_->replacement_for(cell("Beta"));
  // Beta is asked for twice but is one pair, so the second figure, unverified, stays at 1.
  recorder_->replacement_for(cell("Beta"));
  recorder_->replacement_for(cell("Acme"));
  recorder_->finish();
  EXPECT_EQ(stats_, (ReplayStats{1, 1}));
  EXPECT_EQ(sunk_.size(), 1u);
  // fakes_of_ asks the anonymiser directly and not the recorder, so looking up the fake adds
  // nothing to the map.
  EXPECT_EQ(reverse_.text(*fakes_of_("Beta")->text()).found, false);
  EXPECT_EQ(reverse_.text(*fakes_of_("Acme")->text()).found, true);
}

TEST_F(RecorderTest, KeptValuesUntaggedPairsAndRepeatsRecordNothing) {
  // "untagged" is listed as sealed as well, which shows that the missing tag alone keeps the pair
  // out.
  start({"untagged", ""}, {"untagged"});
  EXPECT_FALSE(recorder_->replacement_for(cell("")).has_value());
  EXPECT_TRUE(recorder_->replacement_for(cell("untagged")).has_value());
  recorder_->repeat("z1", true);
  recorder_->repeat("z1", false);
  recorder_->finish();
  EXPECT_EQ(stats_, (ReplayStats{0, 0}));
  EXPECT_TRUE(sunk_.empty());
  EXPECT_EQ(to_string(reverse_), "ReverseMap(texts=0, numbers=0, dates=0)");
  // Repeats still reach the anonymiser's counts.
  EXPECT_EQ(anon_->counts().front().replaced, 2);
  // The kept two are the empty text and repeat with false; the replaced two are "untagged" and
  // repeat with true.
  EXPECT_EQ(anon_->counts().front().kept, 2);
}

TEST_F(RecorderTest, ManyPairsAreFiledInTheOrderMet) {
  // More pairs than wait for the filing thread at once, some met again; a
  // finish in the middle, and recording after it.
  std::vector<std::string> texts;
  for (int i = 0; i < 9000; ++i) texts.push_back("Client " + std::to_string(i));
  start(texts, texts);
  std::vector<std::pair<std::string, std::string>> expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string fake = *recorder_->replacement_for(cell(texts[i]))->text();
    expected.emplace_back(texts[i], fake);
    // Half of i is never beyond i, so this text has been met already, and asking again must add
    // nothing to the sink.
    if (i % 3 == 0) recorder_->replacement_for(cell(texts[i / 2]));
    if (i == 4000) {
      recorder_->finish();
      // At i = 4000 the texts 0 to 4000 have been met, which makes 4001 pairs. The loop then goes
      // on, so finish() must not close the recorder.
      EXPECT_EQ(sunk_.size(), i + 1);
    }
  }
  recorder_->finish();
  EXPECT_EQ(stats_, (ReplayStats{9000, 0}));
  EXPECT_EQ(sunk_, expected);
  EXPECT_EQ(reverse_.text_count(), 9000u);
}

// Pairs whose canonical forms coincide share a tag (16-digit integers that
// agree to fifteen significant digits, and their fakes): each pair is filed
// all the same, told apart by its fake, and one met again is filed once.
TEST_F(RecorderTest, PairsSharingATagAreFiledApart) {
  replace::Anonymizer anon(session_, {target("z1")});
  const auto number = [](std::int64_t n, std::int64_t row) {
    return LocatedValue("z1", Where{"s1", row, 1}, Value(n, ValueKind::NUMBER), "A", "Importo");
  };
  constexpr std::int64_t kFirst = 1'000'000'000'000'050;
  for (std::int64_t k = 0; k < 3; ++k) anon.observe(number(kFirst + k, 2 + k));
  anon.prepare();
  // Every pair gets the same tag and every tag counts as sealed, so the fakes are all that can
  // keep the three pairs apart. No sink is passed, as that argument is optional.
  ReplayRecorder recorder(
      anon,
      [](const Raw&, const Raw&) {
        return std::optional(replace::PairTag{1, 2, 3, 4});
      },
      [](const replace::PairTag&) { return true; }, &reverse_, stats_);
  std::vector<Raw> fakes;
  for (std::int64_t k = 0; k < 3; ++k)
    fakes.push_back(recorder.replacement_for(number(kFirst + k, 2 + k))->raw());
  // This is the first number again at another row. Its pair is known, so the count stays at 3.
  recorder.replacement_for(number(kFirst, 9));
  recorder.finish();
  EXPECT_EQ(stats_, (ReplayStats{3, 0}));
  for (std::int64_t k = 0; k < 3; ++k) {
    // The fakes of these integers have to be integers as well, since the map is looked up by whole
    // number below.
    const auto* whole = std::get_if<std::int64_t>(&fakes[k]);
    ASSERT_NE(whole, nullptr) << k;
    const Restored found = reverse_.number(*whole);
    ASSERT_TRUE(found.found) << k;
    EXPECT_EQ(*found.original, Raw(kFirst + k));
  }
}

TEST_F(RecorderTest, AFilingFailureIsRaisedByFinish) {
  replace::Anonymizer anon(session_, {target("z1")});
  anon.observe(cell("Acme"));
  anon.prepare();
  ReplayRecorder recorder(
      anon,
      [](const Raw&, const Raw&) -> std::optional<replace::PairTag> {
        raise_error(ErrorCode::OUT_OF_MEMORY);
      },
      [](const replace::PairTag&) { return true; }, &reverse_, stats_);
  // The tag function throws, yet the answer arrives: the failure belongs to filing and is held
  // back until finish().
  EXPECT_TRUE(recorder.replacement_for(cell("Acme")).has_value());
  EXPECT_MORVA_ERROR(recorder.finish(), ErrorCode::OUT_OF_MEMORY, "");
  // Raised once.
  EXPECT_NO_THROW(recorder.finish());
}

TEST_F(RecorderTest, AnonymiserErrorsPassThroughAndRecordNothing) {
  replace::Anonymizer unprepared(session_, {target("z1")});
  unprepared.observe(cell("Acme"));
  ReplayRecorder recorder(
      unprepared, [](const Raw&, const Raw&) { return std::optional<replace::PairTag>(); },
      [](const replace::PairTag&) { return true; }, &reverse_, stats_);
  EXPECT_MORVA_ERROR(recorder.fake_for(cell("Acme")), ErrorCode::INTERNAL, "not_prepared");
  EXPECT_MORVA_ERROR(recorder.replacement_for(cell("Acme")), ErrorCode::INTERNAL, "not_prepared");
  // Neither question got an answer, so there was no pair to count and nothing waiting for
  // finish().
  EXPECT_EQ(stats_, (ReplayStats{0, 0}));
  std::ostringstream os;
  os << recorder << " " << stats_;
  EXPECT_EQ(os.str(), "ReplayRecorder(<redacted>) ReplayStats(verified=0, unverified=0)");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
