/*
 * Checks what a finished export hands back to a client: a JSON summary of the job result, the
 * download names, the header that carries such a name, and the response that sends the file.
 * Results are built by hand, so no export has to run. The summary tests make sure counts and codes
 * come through while paths and cell positions stay out. The download tests follow a name from the
 * uploaded file's display name to its encoded form in the Content-Disposition header.
 */
#include "morva/api/routes/export_results.hpp"

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;
using core::report::JobResult;

// Fills in the parts of a result that the tests do not vary: the output path and the two cleaned
// codes, which reappear as "cleaned" in the expected summary.
JobResult result_with(std::vector<core::replace::TargetCounts> counts,
                      std::vector<core::formats::Finding> findings,
                      core::formats::ValidationResult validation,
                      std::optional<std::filesystem::path> report_path) {
  // Must be computed before the call below, which moves counts away. Arguments are evaluated in no
  // fixed order, so computing it inline could read an emptied vector.
  const std::int64_t seen = core::report::values_seen(counts);
  return JobResult("/private/out/copy.xlsx", std::move(counts), seen, nullptr, std::move(findings),
                   {"comments", "doc_properties"}, std::move(validation), std::nullopt,
                   std::move(report_path));
}

TEST(ExportSummary, CarriesCountsCodesAndFlagsOnly) {
  // A finding with no cells but one mention must still be listed. It leaves cleanable unset, and
  // the summary shows the default, true.
  core::formats::Finding zero_count{.code = "comments", .count = 0, .mentions = 1};
  // The cell position given here has no counterpart in the expected JSON, so adding cells to the
  // summary would break the test.
  core::formats::Finding outside{
      .code = "sensitive_outside_zones", .count = 3, .cleanable = false, .cells = {{"s1", "B2"}}};
  // The repeated failure and the unsorted warnings show that both lists are passed on as they are,
  // neither deduplicated nor sorted.
  core::formats::ValidationResult validation{
      .ok = false, .failures = {"formulas", "formulas"}, .warnings = {"w2", "w1"}};
  const JobResult result =
      result_with({{"z1", 3, 1, "person"}, {"z2", 4, 0, "empty"}}, {zero_count, outside},
                  validation, std::filesystem::path("/private/out/copy_report.html"));
  // The totals come from the two zones: replaced is 3 + 4 = 7, and values_seen adds the one kept
  // value, giving 8. The report path shrinks to a plain true.
  const Json expected = Json::parse(R"({
    "ok": false, "failures": ["formulas", "formulas"], "warnings": ["w2", "w1"],
    "replaced": 7, "values_seen": 8,
    "zones": [{"id": "z1", "replaced": 3, "kept": 1, "kind": "person"},
              {"id": "z2", "replaced": 4, "kept": 0, "kind": "empty"}],
    "cleaned": ["comments", "doc_properties"],
    "findings": [{"code": "comments", "count": 0, "mentions": 1, "cleanable": true},
                 {"code": "sensitive_outside_zones", "count": 3, "mentions": 0, "cleanable": false}],
    "report": true})");
  EXPECT_EQ(export_summary(result).dump(), expected.dump());
  // Neither path appears anywhere in the summary.
  EXPECT_EQ(export_summary(result).dump().find("private"), std::string::npos);
}

TEST(ExportSummary, NoTargetsAndNoReport) {
  const Json summary = export_summary(result_with({}, {}, {.ok = true}, std::nullopt));
  EXPECT_EQ(summary["replaced"], 0);
  // With no targets, zones is still an empty array, not null or absent, so a reader can loop over
  // it without a special case.
  EXPECT_EQ(summary["zones"], Json::array());
  EXPECT_EQ(summary["report"], false);
  EXPECT_EQ(summary["ok"], true);
}

struct NameCase {
  const char* display;
  const char* out;  // "" = no result
  const char* output_name;
  const char* report_name;
};

class DownloadNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNames, StemPlusSuffix) {
  const NameCase& c = GetParam();
  std::optional<std::filesystem::path> out;
  // An empty text stands for a missing result, so the optional stays unset; assigning "" would
  // pass an empty path instead.
  if (*c.out != '\0') out = c.out;
  EXPECT_EQ(output_download_name(c.display, out), c.output_name);
  EXPECT_EQ(report_download_name(c.display), c.report_name);
}

// The stem comes from the display name and the extension from the output path, so "Budget
// 2024.xls" with an .xlsx output downloads as .xlsx. Only the last extension is dropped
// ("macro.v2.xlsm" keeps "macro.v2"), and a leading dot does not start one. Without an output the
// name gets no extension, while the report name does not depend on the output at all.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadNames,
    ::testing::Values(
        NameCase{"Budget 2024.xls", "/w/f/out/input.xlsx", "Budget 2024_morva.xlsx",
                 "Budget 2024_morva_report.html"},
        NameCase{"people.tsv", "/w/f/out/input.tsv", "people_morva.tsv",
                 "people_morva_report.html"},
        NameCase{"macro.v2.xlsm", "/w/f/out/input.xlsm", "macro.v2_morva.xlsm",
                 "macro.v2_morva_report.html"},
        NameCase{"README", "/w/f/out/input.csv", "README_morva.csv", "README_morva_report.html"},
        NameCase{".hidden", "/w/f/out/input.csv", ".hidden_morva.csv", ".hidden_morva_report.html"},
        NameCase{"never.xlsx", "", "never_morva", "never_morva_report.html"}));

// Encoding works on bytes, not characters: the accented letter is two bytes in UTF-8 and becomes
// %C3%A0.
TEST(AttachmentDisposition, PercentEncodesEveryByteButTheKeptOnes) {
  EXPECT_EQ(attachment_disposition("Report Q3_morva.xlsx"),
            "attachment; filename*=UTF-8''Report%20Q3_morva.xlsx");
  EXPECT_EQ(attachment_disposition("Citt\xC3\xA0_morva.csv"),
            "attachment; filename*=UTF-8''Citt%C3%A0_morva.csv");
  // The apostrophe is encoded because it separates charset, language and value in this header
  // form. CR and LF become %0D%0A, so they cannot end the header line. The slash passes through
  // unchanged.
  EXPECT_EQ(attachment_disposition("a-b~c/d.e\"f;g%h'i\r\n"),
            "attachment; filename*=UTF-8''a-b~c/d.e%22f%3Bg%25h%27i%0D%0A");
}

TEST(Download, SendsTheFileAsAnAttachment) {
  morva::testing::ScratchDir dir;
  // The explicit length keeps the zero byte and what follows it; built from the literal alone, the
  // string would stop after four bytes.
  const auto path = dir.write("input.xlsx", std::string("PK\x03\x04\0bytes", 10));
  const Response response = download(path, "Report Q3_morva.xlsx", OCTET_STREAM);
  EXPECT_EQ(response.status, 200);
  // Sent from the file, not held in memory; what was opened stays readable
  // when the file is removed meanwhile (a new export removes the old copy).
  ASSERT_TRUE(response.file);
  // The body stays empty although body_size() reports 10, so the size has to come from the file.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.body_size(), 10u);
  std::filesystem::remove(path);
  std::string sent(10, '\0');
  EXPECT_EQ(response.file->read_at(0, sent.data(), sent.size()), 10u);
  EXPECT_EQ(sent, std::string("PK\x03\x04\0bytes", 10));
  EXPECT_EQ(response.content_type, "application/octet-stream");
  EXPECT_EQ(response.headers.get("Content-Disposition"),
            "attachment; filename*=UTF-8''Report%20Q3_morva.xlsx");
}

TEST(Download, NoPathAMissingFileOrAFolderIsNotFoundWithoutParams) {
  morva::testing::ScratchDir dir;
  EXPECT_MORVA_ERROR(download(std::nullopt, "a", OCTET_STREAM), ErrorCode::FILE_NOT_FOUND, "");
  EXPECT_MORVA_ERROR(download(dir.path("gone.xlsx"), "a", OCTET_STREAM), ErrorCode::FILE_NOT_FOUND,
                     "");
  // A folder does exist, so testing for existence alone would not be enough to refuse it.
  EXPECT_MORVA_ERROR(download(dir.path(), "a", REPORT_MEDIA), ErrorCode::FILE_NOT_FOUND, "");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
