/*
 * Pins how a zone-selection profile is read, written and printed. The helpers build JSON
 * documents, parse_profile turns them into a Profile or throws INVALID_PLAN, and the tests compare
 * both the reason and the full params of the error. profile_to_dict goes the other way, and its
 * output is parsed again to show that nothing of the zones is lost. The remaining tests cover the
 * renaming of option keys by target_options and the printed forms, which must not carry text the
 * user typed.
 */
#include "morva/core/profile.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;
using ::morva::testing::thrown_error;

using Json = nlohmann::ordered_json;

// Malformed text makes Json::parse throw its own exception, so a typo in a test's JSON shows up as
// a parse error and not as a refusal of the profile.
Json doc(const char* text) {
  return Json::parse(text);
}

// A bare document around one zone object given as JSON text.
Json one_zone(const std::string& zone) {
  // The text is pasted between the brackets as it stands, so a caller can pass several zones
  // separated by commas: "3, {...}" gives a list whose first entry is a number.
  return Json::parse(R"({"zones": [)" + zone + "]}");
}

// One document that must be refused, with the params its error must carry. The reason has to be
// the first entry of expected, because the loop over the cases reads it through front().
struct Refusal {
  const char* what;
  Json document;
  Params expected;
};

Params reason(const char* r) {
  return {{"reason", r}};
}
// For refusals that name a zone: target holds the zone's id, either the written one or the
// positional one such as "z1".
Params reason(const char* r, const char* target) {
  return {{"reason", r}, {"target", target}};
}

// The smallest valid content of a zone, without its braces, so that a test can put other keys in
// front: {"header_row": -1, followed by this and "}" is a zone with exactly one fault.
const char* kSheetAll = R"("selector": {"kind": "sheet_all"}, "sheet": "Data")";

// Only selector and sheet are given, so everything else shows its default. The id comes from the
// position, counted from 1, and header_row stays without a value, which is different from row 0.
TEST(ParseProfileTest, BareDocumentDefaults) {
  const Profile p = parse_profile(one_zone(std::string("{") + kSheetAll + "}"));
  EXPECT_EQ(p.id, "");
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.created_at, "");
  EXPECT_EQ(p.updated_at, "");
  ASSERT_EQ(p.zones.size(), 1u);
  const ZoneSpec& z = p.zones[0];
  EXPECT_EQ(z.id, "z1");
  EXPECT_EQ(z.family, "sheets");
  EXPECT_EQ(z.strategy, "auto");
  EXPECT_EQ(z.sheet, "Data");
  EXPECT_FALSE(z.header_row.has_value());
  EXPECT_EQ(z.options, Json::object());
  EXPECT_EQ(z.selector, Selector{"sheet_all"});
}

