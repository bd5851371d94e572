#include "morva/api/routes/export_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "tests/api/export_support.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api::testing {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

const std::vector<std::uint8_t> SECRET(32, 9);

std::string text_cell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

class ExportCheck : public ::testing::Test {
 protected:
  // "People": names in A under a header, B = LEFT(A), C = a number.
  // "Ada": a sheet named after a value of column A. `extra`: more cells of
  // row 2, after C2.
  sheets::SheetsFile& workbook(const std::string& extra = "",
                               const std::string& file = "book.xlsx") {
    const std::vector<std::string> names = {"Ada", "Bea", "Cy", "Dan", "Eve", "Fay", "Gus", "Ada"};
    std::string rows = "<row r=\"1\">" + text_cell("A1", "Name") + text_cell("B1", "Initial") +
                       text_cell("C1", "Amount") + "</row>";
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string r = std::to_string(i + 2);
      rows += "<row r=\"" + r + "\">" + text_cell("A" + r, names[i]) + "<c r=\"B" + r +
              "\" t=\"str\"><f>LEFT(A" + r + ",1)</f><v>" + names[i].substr(0, 1) +
              "</v></c><c r=\"C" + r + "\"><v>" + std::to_string(10 + i) + "</v></c>" +
              (i == 0 ? extra : "") + "</row>";
    }
    wt::Members members = wt::workbook({wt::worksheet(rows), sheet_xml({"x", 3, 2})});
    for (auto& [member, data] : members) {
      if (member == "xl/workbook.xml") {
        data = base::replace(data, "name=\"Sheet1\"", "name=\"People\"", -1);
        data = base::replace(data, "name=\"Sheet2\"", "name=\"Ada\"", -1);
      }
    }
    const auto path = dir_.path(file);
    wt::write_package(path, members);
    return keep(path);
  }

  sheets::SheetsFile& csv(const std::string& text) { return keep(dir_.write("people.csv", text)); }

  sheets::SheetsFile& keep(const std::filesystem::path& path) {
    files_.push_back(adapter_.open(path, std::nullopt, dir_.path()));
    return dynamic_cast<sheets::SheetsFile&>(*files_.back());
  }

  morva::testing::ScratchDir dir_;
  sheets::SheetsAdapter adapter_;
  std::vector<std::unique_ptr<core::formats::OpenFile>> files_;
};

TEST_F(ExportCheck, AWorkbookListsTheFormulasThatReadItsZones) {
  auto& sf = workbook();
  CheckCache cache;
  const Json answer = check_open_file(
      sf, Json::parse(R"([{"sheet": "s1", "col": 1, "zone": "names"}])"), Json::array(), {}, cache);
  EXPECT_EQ(answer["supported"], true);
  EXPECT_EQ(answer["formulas"], 8);
  ASSERT_EQ(answer["findings"].size(), 1u);
  const Json& finding = answer["findings"][0];
  EXPECT_EQ(finding["kind"], "text");
  EXPECT_EQ(finding["sheet"], "s1");
  EXPECT_EQ(finding["col"], 2);
  EXPECT_EQ(finding["row1"], 2);
  EXPECT_EQ(finding["row2"], 9);
  EXPECT_EQ(finding["cells"], 8);
  EXPECT_EQ(finding["zones"], Json::parse(R"(["names"])"));
  EXPECT_EQ(finding["functions"], Json::parse(R"(["LEFT"])"));
  EXPECT_EQ(finding["partners"], Json::array());
  ASSERT_TRUE(cache.formulas.has_value());
  // The index is kept: a later check with other zones reads no formula again,
  // even when the package can no longer be read.
  cache.formulas->formulas = 41;
  const Json again =
      check_open_file(sf, Json::array(), Json::parse(R"([{"sheet": "s1", "row1": 2, "col1": 3,
                                                      "row2": 9, "col2": 3}])"),
                      {}, cache);
  EXPECT_EQ(again["formulas"], 41);
  EXPECT_EQ(again["findings"], Json::array());
}

TEST_F(ExportCheck, ABadPlanIsRefusedBeforeAnythingIsRead) {
  auto& sf = workbook();
  CheckCache cache;
  EXPECT_MORVA_ERROR(check_open_file(sf, Json::array(), Json::array(), {}, cache),
                     ErrorCode::INVALID_PLAN, "no_targets");
  EXPECT_FALSE(cache.formulas.has_value());
  EXPECT_MORVA_ERROR(
      samples_of(sf, Json::parse(R"([{"sheet": "s1", "col": true}])"), Json(), SECRET),
      ErrorCode::INVALID_PLAN, "bad_column");
}

