/*
 * Runs validate_csv on a three-record input and hand-written copies of it, and compares the
 * failure codes it returns. The fixture writes the input into a scratch directory; its validate
 * helper stores each copy under a new number and passes both paths with one dialect, a zoned sheet
 * by default and two original names. Further tests take the zone away, leave a file out, or let
 * write_csv make the copy instead of a literal.
 */
#include "morva/core/formats/sheets/validate/validate_csv.hpp"

#include <gtest/gtest.h>

#include "morva/core/formats/sheets/csv/writer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

csv::CsvDialect dialect() {
  csv::CsvDialect d;
  d.encoding = "utf-8";
  d.delimiter = ',';
  d.line_terminator = "\r\n";
  return d;
}

// Column 2 below the header is a zone.
csv::CsvSheet zoned() {
  csv::CsvSheet sheet;
  sheet.sheet_id = "s1";
  sheet.zones =
      csv::CsvZones{[](std::int64_t row, std::int64_t col) -> std::optional<std::string_view> {
                      // Rows and columns count from 1, so "Bob Jones" stands at row 2, column 2,
                      // and the header "name" at row 1 stays outside the zone.
                      if (row >= 2 && col == 2) return "z1";
                      return std::nullopt;
                    },
                    false};
  sheet.header_row = 1;
  return sheet;
}

constexpr const char* kInput = "id,name,city\r\n1,Bob Jones,Rome\r\n2,\"Ann Lee\",Oslo\r\n";

class ValidateCsvTest : public ::testing::Test {
 protected:
  ValidationResult validate(const std::string& copy, const csv::CsvSheet& sheet = zoned()) {
    const auto out = dir_.write("out" + std::to_string(++n_) + ".csv", copy);
    return validate_csv(in_, out, dialect(), sheet, originals_);
  }

  morva::testing::ScratchDir dir_;
  int n_ = 0;
  // Needs dir_ declared above it: members are initialised in declaration order, and this one
  // writes through dir_.
  std::filesystem::path in_ = dir_.write("in.csv", kInput);
  SecretValueSet originals_{replace::normalize("Bob Jones"), replace::normalize("Ann Lee")};
};

TEST_F(ValidateCsvTest, CopiesAndWhatTheyAnswer) {
  struct Case {
    const char* name;
    std::string copy;
    std::vector<std::string> failures;
  };
  // Fields are compared as parsed text, so other quotes or line ends pass. After a record with a
  // missing field nothing more is reported: the Bob Jones and Paris that follow it add no code.
  // Three changed cities give non_target_changed once.
  const std::vector<Case> cases = {
      {"faked", "id,name,city\r\n1,Zed Fake,Rome\r\n2,Kim Roe,Oslo\r\n", {}},
      {"requoted_same_text", "\"id\",name,city\n1,\"Zed Fake\",\"Rome\"\n2,Kim Roe,Oslo\n", {}},
      {"zone_emptied_or_blank", "id,name,city\r\n1,,Rome\r\n2,   ,Oslo\r\n", {}},
      {"original_left_in_zone",
       "id,name,city\r\n1,Zed Fake,Rome\r\n2, ann  LEE ,Oslo\r\n",
       {"leak_in_zone"}},
      {"original_in_the_header_is_outside_the_zone",
       "id,name,city\r\n1,x,Rome\r\n2,y,Oslo\r\n",
       {}},
      {"untouched_field_changed",
       "id,name,city\r\n1,Zed,Rome\r\n2,Kim,Paris\r\n",
       {"non_target_changed"}},
      {"one_record_more",
       "id,name,city\r\n1,Zed,Rome\r\n2,Kim,Oslo\r\n3,x,y\r\n",
       {"structure_changed"}},
      {"one_record_fewer", "id,name,city\r\n1,Zed,Rome\r\n", {"structure_changed"}},
      {"field_missing_then_later_changes_unseen",
       "id,name,city\r\n1,Zed\r\n2,Bob Jones,Paris\r\n",
       {"structure_changed"}},
      {"many_changes_once", "id,name,x\r\n1,Zed,y\r\n2,Kim,z\r\n", {"non_target_changed"}},
      {"not_utf8", "id,name,city\r\n1,Z\xff,Rome\r\n2,Kim,Oslo\r\n", {"package_invalid"}},
  };
  for (const Case& c : cases) {
    const ValidationResult r = validate(c.copy);
    EXPECT_EQ(r.failures, c.failures) << c.name;
    EXPECT_EQ(r.ok, c.failures.empty()) << c.name;
    EXPECT_TRUE(r.warnings.empty() && r.timings.empty() && !r.where) << c.name;
  }
}

TEST_F(ValidateCsvTest, WithoutZonesEveryFieldIsCompared) {
  csv::CsvSheet plain;
  plain.sheet_id = "s1";
  EXPECT_TRUE(validate(kInput, plain).ok);
  // Ann Lee may stay, because originals are searched for in zones only; Bob Jones turned into Zed
  // is a plain change here.
  EXPECT_EQ(validate("id,name,city\r\n1,Zed,Rome\r\n2,\"Ann Lee\",Oslo\r\n", plain).failures,
            std::vector<std::string>{"non_target_changed"});
}

TEST_F(ValidateCsvTest, ACopyThatCannotBeOpenedIsMissing) {
  EXPECT_EQ(validate_csv(in_, dir_.path("nothing.csv"), dialect(), zoned(), originals_),
            (ValidationResult{false, {"output_missing"}}));
  EXPECT_EQ(validate_csv(in_, dir_.path(""), dialect(), zoned(), originals_),
            (ValidationResult{false, {"output_missing"}}));
  // The input is the caller's: its absence is an error, not a finding.
  EXPECT_MORVA_ERROR(validate_csv(dir_.path("gone.csv"), in_, dialect(), zoned(), originals_),
                     ErrorCode::FILE_NOT_FOUND, "", morva::testing::NO_PART);
}

TEST_F(ValidateCsvTest, TheWritersCopyValidates) {
  const auto out = dir_.path("written.csv");
  csv::write_csv(
      in_, dialect(), zoned(),
      [](const LocatedValue& v) -> std::optional<Value> {
        // Gives row 2 the fake "Zed 2" and row 3 "Zed 3"; neither matches an original.
        return Value("Zed " + std::to_string(v.where().row), ValueKind::UNKNOWN_TEXT);
      },
      out);
  EXPECT_EQ(validate_csv(in_, out, dialect(), zoned(), originals_), (ValidationResult{true}));
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