// Apart from the last three cases, each document has a fault at one point, so the reason shows
// which check refused it. The last three hold two faults at once and pin which is reported: a
// zone's fault before the document's id, the selector before the family, the sheet before the
// header row. Changing the order of the checks in parse_profile breaks these.
TEST(ParseProfileTest, RefusalsInOrder) {
  const std::string sa = kSheetAll;
  // Some cases sit right on a limit. The id of 17 letters is one longer than the 16 characters
  // AcceptedShapes lets through. In "positional id taken" the first zone is called "z2", which the
  // unnamed second zone would get from its position, so the pair is refused instead of renumbered.
  // Blank means more than ASCII spaces: a no-break space and the control character U+001F count as
  // well. Null is not the same as absent for family, strategy, options or a zone's id: leaving the
  // key out gives the default, null is refused.
  const Refusal cases[] = {
      {"array", doc("[]"), reason("profile_not_object")},
      {"text", doc(R"("x")"), reason("profile_not_object")},
      {"null", doc("null"), reason("profile_not_object")},
      {"version 2", doc(R"({"schema_version": 2, "zones": []})"), reason("profile_version")},
      {"version text", doc(R"({"schema_version": "1", "zones": []})"), reason("profile_version")},
      {"version true", doc(R"({"schema_version": true, "zones": []})"), reason("profile_version")},
      {"version null", doc(R"({"schema_version": null, "zones": []})"), reason("profile_version")},
      {"zones absent", doc(R"({})"), reason("no_zones")},
      {"zones empty", doc(R"({"zones": []})"), reason("no_zones")},
      {"zones object", doc(R"({"zones": {}})"), reason("no_zones")},
      {"zones null", doc(R"({"zones": null})"), reason("no_zones")},
      {"zone not object", one_zone("3, {" + sa + "}"), reason("zone_not_object")},
      {"later zone not object", one_zone("{" + sa + "}, [], {" + sa + "}"),
       reason("zone_not_object")},
      {"id Z1", one_zone(R"({"id": "Z1", )" + sa + "}"), reason("bad_zone_id")},
      {"id 1z", one_zone(R"({"id": "1z", )" + sa + "}"), reason("bad_zone_id")},
      {"id empty", one_zone(R"({"id": "", )" + sa + "}"), reason("bad_zone_id")},
      {"id 17", one_zone(R"({"id": "abcdefghijklmnopq", )" + sa + "}"), reason("bad_zone_id")},
      {"id hyphen", one_zone(R"({"id": "a-b", )" + sa + "}"), reason("bad_zone_id")},
      {"id newline", one_zone(R"({"id": "ab\n", )" + sa + "}"), reason("bad_zone_id")},
      {"id number", one_zone(R"({"id": 1, )" + sa + "}"), reason("bad_zone_id")},
      {"id null", one_zone(R"({"id": null, )" + sa + "}"), reason("bad_zone_id")},
      {"positional id taken", one_zone(R"({"id": "z2", )" + sa + "}, {" + sa + "}"),
       reason("bad_zone_id")},
      {"selector absent", one_zone(R"({"sheet": "S"})"), reason("bad_selector", "z1")},
      {"selector null", one_zone(R"({"selector": null, "sheet": "S"})"),
       reason("bad_selector", "z1")},
      {"kind unknown", one_zone(R"({"id": "k", "selector": {"kind": "cells"}, "sheet": "S"})"),
       reason("bad_selector_kind", "k")},
      {"kind absent", one_zone(R"({"selector": {}, "sheet": "S"})"),
       reason("bad_selector_kind", "z1")},
      {"headers absent", one_zone(R"({"selector": {"kind": "columns_by_header"}, "sheet": "S"})"),
       reason("bad_headers", "z1")},
      {"headers null",
       one_zone(R"({"selector": {"kind": "columns_by_header", "headers": null}, "sheet": "S"})"),
       reason("bad_headers", "z1")},
      {"headers empty",
       one_zone(R"({"selector": {"kind": "columns_by_header", "headers": []}, "sheet": "S"})"),
       reason("bad_headers", "z1")},
      {"headers blank",
       one_zone(
           R"({"selector": {"kind": "columns_by_header", "headers": ["a", " \u00a0"]}, "sheet": "S"})"),
       reason("bad_headers", "z1")},
      {"headers number",
       one_zone(R"({"selector": {"kind": "columns_by_header", "headers": [1]}, "sheet": "S"})"),
       reason("bad_headers", "z1")},
      {"table blank", one_zone(R"({"selector": {"kind": "table", "table": " \u001f"}})"),
       reason("bad_table", "z1")},
      {"table absent", one_zone(R"({"selector": {"kind": "table"}})"), reason("bad_table", "z1")},
      {"columns with empty text",
       one_zone(R"({"selector": {"kind": "table", "table": "T", "columns": [""]}})"),
       reason("bad_columns", "z1")},
      {"columns object",
       one_zone(R"({"selector": {"kind": "table", "table": "T", "columns": {}}})"),
       reason("bad_columns", "z1")},
      {"family null", one_zone(R"({"family": null, )" + sa + "}"), reason("bad_family", "z1")},
      {"family xlsx", one_zone(R"({"family": "xlsx", )" + sa + "}"), reason("bad_family", "z1")},
      {"range without sheet", one_zone(R"({"selector": {"kind": "range", "ref": "A1"}})"),
       reason("bad_sheet", "z1")},
      {"blank sheet", one_zone(R"({"selector": {"kind": "range", "ref": "A1"}, "sheet": "\t"})"),
       reason("bad_sheet", "z1")},
      {"number sheet", one_zone(R"({"selector": {"kind": "range", "ref": "A1"}, "sheet": 3})"),
       reason("bad_sheet", "z1")},
      {"table sheet number",
       one_zone(R"({"selector": {"kind": "table", "table": "T"}, "sheet": 3})"),
       reason("bad_sheet", "z1")},
      {"header row -1", one_zone(R"({"header_row": -1, )" + sa + "}"),
       reason("bad_header_row", "z1")},
      {"header row 2.5", one_zone(R"({"header_row": 2.5, )" + sa + "}"),
       reason("bad_header_row", "z1")},
      {"header row 5.0", one_zone(R"({"header_row": 5.0, )" + sa + "}"),
       reason("bad_header_row", "z1")},
      {"header row true", one_zone(R"({"header_row": true, )" + sa + "}"),
       reason("bad_header_row", "z1")},
      {"header row text", one_zone(R"({"header_row": "3", )" + sa + "}"),
       reason("bad_header_row", "z1")},
      {"strategy null", one_zone(R"({"strategy": null, )" + sa + "}"),
       reason("bad_strategy", "z1")},
      {"strategy number", one_zone(R"({"strategy": 1, )" + sa + "}"), reason("bad_strategy", "z1")},
      {"options null", one_zone(R"({"options": null, )" + sa + "}"), reason("bad_options", "z1")},
      {"options array", one_zone(R"({"options": [], )" + sa + "}"), reason("bad_options", "z1")},
      {"zone name number", one_zone(R"({"name": 1, )" + sa + "}"), reason("bad_name", "z1")},
      {"doc id", doc(R"({"id": 1, "zones": [{"selector": {"kind": "sheet_all"}, "sheet": "S"}]})"),
       reason("bad_id")},
      {"doc name",
       doc(R"({"name": [], "zones": [{"selector": {"kind": "sheet_all"}, "sheet": "S"}]})"),
       reason("bad_name")},
      {"created_at",
       doc(R"({"created_at": 5, "zones": [{"selector": {"kind": "sheet_all"}, "sheet": "S"}]})"),
       reason("bad_date")},
      {"updated_at",
       doc(R"({"updated_at": {}, "zones": [{"selector": {"kind": "sheet_all"}, "sheet": "S"}]})"),
       reason("bad_date")},
      {"zone reported before document id", doc(R"({"id": 1, "zones": [{"strategy": null,
       "selector": {"kind": "sheet_all"}, "sheet": "S"}]})"),
       reason("bad_strategy", "z1")},
      {"selector before family", one_zone(R"({"family": null, "selector": 1})"),
       reason("bad_selector", "z1")},
      {"sheet before header row",
       one_zone(R"({"header_row": -1, "selector": {"kind": "sheet_all"}})"),
       reason("bad_sheet", "z1")},
  };
  // Every document is parsed twice, once for the code and reason and once to get hold of the error
  // and its params.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first param's value is unwrapped to a string here; std::get would throw if a case listed
    // something other than text first.
    EXPECT_MORVA_ERROR(parse_profile(c.document), ErrorCode::INVALID_PLAN,
                       std::get<std::string>(c.expected.front().second.get()), NO_PART);
    // Comparing the whole list also catches a target that is missing, wrong or given where none
    // belongs. If nothing were thrown, value() on the empty optional would throw and fail the
    // test.
    EXPECT_EQ(thrown_error([&] { parse_profile(c.document); }).value().params(), c.expected);
  }
}

