#include "morva/core/restore/mapping/replay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/restore/key/fingerprint.hpp"
#include "morva/core/restore/key/key_file.hpp"
#include "morva/core/restore/mapping/display.hpp"
#include "morva/core/restore/mapping/material.hpp"
#include "morva/core/restore/mapping/originals.hpp"
#include "tests/support/files.hpp"
#include "tests/support/inert_adapter.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::restore {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using formats::OpenFile;
using Json = nlohmann::ordered_json;
using morva::testing::NO_PART;
using morva::testing::ScratchDir;

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Cell {
  std::string sheet;
  Raw raw;
};

// A workbook of named sheets holding one column of values each. The zones
// are whole sheets; `written` keeps what the last write wrote, cell by cell
// (no value where the stored one was kept).
class SheetFile final : public OpenFile {
 public:
  SheetFile(const fs::path& tmp, formats::NameMap sheets, std::vector<Cell> cells,
            std::vector<std::string> zones)
      : OpenFile("f", "sheets", tmp, tmp / "original"),
        sheets(std::move(sheets)),
        cells(std::move(cells)),
        zones(std::move(zones)) {}

  formats::NameMap sheets;
  std::vector<Cell> cells;
  std::vector<std::string> zones;
  // The text strategy of a zone's target, by sheet; "placeholder" otherwise.
  std::map<std::string, std::string> strategies;
  bool fail_write = false;
  std::vector<std::optional<Raw>> written;
  std::vector<std::vector<std::string>> cleanups_seen;
  // The files of the temporary folder when each write began, and where each
  // write went.
  std::vector<std::vector<std::string>> tmp_at_write;
  std::vector<fs::path> outs;
};

struct SheetLocator final : Locator {
  explicit SheetLocator(std::string sheet) : sheet(std::move(sheet)) {}
  std::string_view family() const override { return "sheets"; }
  std::string_view kind() const override { return "sheet"; }
  bool equals(const Locator& o) const override { return same_fields<SheetLocator>(o); }
  bool operator==(const SheetLocator& o) const { return sheet == o.sheet; }
  std::string sheet;
};

const std::string& sheet_of(const Target& t) {
  return static_cast<const SheetLocator&>(*t.locators().front()).sheet;
}

// The adapter operations the replay uses, over SheetFile. A Key target is
// {"id", "sheet"}; a sheet the file lacks is E_INVALID_PLAN. write asks the
// replacement source for every zone cell in order, answering an identical
// value of a target from its own memo with repeat(), then asks fake_for
// once more for the first zone cell (a copy outside the cells).
class SheetAdapter final : public morva::testing::InertAdapter {
 public:
  std::string_view family() const override { return "sheets"; }
  base::Pull<LocatedValue> iter_values(OpenFile& f,
                                       const std::vector<Target>& targets) const override {
    std::vector<LocatedValue> out = located(static_cast<SheetFile&>(f), targets);
    values_read += static_cast<int>(out.size());
    return base::Pull<LocatedValue>([out = std::move(out), i = std::size_t{0}]() mutable {
      return i < out.size() ? std::optional<LocatedValue>(out[i++]) : std::nullopt;
    });
  }
  void write(OpenFile& f, const std::vector<Target>& targets, formats::ReplacementSource& source,
             const fs::path& out, const std::vector<std::string>& cleanups,
             const formats::NameMap*) const override {
    auto& file = static_cast<SheetFile&>(f);
    file.tmp_at_write.push_back(files_in(file.tmp_dir));
    file.outs.push_back(out);
    file.cleanups_seen.push_back(cleanups);
    std::ofstream copy(out, std::ios::binary);
    if (file.fail_write) raise_error(ErrorCode::WRITE_FAILED, "test_write");
    file.written.clear();
    std::vector<std::pair<LocatedValue, std::optional<Value>>> memo;
    const std::vector<LocatedValue> values = located(file, targets);
    for (const LocatedValue& lv : values) {
      auto same = std::find_if(memo.begin(), memo.end(), [&](const auto& m) {
        return m.first.target_id() == lv.target_id() && m.first.value() == lv.value();
      });
      std::optional<Value> answer;
      if (same != memo.end()) {
        answer = same->second;
        source.repeat(lv.target_id(), answer.has_value());
      } else {
        answer = source.replacement_for(lv);
        memo.emplace_back(lv, answer);
      }
      file.written.push_back(answer ? std::optional<Raw>(answer->raw()) : std::nullopt);
      copy << (answer ? display(answer->raw()) : std::string()) << '\n';
    }
    if (!values.empty()) source.fake_for(values.front());
  }
  formats::NameMap container_names(OpenFile& f) const override {
    return static_cast<SheetFile&>(f).sheets;
  }
  // Every sheet of the file, for the read of the values outside the zones.
  std::vector<Target> whole(OpenFile& f) const override {
    std::vector<Target> out;
    for (const auto& [id, name] : static_cast<SheetFile&>(f).sheets)
      out.emplace_back("whole_" + id, "sheets",
                       std::vector<LocatorPtr>{std::make_shared<SheetLocator>(id)});
    return out;
  }
  std::vector<Json> encode_targets(const std::vector<Target>& targets) const override {
    std::vector<Json> out;
    for (const Target& t : targets)
      out.push_back(Json{{"id", t.id()}, {"sheet", sheet_of(t)}, {"strategy", t.strategy()}});
    return out;
  }
  std::vector<Target> decode_targets(OpenFile& f, const Json& data) const override {
    if (!data.is_array() || data.empty()) raise_error(ErrorCode::INVALID_PLAN, "no_targets");
    std::vector<Target> out;
    for (const Json& t : data) {
      const std::string sheet = t.at("sheet").get<std::string>();
      if (!static_cast<SheetFile&>(f).sheets.contains(sheet))
        raise_error(ErrorCode::INVALID_PLAN, "unknown_sheet");
      out.emplace_back(t.at("id").get<std::string>(), "sheets",
                       std::vector<LocatorPtr>{std::make_shared<SheetLocator>(sheet)}, "",
                       t.value("strategy", "placeholder"));
    }
    return out;
  }

