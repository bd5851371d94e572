#include "morva/core/formats/sheets/preview/find.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/analysis/samples.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/formats/sheets/preview/text.hpp"
#include "morva/core/formats/sheets/xls/values.hpp"
#include "morva/core/formats/sheets/xlsx/cells/lexical.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"

namespace morva::core::formats::sheets {

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// A run element of rich text (<r>, any prefix): an inline string split into
// runs holds its text in pieces that no byte search sees whole.
bool has_run_tag(std::string_view segment) {
  static const base::Regex re = base::Regex::bytes("<(?:[A-Za-z_][\\w.\\-]*:)?r[\\s>/]");
  return re.found_in(segment);
}

}  // namespace

SharedHits matching_shared_strings(const xlsx::SharedStrings& sst, const TextQuery& query) {
  SharedHits hits;
  for (std::int64_t i = 0; i < sst.size(); ++i) {
    if (query.matches(sst.at(i))) hits.insert(i);
  }
  return hits;
}

std::optional<BytePredicate> byte_probe(const TextQuery& query) {
  const std::string text =
      query.whole_cell() ? std::string(base::strip(query.text())) : query.text();
  if (text.empty() || text.find_first_of("&<>\"'") != std::string::npos) return std::nullopt;
  if (query.match_case()) {
    return BytePredicate([needle = text](std::string_view seg) { return contains(seg, needle); });
  }
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    return BytePredicate([needle = base::ascii_lower(text)](std::string_view seg) {
      return contains(base::ascii_lower(seg), needle);
    });
  }
  // The matcher folds one code point to one; folding both sides the same way
  // keeps every segment it could match.
  return BytePredicate([needle = base::simple_casefold(text)](std::string_view seg) {
    return contains(base::simple_casefold(seg), needle);
  });
}

bool holds_index(std::string_view segment, std::string_view digits) {
  if (digits.empty()) return false;
  for (std::size_t k = segment.find(digits); k != std::string_view::npos;
       k = segment.find(digits, k + 1)) {
    std::size_t right = k + digits.size();
    while (right < segment.size() && xlsx::lexical::is_ws(segment[right])) ++right;
    if (right >= segment.size() || segment[right] != '<') continue;
    std::size_t left = k;
    while (left > 0 && segment[left - 1] == '0') --left;
    if (left > 0 && (segment[left - 1] == '+' || (digits == "0" && segment[left - 1] == '-'))) {
      --left;
    }
    while (left > 0 && xlsx::lexical::is_ws(segment[left - 1])) --left;
    if (left > 0 && segment[left - 1] == '>') return true;
  }
  return false;
}

void find_xlsx_source(io::ByteSource& src, std::string_view sheet_id, const WorkbookTexts& texts,
                      const TextQuery& query, FindResult& out, CancelToken* cancel,
                      const SharedHits& sst_hits, std::size_t chunk_size) {
  const bool number = query.could_match_number();
  std::optional<std::vector<std::string>> needles;
  if (sst_hits.size() <= MAX_NEEDLES) {
    needles.emplace();
    for (const std::int64_t i : sst_hits) needles->push_back(std::to_string(i));
  }
  const auto probe = byte_probe(query);
  const std::string id(sheet_id);
  xlsx::Cursor cursor;
  auto segments = xlsx::segments(src, xlsx::sheetdata_start(), "row>", chunk_size);
  while (auto segment = segments.next()) {
    if (!number && needles && probe) {
      const bool inline_here =
          contains(*segment, "inlineStr") &&
          (contains(*segment, "&#") || has_run_tag(*segment) || (*probe)(*segment));
      const bool index_here =
          std::any_of(needles->begin(), needles->end(),
                      [&](const std::string& digits) { return holds_index(*segment, digits); });
      if (!inline_here && !index_here) {
        cursor.row = xlsx::advance_rows(*segment, cursor.row);
        cursor.col = 0;
        if (cancel != nullptr) cancel->check(1);
        continue;
      }
    }
    for (auto cells = xlsx::cells(*segment, cursor, cancel); auto item = cells.next();) {
      const xlsx::CellToken& tok = item->token;
      bool hit = false;
      switch (tok.type()) {
        case xlsx::CellType::SHARED_STRING: {
          const auto raw = tok.raw_value();
          const auto index = raw ? decimal_index(*raw) : std::nullopt;
          hit = index && sst_hits.contains(*index);
          break;
        }
        case xlsx::CellType::INLINE_STRING:
          hit = query.matches(tok.inline_text().value_or(std::string()));
          break;
        default:
          if (number) {
            const auto text = display_cell(tok, texts.sst, texts.styles, texts.date1904);
            hit = text && query.matches(*text);
          }
          break;
      }
      if (hit) out.add(id, tok.row, tok.col);
    }
  }
}

void find_xlsx(const xlsx::OoxmlPackage& pkg, std::string_view sheet_part,
               std::string_view sheet_id, const WorkbookTexts& texts, const TextQuery& query,
               FindResult& out, CancelToken* cancel, const SharedHits& sst_hits) {
  container::MemberSource src(pkg.open(sheet_part));
  find_xlsx_source(src, sheet_id, texts, query, out, cancel, sst_hits);
}

void find_legacy(const xls::LegacySheet& sheet, std::string_view sheet_id, const TextQuery& query,
                 FindResult& out, CancelToken* cancel) {
  const auto first = sheet.first_cell();
  const std::int64_t r0 = first ? first->first : 0;
  const std::string id(sheet_id);
  std::int64_t next_check = 0;
  for (const xls::BiffCell& cell : sheet.cells()) {
    const std::int64_t i = static_cast<std::int64_t>(cell.row) - r0;
    while (cancel != nullptr && i >= next_check) {
      cancel->check(FIND_CHECK_ROWS);
      next_check += FIND_CHECK_ROWS;
    }
    const xls::XlsValue value = sheet.value(cell);
    if (std::holds_alternative<std::monostate>(value)) continue;
    if (const auto* s = std::get_if<std::string>(&value); s != nullptr && s->empty()) continue;
    if (query.matches(display(cell_value_of(value)))) {
      out.add(id, static_cast<std::int64_t>(cell.row) + 1, static_cast<std::int64_t>(cell.col) + 1);
    }
  }
}

void find_csv(const std::filesystem::path& path, const csv::CsvDialect& dialect,
              const TextQuery& query, FindResult& out, CancelToken* cancel) {
  auto records = csv::iter_record_views(path, dialect);
  for (std::int64_t i = 0;; ++i) {
    if (cancel != nullptr && i % FIND_CHECK_ROWS == 0) cancel->check(FIND_CHECK_ROWS);
    auto view = records.next();
    if (!view) break;
    const auto& fields = *view->fields;
    for (std::size_t j = 0; j < fields.size(); ++j) {
      if (!fields[j].empty() && query.matches(fields[j])) {
        out.add("s1", i + 1, static_cast<std::int64_t>(j) + 1);
      }
    }
  }
}

}  // namespace morva::core::formats::sheets