TEST_F(ExportCheck, MentionsAreCountedOnlyWhenTheOriginalsWereSearched) {
  // The test workbook's only residual (the formulas' cached values) is no
  // place that could mention a zone value: nothing is searched and the
  // mentions are unknown. A formula with a text constant could: the
  // originals are searched and every listed residual gets a number.
  struct Case {
    const char* name;
    sheets::SheetsFile* sf;
    bool searched;
  };
  const std::vector<Case> cases = {
      {"workbook", &workbook(), false},
      {"constant",
       &workbook(R"(<c r="D2" t="str"><f>IF(A2="Bea","x","y")</f><v>y</v></c>)", "constant.xlsx"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckCache cache;
    const Json answer = check_open_file(*c.sf, Json::parse(R"([{"sheet": "s1", "col": 1}])"),
                                        Json::array(), {}, cache);
    ASSERT_FALSE(answer["residuals"].empty());
    for (const Json& residual : answer["residuals"]) {
      SCOPED_TRACE(residual["code"].get<std::string>());
      EXPECT_EQ(residual["mentions"].is_number_integer(), c.searched);
      EXPECT_EQ(residual["mentions"].is_null(), !c.searched);
    }
    if (c.searched) {
      const auto literal =
          std::find_if(answer["residuals"].begin(), answer["residuals"].end(),
                       [](const Json& r) { return r["code"] == "literal_constant_formula"; });
      ASSERT_NE(literal, answer["residuals"].end());
      EXPECT_EQ((*literal)["mentions"], 1);
      EXPECT_EQ((*literal)["cells"], Json::parse(R"([{"sheet": "s1", "ref": "D2"}])"));
    }
  }
}

TEST_F(ExportCheck, DefinedNamesAreSearchedForTheZonesValues) {
  // No other finding asks for the originals here: the names alone must.
  struct Case {
    const char* name;
    const char* defined;
    bool listed;  // the names finding, with one mention
  };
  const std::vector<Case> cases = {
      {"constant", R"(<definedName name="Top">"Bea Ross"</definedName>)", true},
      {"quoted_in_formula",
       R"(<definedName name="Hit">COUNTIF(Sheet1!$A:$A,"Cy Long")</definedName>)"
       R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Sheet1!$A$1:$A$3</definedName>)",
       true},
      {"ranges_only", R"(<definedName name="Names">Sheet1!$A$2:$A$3</definedName>)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wt::Members members = wt::workbook(
        {wt::worksheet("<row r=\"1\">" + text_cell("A1", "Name") + "</row><row r=\"2\">" +
                       text_cell("A2", "Bea Ross") + "</row><row r=\"3\">" +
                       text_cell("A3", "Cy Long") + "</row>")});
    for (auto& [member, data] : members) {
      if (member == "xl/workbook.xml")
        data =
            base::replace(data, "</sheets>",
                          "</sheets><definedNames>" + std::string(c.defined) + "</definedNames>");
    }
    const auto path = dir_.path(std::string(c.name) + ".xlsx");
    wt::write_package(path, members);
    CheckCache cache;
    const Json answer = check_open_file(keep(path), Json::parse(R"([{"sheet": "s1", "col": 1}])"),
                                        Json::array(), {}, cache);
    for (const Json& residual : answer["residuals"]) EXPECT_TRUE(residual["mentions"].is_number());
    const auto names = std::find_if(answer["residuals"].begin(), answer["residuals"].end(),
                                    [](const Json& r) { return r["code"] == "names"; });
    if (!c.listed) {
      EXPECT_EQ(names, answer["residuals"].end()) << answer.dump();
      continue;
    }
    ASSERT_NE(names, answer["residuals"].end()) << answer.dump();
    EXPECT_EQ((*names)["mentions"], 1);
  }
}

// A chart without cached values counts no item: its title alone, which names
// a value of the zone, asks for the search and lists the chart as one place
// to clean (fixtures/make_residual_fixtures.py).
TEST_F(ExportCheck, AChartTitleIsSearchedForTheZonesValues) {
  auto& sf = keep(morva::testing::fixture("api", "residual_chart_title.xlsx"));
  CheckCache cache;
  const Json answer = check_open_file(
      sf, Json::array(),
      Json::parse(R"([{"sheet": "s1", "row1": 1, "col1": 1, "row2": 4, "col2": 2}])"), {}, cache);
  const auto chart = std::find_if(answer["residuals"].begin(), answer["residuals"].end(),
                                  [](const Json& r) { return r["code"] == "chart_cache"; });
  ASSERT_NE(chart, answer["residuals"].end()) << answer.dump();
  EXPECT_EQ((*chart)["count"], 1);
  EXPECT_EQ((*chart)["mentions"], 1);
  EXPECT_EQ((*chart)["cleanup"], "chart_cache");
  // A title is text the user can read: keeping it is a choice, no refusal.
  EXPECT_TRUE((*chart)["refusal"].is_null());
}

TEST_F(ExportCheck, DelimitedTextHasNoFormulaCheck) {
  auto& sf = csv("name,city\nAda,Rome\nBea,Oslo\n");
  CheckCache cache;
  const Json answer =
      check_open_file(sf, Json::parse(R"([{"sheet": "s1", "col": 1}])"), Json::array(), {}, cache);
  EXPECT_EQ(answer.dump(),
            Json::parse(R"({"supported": false, "formulas": 0, "findings": [], "residuals": [],
                            "outside": []})")
                .dump());
  EXPECT_FALSE(cache.formulas.has_value());
}