// A reference is held in one normal form: outer white space and the dollar signs go, letters
// become capitals. So " $a$1:$c$10 " is held as "A1:C10". White space inside, as in "A 1", is not
// repaired but refused.
TEST(ParseProfileTest, RangeReferences) {
  struct Case {
    const char* ref;
    const char* held;  // nullptr: refused with bad_range
  };
  // The limits are one to three letters and up to seven digits: "ZZZ9999999" passes, "AAAA1" and
  // the eight digits of "A12345678" do not. Only the shape counts, not whether a sheet has such a
  // cell, which is why "A0" is accepted. A range needs a full cell on both sides of a single
  // colon, so "A1:B" and "A1:B2:C3" fail.
  const Case cases[] = {
      {" $a$1:$c$10 ", "A1:C10"},
      {"$a$1:b20", "A1:B20"},
      {"B7", "B7"},
      {"ZZZ9999999", "ZZZ9999999"},
      {"A0", "A0"},
      {"\u3000a1\n", "A1"},
      {"A1:B", nullptr},
      {"AAAA1", nullptr},
      {"A12345678", nullptr},
      {"A1:B2:C3", nullptr},
      {"A 1", nullptr},
      {"R1C1x", nullptr},
      {"$$A1", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    Json d = one_zone(R"({"selector": {"kind": "range"}, "sheet": "S"})");
    // The reference is set as a JSON value and not pasted into the text, so the line break and the
    // ideographic space in the cases need no escaping. The selector starts without a ref, and
    // operator[] adds the key.
    d["zones"][0]["selector"]["ref"] = c.ref;
    if (c.held == nullptr) {
      EXPECT_MORVA_ERROR(parse_profile(d), ErrorCode::INVALID_PLAN, "bad_range", NO_PART);
      EXPECT_EQ(thrown_error([&] { parse_profile(d); }).value().params(),
                reason("bad_range", "z1"));
    } else {
      EXPECT_EQ(parse_profile(d).zones.at(0).selector.ref, c.held);
    }
  }
  // A ref that is not text gets the same reason as one with a bad shape.
  const Json number_ref = one_zone(R"({"selector": {"kind": "range", "ref": 5}, "sheet": "S"})");
  EXPECT_MORVA_ERROR(parse_profile(number_ref), ErrorCode::INVALID_PLAN, "bad_range", NO_PART);
  EXPECT_EQ(thrown_error([&] { parse_profile(number_ref); }).value().params(),
            reason("bad_range", "z1"));
}

// Collects what is tolerated. The version may be written 1.0, a null document name reads as empty,
// created_at may be any text, and the unknown key "extra" is ignored. The first zone's selector
// carries a ref of 7, which a table selector does not use, so its wrong type does no harm; an
// empty list of columns is fine too, though an empty list of headers is refused.
TEST(ParseProfileTest, AcceptedShapes) {
  const Profile p = parse_profile(doc(R"({
    "schema_version": 1.0, "id": "p1", "name": null, "created_at": "yesterday", "extra": [1],
    "zones": [
      {"id": "a", "selector": {"kind": "table", "table": "Sales", "columns": [], "ref": 7}},
      {"id": "abcdefghij_12345", "name": "Pay", "family": "docs", "sheet": "  Sheet 1 ",
       "header_row": 0, "strategy": "", "options": {"locale": "it", "x": [1, {"y": null}]},
       "selector": {"kind": "columns_by_header", "headers": ["Name", " Surname "]}},
      {"header_row": 5, "sheet": "S", "selector": {"kind": "table", "table": "T",
       "columns": ["Col A"]}}
    ]})"));
  EXPECT_EQ(p.id, "p1");
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.created_at, "yesterday");
  ASSERT_EQ(p.zones.size(), 3u);
  // The whole selector is compared, so the unused ref must leave no trace in it.
  EXPECT_EQ(p.zones[0].selector, (Selector{"table", {}, "Sales", {}, ""}));
  EXPECT_EQ(p.zones[0].sheet, "");
  EXPECT_EQ(p.zones[1].id, "abcdefghij_12345");
  EXPECT_EQ(p.zones[1].family, "docs");
  EXPECT_EQ(p.zones[1].sheet, "  Sheet 1 ");  // kept exactly as written
  // Row 0 is a value of its own: an optional without a value would not compare equal to 0.
  EXPECT_EQ(p.zones[1].header_row, 0);
  // An empty strategy is kept and not turned into "auto"; the default is only for a missing key.
  EXPECT_EQ(p.zones[1].strategy, "");
  EXPECT_EQ(p.zones[1].selector.headers, (std::vector<std::string>{"Name", " Surname "}));
  EXPECT_EQ(p.zones[1].options, Json::parse(R"({"locale": "it", "x": [1, {"y": null}]})"));
  // The number is the zone's place in the list, not a count of unnamed zones: this is the first
  // zone without an id, yet it becomes "z3" because it stands third.
  EXPECT_EQ(p.zones[2].id, "z3");
  EXPECT_EQ(p.zones[2].header_row, 5);
  EXPECT_EQ(p.zones[2].selector.columns, std::vector<std::string>{"Col A"});
}