  mutable int values_read = 0;

 private:
  static std::vector<LocatedValue> located(const SheetFile& file,
                                           const std::vector<Target>& targets) {
    std::vector<LocatedValue> out;
    std::int64_t row = 0;
    for (const Cell& c : file.cells) {
      ++row;
      for (const Target& t : targets) {
        if (sheet_of(t) == c.sheet)
          out.emplace_back(t.id(), Where{c.sheet, row, 1}, Value(c.raw), "A", "Cliente " + t.id());
      }
    }
    return out;
  }
};

const std::vector<std::uint8_t> SECRET(32, 0x3A);

// How the simulated export ran, and what its Key holds.
struct ExportSettings {
  bool shared_text = true;
  bool auto_names = true;
  bool spelled = true;                // text fakes follow their originals' spelling
  bool spellings_apart = true;        // spellings of one value never share a fake
  bool outside_text = false;          // text fakes avoid the texts of the files
  bool one_file_plan = false;         // a plan of "targets" (one file) instead of "members"
  std::vector<std::string> cleanups;  // every member's, and the Key's own
  // Renames sealed in the Key: member prefix + sheet id -> the copy's name.
  std::vector<std::pair<std::string, std::string>> renames;
  // Which of the export's tags the Key keeps: all, none, or those of the
  // pairs whose original is not listed here.
  bool keep_tags = true;
  std::vector<std::string> drop_tags_of;
};

struct Exported {
  Bytes key;
  std::vector<std::vector<std::optional<Raw>>> fakes;  // per file, per zone cell
  std::vector<replace::NameMap> renamed;               // per file: automatic sheet names
};

Json plan_of(const std::vector<SheetFile*>& files, const ExportSettings& settings) {
  Json members = Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    Json encoded = Json::array();
    for (std::size_t k = 0; k < files[i]->zones.size(); ++k) {
      const auto strategy = files[i]->strategies.find(files[i]->zones[k]);
      encoded.push_back(
          Json{{"id", replace::member_prefix(i) + "z" + std::to_string(k + 1)},
               {"sheet", files[i]->zones[k]},
               {"strategy", strategy == files[i]->strategies.end() ? std::string("placeholder")
                                                                   : strategy->second}});
    }
    members.push_back(Json{{"targets", encoded}, {"cleanups", settings.cleanups}});
  }
  if (settings.one_file_plan) return Json{{"targets", members[0]["targets"]}};
  return Json{{"members", members}};
}