TEST_F(ExportCheck, SamplesGiveAtMostSixDistinctPairsPerZoneTag) {
  auto& sf = workbook();
  const Json answer = samples_of(sf, Json::parse(R"([{"sheet": "s1", "col": 1, "zone": "k"},
                                                 {"sheet": "s1", "col": 3, "zone": "k"}])"),
                                 Json::parse(R"([{"sheet": "s2", "row1": 1, "col1": 1, "row2": 1,
                                                  "col2": 1, "zone": "m"}])"),
                                 SECRET);
  const Json& pairs = answer["zones"]["k"];
  ASSERT_EQ(pairs.size(), SAMPLES_PER_ZONE);
  // The column's pairs come first; "from" never repeats.
  EXPECT_EQ(pairs[0]["from"], "Ada");
  EXPECT_NE(pairs[0]["to"], "Ada");
  std::set<std::string> from;
  for (const Json& pair : pairs) from.insert(pair["from"].get<std::string>());
  EXPECT_EQ(from.size(), SAMPLES_PER_ZONE);
  EXPECT_TRUE(answer["zones"].contains("m"));
  // The sheet named after a zone value would be renamed, with the fake of
  // that value; the same secret gives the same answer.
  ASSERT_TRUE(answer["sheets"].contains("s2"));
  EXPECT_EQ(answer["sheets"]["s2"], pairs[0]["to"]);
  EXPECT_EQ(samples_of(sf, Json::parse(R"([{"sheet": "s1", "col": 1, "zone": "k"},
                                           {"sheet": "s1", "col": 3, "zone": "k"}])"),
                       Json::parse(R"([{"sheet": "s2", "row1": 1, "col1": 1, "row2": 1,
                                        "col2": 1, "zone": "m"}])"),
                       SECRET),
            answer);
}

TEST_F(ExportCheck, SamplesOfDelimitedTextRenameNoSheet) {
  auto& sf = csv("name,city\nAda,Rome\nAda,Oslo\n,\n");
  const Json answer = samples_of(sf, Json::parse(R"([{"sheet": "s1", "col": 1}])"), Json(), SECRET);
  ASSERT_EQ(answer["zones"][""].size(), 1u);
  EXPECT_EQ(answer["zones"][""][0]["from"], "Ada");
  EXPECT_EQ(answer["sheets"], Json::object());
}

// The client list and its payments (fixtures/make_mentions_fixture.py): the
// payments' descriptions quote the clients' surnames.
TEST_F(ExportCheck, CellsOutsideTheZonesThatQuoteAZoneValueAreListedWithTheirFirstCells) {
  auto& sf = keep(morva::testing::fixture("api", "mentions.xlsx"));
  CheckCache cache;
  const Json surnames = Json::parse(R"([{"sheet": "s1", "col": 3, "zone": "cognomi"}])");
  const Json answer = check_open_file(sf, surnames, Json::array(), {}, cache);
  ASSERT_EQ(answer["outside"].size(), 1u) << answer["outside"].dump();
  const Json& column = answer["outside"][0];
  EXPECT_EQ(column["sheet"], "s2");
  EXPECT_EQ(column["col"], 3);
  // "Stipendio  colombo" and "ESPOSITO" count: spaces and case are folded.
  EXPECT_EQ(column["count"], 7);
  EXPECT_EQ(column["cells"],
            Json::parse(R"([{"sheet": "s2", "ref": "C2"}, {"sheet": "s2", "ref": "C3"},
                                             {"sheet": "s2", "ref": "C5"}, {"sheet": "s2", "ref": "C8"},
                                             {"sheet": "s2", "ref": "C10"}])"));

  // Zoned too, the descriptions leave nothing outside; a zone of numbers has
  // no text to look for.
  const Json both = Json::parse(R"([{"sheet": "s1", "col": 3}, {"sheet": "s2", "col": 3}])");
  EXPECT_EQ(check_open_file(sf, both, Json::array(), {}, cache)["outside"], Json::array());
  const Json ids = Json::parse(R"([{"sheet": "s1", "col": 1}])");
  EXPECT_EQ(check_open_file(sf, ids, Json::array(), {}, cache)["outside"], Json::array());
}

TEST_F(ExportCheck, ShortZoneValuesAndPartsOfWordsAreNoMention) {
  // "Al" is shorter than the leak matcher looks for; "Rossini" only holds
  // "Rossi" inside a word.
  auto& sf = csv("nome;note\nAl;visto Al\nRossi;pagato Rossini\nRossi;ok\n");
  CheckCache cache;
  const Json answer =
      check_open_file(sf, Json::parse(R"([{"sheet": "s1", "col": 1}])"), Json::array(), {}, cache);
  EXPECT_EQ(answer["supported"], false);
  EXPECT_EQ(answer["outside"], Json::array());
  auto& quoted = csv("nome;note\nAl;visto Al\nRossi;pagato Rossi\nRossi;ok\n");
  const Json listed = check_open_file(quoted, Json::parse(R"([{"sheet": "s1", "col": 1}])"),
                                      Json::array(), {}, cache)["outside"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["count"], 1);
  EXPECT_EQ(listed[0]["cells"], Json::parse(R"([{"sheet": "s1", "ref": "B3"}])"));
}

// Members no relationship reaches are copied untouched, so one that holds a
// zone original can only be refused: the check lists it with the refusal and
// place the validation gives, and an export is refused up front with the
// same, whatever cleanups it asks for. A member named like no part (an
// archiver's fork) is refused without a place.
TEST_F(ExportCheck, UnreachedMembersHoldingAnOriginalAreForeseenRefusals) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> extra;  // unreached members
    std::optional<std::int64_t> count;                       // nullopt: no entry
    const char* part;
  };
  const std::vector<Case> cases = {
      {"part_name",
       {{"xl/notes.xml", "<n>call Rosalinda Ferretti</n>"},
        {"__MACOSX/xl/._notes.xml", "\x05\x16\x07 Gianmarco Pellegrini"}},
       2,
       "xl/notes.xml"},
      {"fork_only", {{"__MACOSX/xl/._notes.xml", "\x05\x16\x07 Gianmarco Pellegrini"}}, 1, nullptr},
      {"nothing_held", {{"xl/notes.xml", "<n>nobody here</n>"}}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wt::Members members = wt::workbook(
        {wt::worksheet("<row r=\"1\">" + text_cell("A1", "Name") + "</row><row r=\"2\">" +
                       text_cell("A2", "Rosalinda Ferretti") + "</row><row r=\"3\">" +
                       text_cell("A3", "Gianmarco Pellegrini") + "</row>")});
    for (const auto& member : c.extra) members.push_back(member);
    const auto path = dir_.path(std::string(c.name) + ".xlsx");
    wt::write_package(path, members);
    sheets::SheetsFile& sf = keep(path);
    const Json columns = Json::parse(R"([{"sheet": "s1", "col": 1}])");
    CheckCache cache;
    const Json answer = check_open_file(sf, columns, Json::array(), {}, cache);
    const auto entry = std::find_if(answer["residuals"].begin(), answer["residuals"].end(),
                                    [](const Json& r) { return r["code"] == "unreached_member"; });
    const std::vector<core::Target> targets = plan_targets(sf, columns, Json::array());
    if (!c.count) {
      EXPECT_EQ(entry, answer["residuals"].end()) << answer.dump();
      EXPECT_NO_THROW(refuse_foreseen_leaks(sf, targets, std::nullopt));
      continue;
    }
    ASSERT_NE(entry, answer["residuals"].end()) << answer.dump();
    EXPECT_EQ((*entry)["count"], *c.count);
    EXPECT_GE((*entry)["mentions"].get<std::int64_t>(), *c.count);
    EXPECT_EQ((*entry)["cleanable"], false);
    EXPECT_TRUE((*entry)["cleanup"].is_null());
    EXPECT_EQ((*entry)["refusal"], "leak_unreached_member");
    EXPECT_EQ((*entry)["part"], c.part == nullptr ? Json(nullptr) : Json(c.part));
    for (const std::optional<std::vector<std::string>>& cleanups :
         {std::optional<std::vector<std::string>>(),
          std::optional<std::vector<std::string>>(std::vector<std::string>{"hyperlinks"})}) {
      EXPECT_MORVA_ERROR(refuse_foreseen_leaks(sf, targets, cleanups), ErrorCode::VALIDATION_FAILED,
                         "leak_unreached_member", c.part);
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api::testing