// Options nested 100,000 levels deep must end in an ordinary refusal. Code that walks such a tree
// by recursion uses a stack frame or more per level and could bring down the whole test run.
TEST(ParseProfileTest, DeeplyNestedOptionsAreRefused) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "[";
  for (int i = 0; i < 100000; ++i) nested += "]";
  Json d = one_zone(std::string("{") + kSheetAll + "}");
  // The parsed tree is a temporary and is moved into place. Copying a JSON value recurses once per
  // level, so the test avoids making a copy of it here.
  d["zones"][0]["options"] = Json::parse(R"({"a": )" + nested + "}");
  EXPECT_MORVA_ERROR(parse_profile(d), ErrorCode::INVALID_PLAN, "bad_options", NO_PART);
  EXPECT_EQ(thrown_error([&] { parse_profile(d); }).value().params(), reason("bad_options", "z1"));
}

// Compares the dumped text, because the order of the keys is part of what is promised. Name,
// strategy and options are written even when empty or default. The sheet is left out when empty,
// the family when it is "sheets", and the header row when it has no value. The selector writes
// just the fields that belong to its kind.
TEST(ProfileToDictTest, KeyOrderAndOmissions) {
  Profile p;
  p.id = "p1";
  p.name = "Payroll";
  p.zones.push_back(ZoneSpec{.id = "z1", .selector = {.kind = "sheet_all"}, .sheet = "Data"});
  // Chosen to separate absent from falsy: header row 0 must still be written, and "docs" must
  // appear because it differs from the default family.
  p.zones.push_back(ZoneSpec{.id = "z2",
                             .selector = {.kind = "table", .table = "T"},
                             .family = "docs",
                             .header_row = 0,
                             .strategy = "placeholder",
                             .options = {{"locale", "it"}}});
  p.zones.push_back(ZoneSpec{.id = "z3",
                             .selector = {.kind = "range", .ref = "A1:B2"},
                             .name = "N",
                             .sheet = "S",
                             .header_row = 3});
  p.zones.push_back(ZoneSpec{.id = "z4",
                             .selector = {.kind = "columns_by_header", .headers = {"H1", "H2"}},
                             .sheet = "S"});
  // The profile has no created_at yet, so the given stamp fills both date fields.
  const Json d = profile_to_dict(p, "2024-05-06T07:08:09Z");
  EXPECT_EQ(
      d.dump(),
      R"({"schema_version":1,"id":"p1","name":"Payroll","created_at":"2024-05-06T07:08:09Z",)"
      R"("updated_at":"2024-05-06T07:08:09Z","zones":[)"
      R"({"id":"z1","name":"","sheet":"Data","selector":{"kind":"sheet_all"},"strategy":"auto","options":{}},)"
      R"({"id":"z2","name":"","family":"docs","header_row":0,"selector":{"kind":"table","table":"T"},)"
      R"("strategy":"placeholder","options":{"locale":"it"}},)"
      R"({"id":"z3","name":"N","sheet":"S","header_row":3,"selector":{"kind":"range","ref":"A1:B2"},)"
      R"("strategy":"auto","options":{}},)"
      R"({"id":"z4","name":"","sheet":"S","selector":{"kind":"columns_by_header","headers":["H1","H2"]},)"
      R"("strategy":"auto","options":{}}]})");
  // Round trip: the written document reads back to the same zones.
  EXPECT_EQ(parse_profile(d).zones, p.zones);

  // Once a creation date is there it survives later writes. Only updated_at takes the new stamp,
  // here one second later than the first, and reading the document back returns the old creation
  // date.
  p.created_at = "2020-01-01T00:00:00Z";
  const Json again = profile_to_dict(p, "2024-05-06T07:08:10Z");
  EXPECT_EQ(again["created_at"], "2020-01-01T00:00:00Z");
  EXPECT_EQ(again["updated_at"], "2024-05-06T07:08:10Z");
  EXPECT_EQ(parse_profile(again).created_at, "2020-01-01T00:00:00Z");
}