// The export a Key comes from, as the job driver runs it: the collect pass over every
// file into the anonymiser, the sheet-name fakes and the fingerprint; the
// sheet-name fakes drawn before each file's write; the rewrite pass through the Tagger.
Exported export_files(const SheetAdapter& adapter, const std::vector<SheetFile*>& files,
                      const ExportSettings& settings, const ScratchDir& out) {
  const Json plan = plan_of(files, settings);
  const std::vector<Json> members =
      key_members(KeyPublic("sheets", plan, settings.cleanups, "it", "1"));
  std::vector<std::vector<Target>> plans;
  std::vector<Target> all;
  for (std::size_t i = 0; i < files.size(); ++i) {
    plans.push_back(adapter.decode_targets(*files[i], members[i]["targets"]));
    all.insert(all.end(), plans.back().begin(), plans.back().end());
  }
  replace::KeyedSecret session(SECRET);
  SecretValueSet originals;
  replace::Anonymizer anon(session, all, "it", &originals);
  ZoneFingerprint fp;
  std::vector<std::unique_ptr<replace::NameFakes>> names;
  for (SheetFile* f : files) {
    names.push_back(std::make_unique<replace::NameFakes>(
        settings.auto_names ? replace::NameMap(f->sheets.begin(), f->sheets.end())
                            : replace::NameMap{}));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    base::Pull<LocatedValue> values = adapter.iter_values(*files[i], plans[i]);
    while (std::optional<LocatedValue> v = values.next()) {
      anon.observe(*v);
      for (auto& n : names) n->observe(*v);
      fp.add(*v);
    }
  }
  if (settings.outside_text) {
    restore::observe_outside(adapter, std::vector<formats::OpenFile*>(files.begin(), files.end()),
                             anon);
  }
  anon.share_text = settings.shared_text;
  anon.follow_spelling = settings.spelled;
  anon.spellings_apart = settings.spellings_apart;
  anon.avoid_outside_text = settings.outside_text;
  anon.prepare();
  TagSet tags;
  Tagger tagger(anon, session, tags);
  Exported exported;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (settings.auto_names) exported.renamed.push_back(names[i]->fake(anon, originals));
    names[i]->wipe();
    adapter.write(*files[i], plans[i], tagger, out.path("copy" + std::to_string(i)),
                  settings.cleanups, nullptr);
    exported.fakes.push_back(files[i]->written);
  }

  PairTags sealed;
  if (settings.keep_tags) {
    sealed.insert(tags.begin(), tags.end());
    for (const std::string& original : settings.drop_tags_of) {
      for (std::size_t i = 0; i < files.size(); ++i) {
        std::size_t cell = 0;
        for (const Cell& c : files[i]->cells) {
          if (std::find(files[i]->zones.begin(), files[i]->zones.end(), c.sheet) ==
              files[i]->zones.end())
            continue;
          const std::optional<Raw>& fake = exported.fakes[i][cell++];
          if (fake && display(c.raw) == original) {
            if (auto tag = pair_tag(session, c.raw, *fake)) sealed.erase(*tag);
          }
        }
      }
    }
  }
  KeyNames key_names;
  if (settings.shared_text) key_names.emplace_back(replace::SHARED_TEXT, "1");
  if (settings.spelled) key_names.emplace_back(replace::SPELLED_TEXT, "1");
  if (settings.spellings_apart) key_names.emplace_back(replace::SPELLINGS_APART, "1");
  if (settings.outside_text) key_names.emplace_back(replace::OUTSIDE_TEXT, "1");
  if (!settings.auto_names) key_names.emplace_back(replace::AUTO_NAMES_OFF, "1");
  for (const auto& [key, name] : settings.renames)
    key_names.emplace_back(std::string(RENAME_PREFIX) + key, name);
  exported.key = seal(KeyContent(KeyPublic("sheets", plan, settings.cleanups, "it", "1"), SECRET,
                                 std::move(sealed), std::move(key_names)),
                      fp.digest());
  anon.wipe();
  return exported;
}

std::optional<Raw> restored(const Restored& r) {
  if (!r.found || r.original == nullptr) return std::nullopt;
  return *r.original;
}

class ReplayTest : public ::testing::Test {
 protected:
  // A file with a temporary folder of its own, or the folder of `beside`.
  SheetFile& file(formats::NameMap sheets, std::vector<Cell> cells,
                  std::vector<std::string> zones = {"s1"}, const SheetFile* beside = nullptr) {
    if (beside == nullptr) folders_.push_back(std::make_unique<ScratchDir>());
    const fs::path tmp = beside == nullptr ? folders_.back()->path() : beside->tmp_dir;
    files_.push_back(
        std::make_unique<SheetFile>(tmp, std::move(sheets), std::move(cells), std::move(zones)));
    return *files_.back();
  }

  Exported run_export(const std::vector<SheetFile*>& files, const ExportSettings& settings = {}) {
    return export_files(adapter_, files, settings, copies_);
  }

  // Every temporary folder of the test's files is empty.
  void expect_no_temporaries() {
    for (const auto& f : files_) EXPECT_EQ(files_in(f->tmp_dir), std::vector<std::string>{});
  }

  // Every zone cell whose export fake the reverse map knows gives back the
  // cell's original.
  void expect_restores(const ReverseMap& reverse, const SheetFile& f,
                       const std::vector<std::optional<Raw>>& fakes) {
    std::size_t k = 0;
    for (const Cell& c : f.cells) {
      if (std::find(f.zones.begin(), f.zones.end(), c.sheet) == f.zones.end()) continue;
      const std::optional<Raw>& fake = fakes.at(k++);
      if (!fake) continue;
      EXPECT_EQ(restored(reverse.lookup(*fake)), c.raw) << display(c.raw);
    }
  }

  SheetAdapter adapter_;
  ScratchDir copies_;
  std::vector<std::unique_ptr<ScratchDir>> folders_;
  std::vector<std::unique_ptr<SheetFile>> files_;
};

Cell text_cell(std::string sheet, std::string text) {
  return Cell{std::move(sheet), Raw(std::move(text))};
}

TEST_F(ReplayTest, OneFileKeyRebuildsEveryPair) {
  SheetFile& f = file({{"s1", "Clienti"}, {"s2", "Note"}},
                      {text_cell("s1", "Acme"), text_cell("s1", "Beta"), text_cell("s1", "Acme"),
                       Cell{"s1", Raw(std::int64_t{120})}, text_cell("s2", "not a zone")});
  ExportSettings settings;
  settings.one_file_plan = true;
  settings.cleanups = {"comments"};
  const Exported exported = run_export({&f}, settings);
  f.cleanups_seen.clear();

  std::vector<ProgressEvent> events;
  std::vector<std::pair<std::string, std::string>> sunk;
  Replayed replayed = replay(
      adapter_, f, exported.key, ".xlsx", [&](const ProgressEvent& e) { events.push_back(e); },
      [&](const Raw& o, const Raw& fk) { sunk.emplace_back(display(o), display(fk)); });

  expect_restores(replayed.reverse, f, exported.fakes[0]);
  EXPECT_EQ(replayed.stats, (ReplayStats{3, 0}));
  EXPECT_EQ(sunk.size(), 3u);
  EXPECT_EQ(sunk.front().first, "Acme");
  EXPECT_EQ(f.cleanups_seen, (std::vector<std::vector<std::string>>{{"comments"}}));
  EXPECT_EQ(events, (std::vector<ProgressEvent>{{Phase::COLLECT, 0, 0, 0},
                                                {Phase::COLLECT, 100, 4, 4},
                                                {Phase::REWRITE, 0, 0, 4},
                                                {Phase::REWRITE, 100, 4, 4}}));
  // The temporary copy had a random name with the suffix, and is gone.
  ASSERT_EQ(f.outs.size(), 2u);
  EXPECT_EQ(f.outs[1].parent_path(), f.tmp_dir);
  EXPECT_TRUE(base::Regex("morva-[0-9a-f]{16}\\.xlsx").matches_fully(f.outs[1].filename().string()))
      << f.outs[1].filename();
  expect_no_temporaries();
}

