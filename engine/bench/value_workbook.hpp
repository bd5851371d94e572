// The generated value-heavy workbook: 200,000 rows (MORVA_BENCH_VALUE_ROWS
// overrides the count) of people, each with five columns that are zones and
// nearly every value distinct, so that the export's time goes to making
// fakes rather than to the bytes around them. Row 1 is the header; then
// A id (number), B name (shared string, first and last name), C amount
// (number with cents), D birth date (serial, date style), E IBAN (shared
// string, German, valid check digits), F e-mail (shared string), G city
// (shared string, not a zone). B to F are the zones.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/model.hpp"
#include "xlsx_workbook.hpp"

namespace morva::bench {

struct ValueFacts {
  std::int64_t rows = 0;        // without the header
  std::int64_t zone_cells = 0;  // every cell of the five zones
};

constexpr std::array<std::string_view, 7> kValueHeaders = {"Id",   "Name",   "Amount", "Born",
                                                           "IBAN", "E-mail", "City"};
constexpr std::array<std::string_view, 48> kGiven = {
    "Anna",    "Jonas",  "Lea",       "Lukas",  "Marie",  "Finn",   "Sophie", "Elias",
    "Chloé",   "Noah",   "Zoë",       "Paul",   "Ida",    "Jörg",   "Mia",    "Ben",
    "Giulia",  "Marco",  "Sofia",     "Luca",   "Chiara", "Matteo", "Elena",  "Davide",
    "Camille", "Louis",  "Manon",     "Hugo",   "Léa",    "Arthur", "Inès",   "Jules",
    "Lucía",   "Pablo",  "Carmen",    "Javier", "Marta",  "Diego",  "Alba",   "Sergio",
    "Emily",   "Oliver", "Charlotte", "George", "Amelia", "Thomas", "Grace",  "William"};
// Last names are put together from a stem and an ending, so that names are
// many without a list of thousands.
constexpr std::array<std::string_view, 40> kStem = {
    "Müll",  "Schmi", "Schnei", "Fisch", "Web",   "Mey",  "Wagn", "Beck",  "Schul", "Hoff",
    "Rich",  "Klein", "Wolf",   "Schrö", "Neum",  "Ross", "Bian", "Ferr",  "Espos", "Roman",
    "Colom", "Ricci", "Mar",    "Gall",  "Bern",  "Dub",  "Mor",  "Laur",  "Sim",   "Mich",
    "Garc",  "Fern",  "Lóp",    "Martí", "Sánch", "Pér",  "Gonz", "Smith", "Jons",  "Will"};
constexpr std::array<std::string_view, 24> kEnding = {
    "er",  "idt",  "ider", "mann", "ini", "ello", "and", "ez",  "ard", "ot",  "el",  "son",
    "ers", "berg", "ino",  "etti", "au",  "ier",  "ado", "ona", "ley", "ton", "sky", "ström"};
constexpr std::array<std::string_view, 12> kMailHosts = {
    "example.org",   "mail.example",  "post.example",   "web.example",
    "firma.example", "posta.example", "correo.example", "courriel.example",
    "inbox.example", "home.example",  "work.example",   "office.example"};
constexpr std::array<std::string_view, 10> kCities = {
    "Köln", "Milano", "Lyon", "Sevilla", "Bremen", "Torino", "Nantes", "Bilbao", "Leeds", "Graz"};

// The text of the person of row `i` (0-based): the same person has the same
// name, mail and account wherever the generator asks.
struct Person {
  std::string name;
  std::string mail;
  std::string iban;
};

// mod 97 of a decimal digit string, as the IBAN check computes it.
inline int mod97(std::string_view digits) {
  int r = 0;
  for (char c : digits) r = (r * 10 + (c - '0')) % 97;
  return r;
}

// A German IBAN: bank code and account from `n`, valid check digits.
inline std::string german_iban(std::uint64_t n) {
  std::string bban = std::to_string(10'000'000 + n * 7'919 % 89'999'999);
  std::string account = std::to_string(n * 104'729 % 10'000'000'000ULL);
  bban += std::string(10 - account.size(), '0') + account;
  // "DE" reads as 13 14, the check digits as 00 while they are computed.
  const int check = 98 - mod97(bban + "131400");
  std::string iban = "DE";
  if (check < 10) iban += '0';
  iban += std::to_string(check) + bban;
  // Printed in groups of four, as people type them.
  std::string out;
  for (std::size_t k = 0; k < iban.size(); ++k) {
    if (k > 0 && k % 4 == 0) out += ' ';
    out += iban[k];
  }
  return out;
}

inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline Person person(std::int64_t i) {
  const auto u = static_cast<std::uint64_t>(i);
  const std::uint64_t spread = u * 2'654'435'761ULL;
  const std::string_view given = kGiven[spread % kGiven.size()];
  const std::string last = std::string(kStem[spread / 48 % kStem.size()]) +
                           std::string(kEnding[spread / 1'920 % kEnding.size()]);
  Person p;
  // Two people in a hundred share a name with someone else: a middle
  // initial keeps the rest apart, as real lists of many people look.
  p.name = std::string(given) + " " + std::string(1, static_cast<char>('A' + u % 26)) + ". " + last;
  if (u % 50 == 7) p.name = std::string(given) + " " + last;
  p.mail = lower_ascii(given) + "." + lower_ascii(last) + std::to_string(u % 9'973) + "@" +
           std::string(kMailHosts[u % kMailHosts.size()]);
  p.iban = german_iban(u);
  return p;
}

// Writes the workbook at `path` (a new file).
inline ValueFacts write_value_workbook(const fs::path& path, std::int64_t rows) {
  ValueFacts facts{rows, 5 * rows};
  // Shared strings: the headers, the cities, then name, IBAN and mail of
  // each row in row order (a repeated name or mail is stored once).
  std::vector<std::string> strings(kValueHeaders.begin(), kValueHeaders.end());
  strings.insert(strings.end(), kCities.begin(), kCities.end());
  std::unordered_map<std::string, std::int64_t> index;
  for (std::size_t k = 0; k < strings.size(); ++k)
    index.emplace(strings[k], static_cast<std::int64_t>(k));
  const auto sst = [&](const std::string& text) {
    const auto [it, added] = index.emplace(text, static_cast<std::int64_t>(strings.size()));
    if (added) strings.push_back(text);
    return std::to_string(it->second);
  };

  const container::ZipStamp stamp{{2024, 5, 17, 9, 30, 0}, 0};
  container::ZipWriter zip(path);
  const auto add = [&](std::string_view name, const std::string& data) {
    zip.add(name, data, container::ZipMethod::DEFLATED, 6, stamp);
  };
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  add("[Content_Types].xml",
      cat({kXmlDecl,
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">",
           "<Default Extension=\"rels\" ContentType=\"application/"
           "vnd.openxmlformats-package.relationships+xml\"/>",
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>",
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"", ct, "sheet.main+xml\"/>",
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"", ct,
           "worksheet+xml\"/>", "<Override PartName=\"/xl/styles.xml\" ContentType=\"", ct,
           "styles+xml\"/>", "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"", ct,
           "sharedStrings+xml\"/></Types>"}));
  add("_rels/.rels",
      cat({kXmlDecl, "<Relationships xmlns=\"", kRelNs, "\"><Relationship Id=\"rId1\" Type=\"",
           kDocRel, "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"}));
  add("xl/workbook.xml",
      cat({kXmlDecl, "<workbook xmlns=\"", kMainNs, "\" xmlns:r=\"", kDocRel,
           "\"><bookViews><workbookView xWindow=\"0\" yWindow=\"0\" windowWidth=\"28800\" "
           "windowHeight=\"12300\"/></bookViews><sheets><sheet name=\"People\" sheetId=\"1\" "
           "r:id=\"rId1\"/></sheets><calcPr calcId=\"191029\"/></workbook>"}));
  add("xl/_rels/workbook.xml.rels",
      cat({kXmlDecl, "<Relationships xmlns=\"", kRelNs, "\"><Relationship Id=\"rId1\" Type=\"",
           kDocRel,
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"",
           kDocRel, "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"", kDocRel,
           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"}));

  zip.begin("xl/worksheets/sheet1.xml", container::ZipMethod::DEFLATED, 6, false, stamp);
  std::string out =
      cat({kXmlDecl, "<worksheet xmlns=\"", kMainNs, "\" xmlns:r=\"", kDocRel,
           "\"><dimension ref=\"A1:G", std::to_string(rows + 1), "\"/><sheetData><row r=\"1\">"});
  for (std::size_t c = 0; c < kValueHeaders.size(); ++c) {
    append_cell(out, static_cast<char>('A' + c), "1", " t=\"s\"", std::to_string(c));
  }
  out += "</row>";
  for (std::int64_t i = 0; i < rows; ++i) {
    const auto u = static_cast<std::uint64_t>(i);
    const std::string rs = std::to_string(i + 2);
    const Person p = person(i);
    out += "<row r=\"" + rs + "\">";
    append_cell(out, 'A', rs, "", std::to_string(i + 1));
    append_cell(out, 'B', rs, " t=\"s\"", sst(p.name));
    append_cell(out, 'C', rs, " s=\"2\"",
                std::to_string(u * 104'729 % 5'000'000) + "." + std::to_string(10 + u % 90));
    append_cell(out, 'D', rs, " s=\"1\"", std::to_string(7'000 + u * 7'919 % 30'000));
    append_cell(out, 'E', rs, " t=\"s\"", sst(p.iban));
    append_cell(out, 'F', rs, " t=\"s\"", sst(p.mail));
    append_cell(out, 'G', rs, " t=\"s\"",
                std::to_string(kValueHeaders.size() + u * 7 % kCities.size()));
    out += "</row>";
    if (out.size() >= (std::size_t{1} << 20)) {
      zip.write(out);
      out.clear();
    }
  }
  out += "</sheetData></worksheet>";
  zip.write(out);
  zip.end();

  add("xl/styles.xml",
      cat({kXmlDecl, "<styleSheet xmlns=\"", kMainNs,
           "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill>"
           "<patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border>"
           "<left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs "
           "count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
           "</cellStyleXfs><cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/><xf numFmtId=\"164\" fontId=\"0\" "
           "fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
           "</styleSheet>"}));
  std::string table = cat({kXmlDecl, "<sst xmlns=\"", kMainNs, "\" count=\""});
  table += std::to_string(kValueHeaders.size() + 4 * static_cast<std::size_t>(rows)) +
           "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  for (const std::string& s : strings) table += "<si><t>" + s + "</t></si>";
  table += "</sst>";
  add("xl/sharedStrings.xml", table);
  zip.close();
  return facts;
}

inline std::int64_t value_rows() {
  if (const char* env = std::getenv("MORVA_BENCH_VALUE_ROWS")) {
    return std::max<std::int64_t>(1, std::atoll(env));
  }
  return 200'000;
}

struct ValueGenerated {
  fs::path path;
  ValueFacts facts;
};

inline const ValueGenerated& value_workbook() {
  static const ValueGenerated g = [] {
    ValueGenerated out{scratch().dir() / "values.xlsx", {}};
    out.facts = write_value_workbook(out.path, value_rows());
    return out;
  }();
  return g;
}

// The five zones, one target each, from row 2 to the last row.
inline std::vector<core::Target> value_targets(std::int64_t rows) {
  std::vector<core::Target> out;
  const std::int64_t last = rows + 1;
  for (std::int64_t col = 2; col <= 6; ++col) {
    out.emplace_back(
        "z" + std::to_string(col), "sheets",
        std::vector<core::LocatorPtr>{std::make_shared<sheets::CellRange>("s1", 2, col, last, col)},
        std::string(kValueHeaders[static_cast<std::size_t>(col - 1)]));
  }
  return out;
}

}  // namespace morva::bench