// Without a stamp argument the time comes from the clock. Both fields must hold the same text,
// which two separate readings could break when a second ends between them.
TEST(ProfileToDictTest, ClockStampIsUtcAndShared) {
  Profile p;
  p.zones.push_back(ZoneSpec{.id = "z1", .selector = {.kind = "sheet_all"}, .sheet = "S"});
  const Json d = profile_to_dict(p);
  const std::string stamp = d["updated_at"];
  EXPECT_EQ(d["created_at"], stamp);
  // regex_match has to cover the whole text, so fractions of a second or an offset such as +00:00
  // in place of the Z would fail.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;
}

// Options come out under the key names the targets use, and a few locale spellings are shortened.
// Keys that have no other name, such as "mystery", pass through with their values untouched.
TEST(TargetOptionsTest, RenamesAndLocaleAliases) {
  struct Case {
    const char* given;
    const char* expected;
  };
  // The locale rows show the rules at work. "it_IT" under fake_data_locale becomes "it", but
  // "it_it" matches no alias and stays as it is. "auto" drops the key altogether. Where both keys
  // are given, locale wins in either order: "de_DE" beside "fr" leaves "fr". A locale that is not
  // text, such as 5, is passed on unchanged.
  const Case cases[] = {
      {R"({"fake_data_locale": "it_IT"})", R"({"locale":"it"})"},
      {R"({"fake_data_locale": "auto"})", R"({})"},
      {R"({"locale": "it"})", R"({"locale":"it"})"},
      {R"({"fake_data_locale": "it_it"})", R"({"locale":"it_it"})"},
      {R"({"locale": "en", "fake_data_locale": "auto"})", R"({"locale":"en"})"},
      {R"({"fake_data_locale": "de_DE", "locale": "fr"})", R"({"locale":"fr"})"},
      {R"({"locale": 5})", R"({"locale":5})"},
      {R"({"mystery": [1], "normalize_text": false, "noise_percent": 5, "numeric_strategy": "noise",
          "date_strategy": "shift", "text_strategy": "pattern", "fake_data_locale": "en_US"})",
       R"({"mystery":[1],"normalize":false,"noise_pct":5,"numbers":"noise","dates":"shift",)"
       R"("text":"pattern","locale":"en"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // The dumped text is compared so that the order of the keys counts too: a renamed key stays in
    // the place of the one it replaces.
    EXPECT_EQ(target_options(Json::parse(c.given)).dump(), c.expected);
  }
  // An array in place of an object gives empty options and no error.
  EXPECT_EQ(target_options(Json::array()), Json::object());
}