TEST_F(ReplayTest, TheDecisionsStartToldWhetherEveryZoneValueIsAText) {
  struct Case {
    const char* label;
    std::vector<Cell> cells;
    bool texts_only;
  };
  const Case cases[] = {
      {"texts", {text_cell("s1", "Acme"), text_cell("s1", "Beta"), text_cell("s2", "x")}, true},
      {"a number among them",
       {text_cell("s1", "Acme"), Cell{"s1", Raw(std::int64_t{120})}, text_cell("s1", "Beta")},
       false},
      {"a number outside the zone",
       {text_cell("s1", "Acme"), Cell{"s2", Raw(std::int64_t{120})}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SheetFile& f = file({{"s1", "Clienti"}, {"s2", "Note"}}, c.cells);
    const Exported exported = run_export({&f});
    std::vector<std::string> seen;
    Replayed replayed = replay_set(
        adapter_, {&f}, exported.key, ".xlsx",
        [&](const ProgressEvent& e) {
          seen.push_back(std::string(e.phase == Phase::COLLECT ? "collect " : "rewrite ") +
                         std::to_string(static_cast<int>(e.percent)));
        },
        nullptr, ReverseHolds::PAIRS_AND_NAMES,
        [&](bool texts_only) { seen.push_back(texts_only ? "texts" : "not only texts"); });
    EXPECT_EQ(seen,
              (std::vector<std::string>{"collect 0", "collect 100", "rewrite 0",
                                        c.texts_only ? "texts" : "not only texts", "rewrite 100"}));
    replayed.reverse.wipe();
  }
}

TEST_F(ReplayTest, SetOfFilesFilesEachPairOnce) {
  SheetFile& a = file({{"s1", "A"}}, {text_cell("s1", "Rossi"), text_cell("s1", "Verdi")});
  SheetFile& b = file({{"s1", "B"}}, {text_cell("s1", "Verdi"), text_cell("s1", "Bianchi")});
  SheetFile& c = file({{"s1", "C"}}, {text_cell("s1", "Rossi"), text_cell("s1", "Verdi")});
  ExportSettings settings;
  settings.cleanups = {"comments", "names"};
  const Exported exported = run_export({&a, &b, &c}, settings);

  std::vector<std::string> sunk;
  Replayed replayed = replay_set(adapter_, {&a, &b, &c}, exported.key, ".xlsx", null_sink,
                                 [&](const Raw& o, const Raw&) { sunk.push_back(display(o)); });
  expect_restores(replayed.reverse, a, exported.fakes[0]);
  expect_restores(replayed.reverse, b, exported.fakes[1]);
  expect_restores(replayed.reverse, c, exported.fakes[2]);
  // Zones share text fakes, so the same name is one pair in every file.
  EXPECT_EQ(sunk, (std::vector<std::string>{"Rossi", "Verdi", "Bianchi"}));
  EXPECT_EQ(replayed.stats, (ReplayStats{3, 0}));
  EXPECT_EQ(b.cleanups_seen.back(), settings.cleanups);
  expect_no_temporaries();
}

TEST_F(ReplayTest, KeyFlagsAreReplayedAsTheExportSetThem) {
  struct Case {
    const char* name;
    bool shared_text;
    bool auto_names;
  };
  const Case cases[] = {
      {"shared text, automatic names", true, true},
      {"zones apart, automatic names", false, true},
      {"shared text, names off", true, false},
      {"zones apart, names off", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A sheet named after a zone value draws that value's fake before the
    // cells when automatic names are on, which changes the numbering of the
    // placeholders after it. Two zones of different strategies hold one
    // text: shared, the second zone takes the first one's fake.
    SheetFile& f = file({{"s1", "Zeta"}, {"s2", "Altro"}},
                        {text_cell("s1", "Alfa"), text_cell("s2", "Alfa"), text_cell("s1", "Zeta"),
                         text_cell("s2", "Beta")},
                        {"s1", "s2"});
    f.strategies["s2"] = "pattern";
    ExportSettings settings;
    settings.shared_text = c.shared_text;
    settings.auto_names = c.auto_names;
    const Exported exported = run_export({&f}, settings);
    EXPECT_EQ(*exported.fakes[0][0] == *exported.fakes[0][1], c.shared_text);
    Replayed replayed = replay(adapter_, f, exported.key, ".out");
    EXPECT_EQ(replayed.stats, (ReplayStats{c.shared_text ? 3 : 4, 0}));
    expect_restores(replayed.reverse, f, exported.fakes[0]);
  }
}

TEST_F(ReplayTest, CountOfFilesMustMatchTheKey) {
  SheetFile& a = file({{"s1", "A"}}, {text_cell("s1", "Rossi")});
  SheetFile& b = file({{"s1", "B"}}, {text_cell("s1", "Verdi")});
  const Exported one = run_export({&a});
  const Exported two = run_export({&a, &b});
  // A plan whose second member is no mapping describes one file only.
  const KeyPublic pub = read_public(two.key);
  Json odd = pub.plan();
  odd["members"][1] = 7;
  const Bytes dropped = seal(KeyContent(KeyPublic("sheets", odd, {}, "it", "1"), SECRET, {}),
                             std::vector<std::uint8_t>(32, 0));
  adapter_.values_read = 0;
  EXPECT_MORVA_ERROR(replay_set(adapter_, {&a, &b}, one.key, ".out"), ErrorCode::KEY_WRONG_ORIGINAL,
                     "count", NO_PART);
  EXPECT_MORVA_ERROR(replay_set(adapter_, {&a}, two.key, ".out"), ErrorCode::KEY_WRONG_ORIGINAL,
                     "count", NO_PART);
  EXPECT_MORVA_ERROR(replay_set(adapter_, {&a, &b}, dropped, ".out"), ErrorCode::KEY_WRONG_ORIGINAL,
                     "count", NO_PART);
  EXPECT_EQ(adapter_.values_read, 0);
  expect_no_temporaries();
}

TEST_F(ReplayTest, KeyThatDoesNotFitTheFiles) {
  SheetFile& a = file({{"s1", "A"}}, {text_cell("s1", "Rossi")});
  SheetFile& b = file({{"s1", "B"}}, {text_cell("s1", "Verdi")});
  SheetFile& other = file({{"s9", "X"}}, {text_cell("s9", "Rossi")});
  const Exported exported = run_export({&a});
  const KeyPublic pub = read_public(exported.key);
  const KeyPublic pub2 = read_public(run_export({&a, &b}).key);
  auto resealed = [&](std::string family, Json plan) {
    return seal(
        KeyContent(KeyPublic(std::move(family), std::move(plan), {}, "it", "1"), SECRET, {}),
        std::vector<std::uint8_t>(32, 0));
  };
  // The second member's target without the second file's prefix.
  Json bad_prefix = pub2.plan();
  bad_prefix["members"][1]["targets"][0]["id"] = "z9";

  EXPECT_MORVA_ERROR(replay(adapter_, a, resealed("docs", pub.plan()), ".out"),
                     ErrorCode::KEY_INVALID, "family", NO_PART);
  EXPECT_MORVA_ERROR(replay(adapter_, other, exported.key, ".out"), ErrorCode::KEY_WRONG_ORIGINAL,
                     "zones", NO_PART);
  EXPECT_MORVA_ERROR(replay_set(adapter_, {&a, &b}, resealed("sheets", bad_prefix), ".out"),
                     ErrorCode::KEY_INVALID, "plan", NO_PART);
  EXPECT_MORVA_ERROR(replay(adapter_, a, Bytes{'M', 'O'}, ".out"), ErrorCode::KEY_INVALID, "",
                     NO_PART);
  expect_no_temporaries();
}

TEST_F(ReplayTest, ChangedZoneValueDoesNotOpenTheKey) {
  SheetFile& f = file({{"s1", "A"}, {"s2", "B"}},
                      {text_cell("s1", "Rossi"), text_cell("s2", "outside the zones")});
  const Exported exported = run_export({&f});
  // A change outside the zones leaves the Key opening.
  f.cells[1].raw = Raw(std::string("changed"));
  EXPECT_EQ(replay(adapter_, f, exported.key, ".out").stats.verified, 1);
  f.cells[0].raw = Raw(std::string("Rossa"));
  f.tmp_at_write.clear();
  EXPECT_MORVA_ERROR(replay(adapter_, f, exported.key, ".out"), ErrorCode::KEY_WRONG_ORIGINAL, "",
                     NO_PART);
  EXPECT_TRUE(f.tmp_at_write.empty());
  expect_no_temporaries();
}

TEST_F(ReplayTest, TagsDecideWhatIsRestorable) {
  struct Case {
    const char* name;
    bool keep_tags;
    std::vector<std::string> drop_tags_of;
    ReplayStats stats;
  };
  const Case cases[] = {
      {"every tag", true, {}, {3, 0}},
      {"some tags", true, {"Verdi", "7"}, {1, 2}},
      {"no tag at all", false, {}, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetFile& f = file({{"s1", "A"}}, {text_cell("s1", "Rossi"), text_cell("s1", "Verdi"),
                                        Cell{"s1", Raw(std::int64_t{7})}});
    ExportSettings settings;
    settings.keep_tags = c.keep_tags;
    settings.drop_tags_of = c.drop_tags_of;
    settings.renames = {{"s1", "Foglio copia"}};
    const Exported exported = run_export({&f}, settings);
    Replayed replayed = replay(adapter_, f, exported.key, ".out");
    EXPECT_EQ(replayed.stats, c.stats);
    for (std::size_t k = 0; k < f.cells.size(); ++k) {
      const bool dropped = !c.keep_tags || std::count(c.drop_tags_of.begin(), c.drop_tags_of.end(),
                                                      display(f.cells[k].raw)) > 0;
      EXPECT_EQ(restored(replayed.reverse.lookup(*exported.fakes[0][k])),
                dropped ? std::nullopt : std::optional<Raw>(f.cells[k].raw))
          << k;
    }
    // Sheet names come back whatever the tags.
    EXPECT_EQ(replayed.reverse.containers.size(), 1u);
  }
}

TEST_F(ReplayTest, TagsNoneOfWhichIsMetAreAMismatch) {
  SheetFile& f = file({{"s1", "A"}}, {text_cell("s1", "Rossi")});
  const Exported exported = run_export({&f});
  // The same Key with the tag of a pair this export never wrote.
  replace::KeyedSecret other(std::vector<std::uint8_t>(32, 0x77));
  PairTags foreign;
  foreign.insert(*pair_tag(other, Raw(std::string("Rossi")), Raw(std::string("Elsewhere"))));
  ZoneFingerprint fp;
  fp.add(LocatedValue("z1", Where{"s1", 1, 1}, Value(Raw(std::string("Rossi"))), "A"));
  const Bytes mismatched = seal(KeyContent(read_public(exported.key), SECRET, std::move(foreign),
                                           {{std::string(replace::SHARED_TEXT), "1"}}),
                                fp.digest());
  EXPECT_MORVA_ERROR(replay(adapter_, f, mismatched, ".out"), ErrorCode::KEY_MISMATCH, "", NO_PART);
  expect_no_temporaries();
}

TEST_F(ReplayTest, WriteFailureLeavesNoTemporaryAndReachesTheCaller) {
  SheetFile& a = file({{"s1", "A"}}, {text_cell("s1", "Rossi")});
  SheetFile& b = file({{"s1", "B"}}, {text_cell("s1", "Verdi")}, {"s1"}, &a);
  const Exported exported = run_export({&a, &b});
  a.tmp_at_write.clear();
  b.tmp_at_write.clear();
  b.fail_write = true;
  EXPECT_MORVA_ERROR(replay_set(adapter_, {&a, &b}, exported.key, ".out"), ErrorCode::WRITE_FAILED,
                     "test_write", NO_PART);
  // The first file's copy was gone before the second write began.
  ASSERT_EQ(b.tmp_at_write.size(), 1u);
  EXPECT_TRUE(b.tmp_at_write[0].empty());
  expect_no_temporaries();
}

TEST_F(ReplayTest, SheetNamesOfTheCopyMapBackToTheOriginals) {
  SheetFile& a = file({{"s1", "Clienti"}, {"s2", "Ordini"}}, {text_cell("s1", "Rossi")});
  SheetFile& b = file({{"s1", "Fornitori"}, {"s3", "Costi"}}, {text_cell("s1", "Verdi")});
  ExportSettings settings;
  settings.renames = {{"s1", "Foglio 1"},     // first file's s1
                      {"s2", "Uguale"},       // first file's s2 ...
                      {"f2_s3", "Uguale"},    // ... and the second's s3: the later file wins
                      {"f2_s1", "Foglio 2"},  // second file's s1, not the first's
                      {"s9", "Nessuno"}};     // no such sheet
  const Exported exported = run_export({&a, &b}, settings);
  Replayed replayed = replay_set(adapter_, {&a, &b}, exported.key, ".out");
  std::map<std::string, std::string> names;
  for (const auto& [copy, original] : replayed.reverse.containers)
    names.emplace(std::string(copy), std::string(original));
  EXPECT_EQ(names, (std::map<std::string, std::string>{
                       {"Foglio 1", "Clienti"}, {"Foglio 2", "Fornitori"}, {"Uguale", "Costi"}}));
}

// A caller that takes the pairs from its sink alone gets every one of them
// there, as a full replay gives them, and a reverse map of the sheet names.
TEST_F(ReplayTest, AReplayForItsPairsAloneMapsOnlyTheSheetNames) {
  SheetFile& f =
      file({{"s1", "Clienti"}, {"s2", "Ordini"}},
           {text_cell("s1", "Acme"), text_cell("s1", "Beta"), Cell{"s1", Raw(std::int64_t{120})},
            Cell{"s1", Raw(base::Date{2024, 3, 1})}});
  ExportSettings settings;
  settings.renames = {{"s1", "Foglio 1"}};
  const Exported exported = run_export({&f}, settings);
  const auto replayed = [&](ReverseHolds holds) {
    std::vector<std::pair<std::string, std::string>> sunk;
    Replayed r = replay_set(
        adapter_, {&f}, exported.key, ".out", null_sink,
        [&](const Raw& o, const Raw& fk) { sunk.emplace_back(display(o), display(fk)); }, holds);
    return std::make_pair(std::move(r), sunk);
  };
  const auto [full, full_pairs] = replayed(ReverseHolds::PAIRS_AND_NAMES);
  const auto [names, name_pairs] = replayed(ReverseHolds::NAMES);
  EXPECT_EQ(name_pairs, full_pairs);
  EXPECT_EQ(name_pairs.size(), 4u);
  EXPECT_EQ(names.stats, full.stats);
  EXPECT_EQ(full.reverse.text_count() + full.reverse.number_count() + full.reverse.date_count(),
            4u);
  EXPECT_EQ(names.reverse.text_count() + names.reverse.number_count() + names.reverse.date_count(),
            0u);
  std::map<std::string, std::string> kept_names;
  for (const auto& [copy, original] : names.reverse.containers)
    kept_names.emplace(std::string(copy), std::string(original));
  EXPECT_EQ(kept_names, (std::map<std::string, std::string>{{"Foglio 1", "Clienti"}}));
  expect_no_temporaries();
}

// Spellings of one value that differ only in case or white space: with the
// flag, each has a fake of its own and restores to itself; a Key without it
// (made before fakes followed spellings) replays the fakes as they were drawn,
// and what no longer has one fake per spelling is left ambiguous, never
// given another cell's spelling.
TEST_F(ReplayTest, SpellingsOfOneValueRestoreEachToItself) {
  const std::vector<std::string> spellings = {"Alfa Beta",  "ALFA BETA",  "alfa beta",
                                              " Alfa Beta", "Alfa\nBeta", "Alfa Beta\r"};
  for (const bool spelled : {true, false}) {
    SCOPED_TRACE(spelled ? "spelled" : "as drawn before");
    std::vector<Cell> cells;
    for (const std::string& text : spellings) cells.push_back(text_cell("s1", text));
    SheetFile& f = file({{"s1", "Clienti"}}, cells);
    ExportSettings settings;
    settings.spelled = spelled;
    const Exported exported = run_export({&f}, settings);
    Replayed replayed = replay(adapter_, f, exported.key, ".out");
    EXPECT_EQ(replayed.stats.unverified, 0);
    std::set<std::string> fakes;
    for (const std::optional<Raw>& fake : exported.fakes[0]) fakes.insert(display(*fake));
    if (spelled) {
      EXPECT_EQ(fakes.size(), spellings.size());
      expect_restores(replayed.reverse, f, exported.fakes[0]);
    } else {
      EXPECT_LT(fakes.size(), spellings.size());
      for (const std::optional<Raw>& fake : exported.fakes[0]) {
        const Restored r = replayed.reverse.lookup(*fake);
        EXPECT_TRUE(r.found);
        if (r.original != nullptr) {
          EXPECT_EQ(std::count(spellings.begin(), spellings.end(), display(*r.original)), 1);
        }
      }
    }
  }
}

// Spellings whose case patterns a fake cannot show apart ("Item_0001" has
// one run of letters, the originals two): with the flag, each later
// spelling takes a fake of its own and every one restores to itself; a Key
// without it replays the shared fakes, which stay ambiguous.
TEST_F(ReplayTest, SpellingsAFakeCannotShowApartGetFakesOfTheirOwn) {
  const std::vector<std::string> spellings = {"Alfa Beta", "Alfa beta", "alfa Beta", "Alfa Beta",
                                              "ALFA BETA"};
  for (const bool apart : {true, false}) {
    SCOPED_TRACE(apart ? "kept apart" : "Key made before");
    std::vector<Cell> cells;
    for (const std::string& text : spellings) cells.push_back(text_cell("s1", text));
    SheetFile& f = file({{"s1", "Clienti"}}, cells);
    ExportSettings settings;
    settings.spellings_apart = apart;
    const Exported exported = run_export({&f}, settings);
    Replayed replayed = replay(adapter_, f, exported.key, ".out");
    EXPECT_EQ(replayed.stats.unverified, 0);
    std::map<std::string, std::set<std::string>> originals_of;
    for (std::size_t i = 0; i < spellings.size(); ++i)
      originals_of[display(*exported.fakes[0][i])].insert(spellings[i]);
    const bool shared = std::any_of(originals_of.begin(), originals_of.end(),
                                    [](const auto& entry) { return entry.second.size() > 1; });
    if (apart) {
      EXPECT_FALSE(shared);
      expect_restores(replayed.reverse, f, exported.fakes[0]);
    } else {
      EXPECT_TRUE(shared) << "the case this flag is for";
      for (const auto& [fake, originals] : originals_of) {
        if (originals.size() > 1) {
          EXPECT_TRUE(replayed.reverse.text(fake).ambiguous()) << fake;
        }
      }
    }
  }
}

// Placeholder fakes that cells outside the zones hold already, whole and
// inside a longer text. A Key made before text fakes avoided the files'
// texts (no flag) replays the fakes its export drew, equal to those cells; a
// Key with the flag replays fakes clear of them, which the restore can turn
// back without touching the cells outside the zones. Both verify every pair.
TEST_F(ReplayTest, TextFakesAvoidTheTextsOutsideTheZonesAsTheKeySays) {
  const std::vector<std::string> zone = {"Alfa", "Beta", "Gamma"};
  std::vector<Cell> zone_cells;
  for (const std::string& text : zone) zone_cells.push_back(text_cell("s1", text));
  SheetFile& probe = file({{"s1", "Clienti"}}, zone_cells);
  const Exported drawn = run_export({&probe});
  std::vector<std::string> outside;
  for (const std::optional<Raw>& fake : drawn.fakes[0]) outside.push_back(display(*fake));
  // The first fake as a whole cell, the second inside a sentence; the third
  // stands nowhere.
  std::vector<Cell> cells = zone_cells;
  cells.push_back(text_cell("s2", outside[0]));
  cells.push_back(text_cell("s2", "vedi " + outside[1] + ", grazie"));

  for (const bool avoid : {false, true}) {
    SCOPED_TRACE(avoid ? "with the flag" : "Key made before");
    SheetFile& f = file({{"s1", "Clienti"}, {"s2", "Note"}}, cells);
    ExportSettings settings;
    settings.outside_text = avoid;
    const Exported exported = run_export({&f}, settings);
    std::vector<std::string> fakes;
    for (const std::optional<Raw>& fake : exported.fakes[0]) fakes.push_back(display(*fake));
    ASSERT_EQ(fakes.size(), zone.size());
    if (avoid) {
      // Placeholders are numbered in turn: the numbers the cells hold are
      // skipped, the one no cell holds is drawn.
      for (const std::string& fake : fakes) {
        EXPECT_NE(fake, outside[0]);
        EXPECT_NE(fake, outside[1]);
      }
      EXPECT_NE(std::find(fakes.begin(), fakes.end(), outside[2]), fakes.end());
      EXPECT_EQ(std::set<std::string>(fakes.begin(), fakes.end()).size(), fakes.size());
    } else {
      EXPECT_EQ(fakes, outside);
    }

    Replayed replayed = replay(adapter_, f, exported.key, ".out");
    EXPECT_EQ(replayed.stats, (ReplayStats{3, 0}));
    expect_restores(replayed.reverse, f, exported.fakes[0]);
    RestoreCounts counts;
    for (std::size_t i = zone.size(); i < cells.size(); ++i) {
      const std::string& text = std::get<std::string>(cells[i].raw);
      if (avoid) {
        EXPECT_FALSE(replayed.reverse.text(text).found);
        EXPECT_EQ(replayed.reverse.replace_inside(text, counts), text);
      }
    }
    EXPECT_EQ(counts.inside, 0);
    if (!avoid) {
      // What the Key made before did: both cells outside would change.
      EXPECT_TRUE(replayed.reverse.text(outside[0]).found);
      const std::string sentence = std::get<std::string>(cells.back().raw);
      EXPECT_NE(replayed.reverse.replace_inside(sentence, counts), sentence);
    }
  }
}

// A sheet named after a zone value gets that value's fake in the name's own
// casing; the restore maps the copy's name back to the original name exactly.
TEST_F(ReplayTest, AutomaticSheetNamesMapBackToTheOriginalSpelling) {
  SheetFile& f = file({{"s1", "Dati"}, {"s2", "FORMATO"}},
                      {text_cell("s1", "Formato"), text_cell("s1", "FORMATO")});
  const Exported exported = run_export({&f}, ExportSettings{});
  ASSERT_EQ(exported.renamed.size(), 1u);
  ASSERT_EQ(exported.renamed[0].size(), 1u);
  const std::string copy_name = exported.renamed[0][0].second;
  EXPECT_EQ(copy_name, display(*exported.fakes[0][1])) << "the upper-case cell's fake";
  Replayed replayed = replay(adapter_, f, exported.key, ".out");
  const auto found = replayed.reverse.containers.find(std::string_view(copy_name));
  ASSERT_NE(found, replayed.reverse.containers.end());
  EXPECT_EQ(std::string(found->second), "FORMATO");
}

// The fingerprint the export and its replay work out from the values the
// anonymiser observed is the one of every zone value read, repeats, blanks,
// values of two groups or of two targets and values without a form among them.
TEST(FingerprintObservedTest, IsTheFingerprintOfEveryValueRead) {
  const auto zone = [](std::string id) {
    return Target(id, "sheets", std::vector<LocatorPtr>{std::make_shared<SheetLocator>(id)});
  };
  const std::vector<Target> targets = {zone("t1"), zone("t2")};
  const auto at = [](std::string id, Raw raw, std::string group) {
    return LocatedValue(std::move(id), Where{"s1", 1, 1}, Value(std::move(raw)), std::move(group));
  };
  const std::vector<LocatedValue> read = {
      at("t1", std::string("Mario Rossi"), "A"),
      at("t1", std::string("Mario Rossi"), "A"),
      at("t1", std::string("MARIO  ROSSI "), "A"),
      at("t1", std::string("Mario Rossi"), "B"),
      at("t1", std::string("Only in B"), "B"),
      at("t2", std::string("Mario Rossi"), "A"),
      at("t1", std::string(), "A"),
      at("t1", std::string("   "), "A"),
      at("t1", Raw(std::monostate{}), "A"),
      at("t1", true, "A"),
      at("t1", std::int64_t{12}, "A"),
      at("t1", 12.0, "A"),
      at("t2", base::Date{2024, 3, 1}, "A"),
      at("t2", base::Date{2024, 3, 1}, "B"),
  };
  replace::KeyedSecret session;
  replace::Anonymizer anon(session, targets);
  ZoneFingerprint expected;
  for (const LocatedValue& v : read) {
    anon.observe(v);
    expected.add(v);
  }
  ZoneFingerprint observed;
  fingerprint_observed(anon, observed);
  EXPECT_EQ(observed.size(), expected.size());
  EXPECT_EQ(observed.digest(), expected.digest());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore
