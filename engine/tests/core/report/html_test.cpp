/*
 * Checks the HTML report page as a string: its head, tiles, zone and residual tables, validation
 * and notice sections, and theme switch. Each test builds a Report from details, renders it in one
 * language and looks for exact fragments of markup. Expected wording comes from the same
 * Translator and escaping as the page, so the tests pin where a text stands and not how it is
 * phrased. The last test renders a crowded page in every language and can also write the pages to
 * a folder.
 */
#include "morva/core/report/html.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/report/texts.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::report {
namespace MORVA_TEST_FILE {

using ::testing::HasSubstr;
using ::testing::Not;

// The 59 seconds show that the time is cut, not rounded: the page must say 09:05 and not 09:06.
const ZonedTime kCreated{base::DateTime{base::Date{2026, 3, 7}, base::Time{9, 5, 59, 123}}, 60};

Report report_with(ReportDetails details, std::string output_name = "book_anon.xlsx") {
  return Report(kCreated, "1.0.36", "book.xlsx", std::move(output_name), std::move(details));
}

// The numbers are picked for their sums: 39 + 30 + 0 = 69 replaced and 0 + 9 + 0 = 9 kept over
// three zones. Each of the four actions occurs once, so the residual tile must read 2 cleaned and
// 2 flagged. Changing a line here changes what several tests expect.
ReportDetails full_details() {
  ReportDetails d;
  d.input_format = "XLSX";
  d.output_format = "XLSX";
  d.input_bytes = 1536;
  d.output_bytes = 2 * 1048576;
  d.seconds = 2.25;
  d.zones = std::vector<ZoneLine>{
      ZoneLine("z1", "Customers", "Sheet1!A2:A40", "realistic", "person_name", 39, 0),
      ZoneLine("z2", "", "Sheet1!C2:C40", "auto", "email", 30, 9),
      ZoneLine("z3", "Unused", "Sheet2!B:B", "scale", "number", 0, 0),
  };
  d.residuals = std::vector<ResidualLine>{
      ResidualLine("doc_properties", 1, 0, "always"),
      ResidualLine("comments", 4, 2, "cleaned"),
      ResidualLine("vba_code", 1, 0, "kept"),
      ResidualLine("hidden_sheet", 0, 0, "flagged"),
  };
  return d;
}

// The text of `key` in `lang` as the page shows it.
std::string shown(std::string_view key, std::string_view lang = "en") {
  // Escaped after translation, because a text may hold an apostrophe or ampersand that the page
  // shows as an entity.
  return html_escape(Translator(lang)(key));
}

// The part of `page` from the first `from` on to the next `to` after it.
std::string between(const std::string& page, const std::string& from, const std::string& to) {
  // The result includes `from` and stops before `to`. The search for `to` begins after `from`, so
  // the two may overlap in content. Without `from` the result is empty; without `to` it runs to
  // the end of the page.
  const std::size_t start = page.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = page.find(to, start + from.size());
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(RenderHtml, DocumentHeadAndLanguage) {
  // German is used so that the language attribute, the title and the date line cannot pass by
  // falling back to English.
  const std::string page = render_html(report_with(full_details()), "de");
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"de\" data-theme=\"light\">"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(page, HasSubstr("<meta name=\"referrer\" content=\"no-referrer\">"));
  EXPECT_THAT(page, HasSubstr("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                              "'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"));
  EXPECT_THAT(page, HasSubstr("<title>" + shown("title", "de") + " \u00B7 Pavilune</title>"));
  EXPECT_THAT(page, HasSubstr("<h1>book_anon.xlsx</h1>"));
  // Minutes, no seconds, no zone.
  EXPECT_THAT(page, HasSubstr(html_escape(Translator("de")(
                        "generated", {{"date", "2026-03-07 09:05"}, {"version", "1.0.36"}}))));
  // Rendering the same data twice gives the same bytes, so nothing such as the current time or a
  // random id may enter the page.
  EXPECT_EQ(page, render_html(report_with(full_details()), "de"));
}

TEST(RenderHtml, UnknownLanguagesGiveTheEnglishPage) {
  const std::string english = render_html(report_with(full_details()), "en");
  // "EN" counts as unknown too, since codes are matched by case. Comparing whole pages also covers
  // the lang attribute, which must read "en" and not repeat the unknown code.
  for (const char* lang : {"xx", "EN", ""}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(render_html(report_with(full_details()), lang), english);
  }
  EXPECT_THAT(english, HasSubstr("<html lang=\"en\""));
  EXPECT_THAT(english, HasSubstr("<td class=\"num\">2.0 MB</td>"));
}

// Nothing to load and nowhere to go: no link, no source, no address.
TEST(RenderHtml, SelfContained) {
  for (auto lang : LANGS) {
    ReportDetails d = full_details();
    // A notice and a warning are added so that their sections are rendered and searched as well.
    d.notices = {"was_encrypted"};
    d.validation_warnings = {"leak_comments"};
    const std::string page = render_html(report_with(std::move(d)), lang);
    SCOPED_TRACE(std::string(lang));
    // The bare "//" also rules out addresses without a scheme, and with them line comments in the
    // inline script: one there would fail this test.
    for (const char* forbidden : {"href", " src=", "url(", "http:", "https:", "@import", "//"})
      EXPECT_THAT(page, Not(HasSubstr(forbidden)));
  }
}

// All three zones count, even z3, which replaced nothing. The residual tile counts lines and not
// their items: "doc_properties" and "comments" make 2, although their counts add up to 5.
TEST(RenderHtml, TilesCountReplacedZonesAndResiduals) {
  const std::string page = render_html(report_with(full_details()), "en");
  const std::string tiles = between(page, "<section class=\"tiles\">", "</section>");
  EXPECT_THAT(tiles, HasSubstr("<div class=\"tile-num\">69</div>"));
  EXPECT_THAT(tiles, HasSubstr("<div class=\"tile-num\">3</div>"));
  EXPECT_THAT(tiles, HasSubstr(html_escape(Translator("en")(
                         "totals", {{"replaced", "69"}, {"zones", "3"}, {"kept", "9"}}))));
  // Always and cleaned count as cleaned; kept and flagged in the sub line.
  EXPECT_THAT(tiles, HasSubstr("<div class=\"tile-num\">2</div><div class=\"sub\">" +
                               shown("action.cleaned") + " \u00B7 " + shown("action.flagged") +
                               ": 2</div>"));
  EXPECT_THAT(tiles, HasSubstr("<div class=\"tile-num ok\">\u2713</div>"));
}

// z2 has an empty name and z3 has zero replaced and zero kept, so each covers one kind of dash.
// Zero counts in number columns stay as 0.
TEST(RenderHtml, ZoneRowsShowDashesForEmptyNamesAndZeroCounts) {
  const std::string page = render_html(report_with(full_details()), "en");
  EXPECT_THAT(page, HasSubstr("<tr><td class=\"code\">z2</td><td>\u2014</td>"));
  // A zone that met no value has no kind, whatever the model says.
  EXPECT_THAT(page,
              HasSubstr("<td>" + shown("strategy.scale") +
                        "</td><td>\u2014</td><td class=\"num\">0</td><td class=\"num\">0</td>"));
  // The counterpart of z3: a zone that did meet values shows its translated kind.
  EXPECT_THAT(page, HasSubstr("<td>" + shown("kind.email") + "</td><td class=\"num\">30</td>"));
  // The footer repeats the sums 69 and 9, under columns that follow five cells without a total.
  EXPECT_THAT(page, HasSubstr("<tfoot><tr><td colspan=\"5\"></td><td class=\"num\">69</td><td "
                              "class=\"num\">9</td></tr></tfoot>"));
}

// The two numbers in a row are items, then mentions. A zero is written differently in each:
// "hidden_sheet" has none of either and shows 0 and then a dash.
TEST(RenderHtml, ResidualRowsAndTags) {
  const std::string page = render_html(report_with(full_details()), "en");
  EXPECT_THAT(page, HasSubstr("<tr><td>" + shown("residual.comments") +
                              "</td><td class=\"num\">4</td><td class=\"num\">2</td><td><span "
                              "class=\"tag cleaned\">" +
                              shown("action.cleaned") + "</span></td></tr>"));
  // No mentions: a dash; no items: a zero.
  EXPECT_THAT(page, HasSubstr("<tr><td>" + shown("residual.hidden_sheet") +
                              "</td><td class=\"num\">0</td><td class=\"num\">\u2014</td>"));
  EXPECT_THAT(page, HasSubstr("<span class=\"tag always\">" + shown("action.always") + "</span>"));
  EXPECT_THAT(page, HasSubstr("<span class=\"tag kept\">" + shown("action.kept") + "</span>"));
  EXPECT_THAT(page,
              HasSubstr("<span class=\"tag flagged\">" + shown("action.flagged") + "</span>"));
  // The sentence for an empty list must not appear beside a filled table.
  EXPECT_THAT(page, Not(HasSubstr(shown("residuals_none"))));
}

// With default details the zone table keeps its frame and a footer of zeros, while the residual
// table gives way to a sentence. Validation defaults to passed, and a size of 0 bytes is written
// as 0.0 KB.
TEST(RenderHtml, EmptyReport) {
  const std::string page = render_html(report_with({}), "en");
  EXPECT_THAT(page, HasSubstr("<tbody>\n</tbody>\n<tfoot><tr><td colspan=\"5\"></td><td "
                              "class=\"num\">0</td><td class=\"num\">0</td></tr></tfoot>"));
  // Cut out to the end of its section because the zone table elsewhere on the page would break the
  // check for no table.
  const std::string panel =
      between(page, "<h2>" + shown("residuals_heading") + "</h2>", "</section>");
  EXPECT_THAT(panel, HasSubstr("<p>" + shown("residuals_intro") + "</p>\n<p>" +
                               shown("residuals_none") + "</p>"));
  EXPECT_THAT(panel, Not(HasSubstr("<table")));
  EXPECT_THAT(page, HasSubstr(shown("action.flagged") + ": 0</div>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"num\">0.0 KB</td>"));
  // No notices, no warnings: neither section nor list.
  EXPECT_THAT(page, Not(HasSubstr(shown("notices_heading"))));
  const std::string validation =
      between(page, "<h2>" + shown("validation_heading") + "</h2>", "</section>");
  EXPECT_THAT(validation, HasSubstr("<p class=\"ok\">" + shown("validation_ok") + "</p>"));
  EXPECT_THAT(validation, Not(HasSubstr("<ul>")));
}

TEST(RenderHtml, FailedValidationWarningsAndNotices) {
  ReportDetails d;
  d.validation_ok = false;
  // One code has the "leak_" prefix and one has not; both must end up as the name of a residual,
  // so the prefix is dropped where it is present.
  d.validation_warnings = {"leak_comments", "hyperlinks"};
  d.notices = {"was_encrypted", "vba_present"};
  const std::string page = render_html(report_with(std::move(d)), "it");
  EXPECT_THAT(page, HasSubstr("<div class=\"tile-num fail\">\u2715</div>"));
  EXPECT_THAT(page, HasSubstr("<p class=\"fail\">" + shown("validation_failed", "it") + "</p>"));
  // The item's name is translated first and then put into the warning sentence; escaping comes
  // last, once, over the whole. Escaping the name beforehand would turn an ampersand in it into a
  // doubled entity.
  const Translator it("it");
  EXPECT_THAT(
      page, HasSubstr("<ul>\n<li>" +
                      html_escape(it("validation_warning", {{"item", it("residual.comments")}})) +
                      "</li>\n<li>" +
                      html_escape(it("validation_warning", {{"item", it("residual.hyperlinks")}})) +
                      "</li>\n</ul>"));
  EXPECT_THAT(page, HasSubstr("<h2>" + shown("notices_heading", "it") + "</h2>\n<ul>\n<li>" +
                              shown("notice.was_encrypted", "it") + "</li>\n<li>" +
                              shown("notice.vba_present", "it") + "</li>\n</ul>"));
}

// Text from the file or the user can reach an element, the title and an attribute, and each place
// is tried here. All five characters & < > " ' must become entities.
TEST(RenderHtml, UserTextIsShownLiterally) {
  ReportDetails d;
  d.input_format = "<X&>";
  d.zones = std::vector<ZoneLine>{
      ZoneLine("z1", "<b>\"Tom\" & 'Jerry'</b>", "'Sheet <1>'!A1", "zigzag", "email", 1, 0)};
  // The action is used both as a class name and, through its key, as text. An unescaped quote
  // would end the class attribute and turn the rest into a new one.
  d.residuals = std::vector<ResidualLine>{ResidualLine("comments", 1, 0, "x\" onclick=\"y")};
  const std::string page = render_html(report_with(std::move(d), "</title><script>.xlsx"), "en");
  EXPECT_THAT(page, HasSubstr("&lt;b&gt;&quot;Tom&quot; &amp; &#x27;Jerry&#x27;&lt;/b&gt;"));
  EXPECT_THAT(page, HasSubstr("&#x27;Sheet &lt;1&gt;&#x27;!A1"));
  EXPECT_THAT(page, HasSubstr("<h1>&lt;/title&gt;&lt;script&gt;.xlsx</h1>"));
  EXPECT_THAT(page, HasSubstr("<td>&lt;X&amp;&gt;</td>"));
  // No raw tag from the zone name may remain anywhere, besides the escaped form being present.
  EXPECT_THAT(page, Not(HasSubstr("<b>")));
  // An unknown code still gives a row: the key as its text, a plain tag.
  EXPECT_THAT(page, HasSubstr("<td>strategy.zigzag</td>"));
  EXPECT_THAT(page, HasSubstr("<span class=\"tag x&quot; onclick=&quot;y\">action.x&quot; "
                              "onclick=&quot;y</span>"));
}

TEST(RenderHtml, FrenchGroupsWithNarrowNoBreakSpaces) {
  ReportDetails d;
  d.zones = std::vector<ZoneLine>{ZoneLine("z1", "n", "A:A", "auto", "number", 1234567, 0)};
  // The double nearest to 0.15 lies slightly below it, so one decimal gives 0.1 and not 0.2.
  // French then writes it with a comma.
  d.seconds = 0.15;
  const std::string page = render_html(report_with(std::move(d)), "fr");
  EXPECT_THAT(page, HasSubstr("<div class=\"tile-num\">1\u202F234\u202F567</div>"));
  EXPECT_THAT(page, HasSubstr(html_escape(Translator("fr")("seconds", {{"n", "0,1"}}))));
}

// The page starts in the light theme through its root attribute, and the dark rules hang on the
// other value of that attribute. The script stands after the main element, so the button already
// exists when it runs.
TEST(RenderHtml, ThemeToggleAndScript) {
  const std::string page = render_html(report_with({}), "en");
  EXPECT_THAT(page, HasSubstr("<button class=\"theme\" id=\"theme\" type=\"button\" "
                              "aria-label=\"Light / dark\">"));
  EXPECT_THAT(page, HasSubstr("d=\"M8 1.5a6.5 6.5 0 0 1 0 13z\""));
  EXPECT_THAT(page, HasSubstr("pavilune-report-theme"));
  EXPECT_THAT(page, HasSubstr(":root[data-theme=\"dark\"]"));
  EXPECT_THAT(page, HasSubstr("</main>\n<script>"));
}

// The page a reader may meet at its fullest: long names, a zone that met
// nothing, an unnamed zone, every residual kind with every action, warnings
// and every notice. With MORVA_REPORT_SAMPLES set to a folder, the pages are
// also written there as report-<lang>.html, for the rendering script to
// photograph (scripts/render-report-samples).
TEST(RenderHtml, SamplePageInEveryLanguage) {
  ReportDetails d;
  d.input_format = "XLSX";
  d.output_format = "XLSX";
  d.input_bytes = 18734112;
  d.output_bytes = 18690577;
  d.seconds = 12.35;
  d.zones = std::vector<ZoneLine>{
      ZoneLine("z1", "Customer names (billing and shipping contacts)", "Customers!B2:C48211",
               "realistic", "person_name", 96420, 0),
      ZoneLine("z2", "E-mail", "Customers!D2:D48211", "auto", "email", 48117, 93),
      ZoneLine("z3", "", "Customers!E2:E48211", "pattern", "phone", 47950, 260),
      ZoneLine("z4", "IBAN", "Payments!F:F", "auto", "iban", 12004, 0),
      ZoneLine("z5", "Amounts", "Payments!G2:G12005", "noise", "currency", 12004, 0),
      ZoneLine("z6", "Birth dates", "Customers!H2:H48211", "date_shift", "date", 48210, 0),
      ZoneLine("f2_z1", "Notes column that nobody filled in", "Archive 2019!K:K", "free_text",
               "free_text", 0, 0),
  };
  // Matched by position with ORDER, so it needs at least as many entries as ORDER has codes; a new
  // residual code needs a new action here. All four actions must stay in use, since each tag is
  // looked for below.
  const std::vector<std::string> actions = {"always",  "always",  "cleaned", "cleaned", "cleaned",
                                            "kept",    "cleaned", "kept",    "cleaned", "flagged",
                                            "flagged", "flagged", "flagged", "flagged", "flagged",
                                            "flagged", "flagged", "kept",    "cleaned", "flagged"};
  std::vector<ResidualLine> residuals;
  for (std::size_t i = 0; i < formats::sheets::xlsx::ORDER.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    // Spreads the counts over 0 to 10 in a fixed way: n = 1 gives 37 % 11 = 4 and n = 2 gives 74 %
    // 11 = 8. Every third line gets no mentions, so the dash appears; the others get half the
    // count, here 2 and 4.
    const std::int64_t count = (n * 37) % 11;
    residuals.emplace_back(std::string(formats::sheets::xlsx::ORDER[i]), count,
                           n % 3 == 0 ? 0 : count / 2, actions[i]);
  }
  d.residuals = std::move(residuals);
  d.validation_warnings = {"leak_hyperlinks"};
  // Takes the notices from the shared list, so a newly added code is rendered and checked here
  // without a change to this test.
  d.notices = std::vector<std::string>(NOTICE_CODES.begin(), NOTICE_CODES.end());
  const Report report(
      kCreated, "1.0.36", "customers_and_payments_export_2026-03-01_FINAL_v7_reviewed.xlsx",
      "customers_and_payments_export_2026-03-01_FINAL_v7_reviewed_anonymised.xlsx", std::move(d));

  // Null when the variable is not set; then the pages are only checked and nothing is written.
  const char* folder = std::getenv("MORVA_REPORT_SAMPLES");
  for (auto lang : LANGS) {
    SCOPED_TRACE(std::string(lang));
    // The report is built once and only the language changes, so a difference between two pages
    // comes from the language alone.
    const std::string page = render_html(report, lang);
    for (const char* action : {"always", "cleaned", "kept", "flagged"})
      EXPECT_THAT(page, HasSubstr("<span class=\"tag " + std::string(action) + "\">"));
    for (auto code : formats::sheets::xlsx::ORDER)
      EXPECT_THAT(page, HasSubstr("<tr><td>" + shown("residual." + std::string(code), lang)));
    for (const auto& code : NOTICE_CODES)
      EXPECT_THAT(page, HasSubstr("<li>" + shown("notice." + code, lang) + "</li>"));
    if (folder != nullptr) {
      // The folder must exist already, as opening the stream does not create it. Binary mode
      // writes the page's bytes unchanged.
      std::ofstream out(std::filesystem::path(folder) / ("report-" + std::string(lang) + ".html"),
                        std::ios::binary);
      out << page;
      // An ASSERT, so a folder that cannot be written ends the test at the first language instead
      // of failing once for each.
      ASSERT_TRUE(out.good());
    }
  }
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::report