// Printed forms may end up in logs, so the marker words are planted in each place where the user's
// own text can stand: the profile's and a zone's name, the sheet, the options, a header, a table
// and a column. Neither word may show up in the output. A new field that holds user text should
// get a marker here as well.
TEST(ProfileRecordsTest, PrintedFormsHideUserText) {
  const Profile p = parse_profile(doc(R"({"id": "p1", "name": "Secret payroll", "zones": [
    {"name": "Salaries of Anna", "sheet": "Anna's sheet", "header_row": 2,
     "options": {"locale": "Anna"},
     "selector": {"kind": "columns_by_header", "headers": ["Anna Verdi"]}},
    {"selector": {"kind": "table", "table": "Anna table", "columns": ["Anna col"]}},
    {"sheet": "Anna", "selector": {"kind": "range", "ref": "$b$2"}}]})"));
  const std::string printed = to_string(p);
  EXPECT_EQ(printed.find("Anna"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Secret"), std::string::npos) << printed;
  // What may be shown is the structure: id, kind, the reference in its normal form ("$b$2" prints
  // as B2), family, header row and strategy. The zone's sheet "Anna" is left out without a hint.
  EXPECT_EQ(to_string(p.zones[2]),
            "ZoneSpec(id=z3, selector=Selector(kind=range, ref=B2), family=sheets, "
            "header_row=None, strategy=auto)");
  // The headers that were not found are given as a number only, never by their text.
  EXPECT_EQ(to_string(Unmatched{"z1", "header_not_found", 2}),
            "Unmatched(zone_id=z1, reason=header_not_found, missing=2)");
  // The stream operator must give the same text as to_string, or user text could slip out by that
  // way.
  std::ostringstream os;
  os << p.zones[0];
  EXPECT_EQ(os.str(), to_string(p.zones[0]));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core
