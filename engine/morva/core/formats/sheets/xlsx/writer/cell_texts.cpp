#include "morva/core/formats/sheets/xlsx/writer/cell_texts.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/formats/sheets/xlsx/index_set.hpp"
#include "morva/core/formats/sheets/xlsx/writer/cell_text_notes.hpp"
#include "morva/core/formats/sheets/xlsx/writer/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// What the read keeps across sheets: the shared strings met, by index, and
// the other texts visited so far.
struct TextsMet {
  IndexSet used;
  base::SecretSet others;

  void other(const CellToken& token, SheetsFile& sf, const TextVisit& visit) {
    const Value value = cell_value(token, sf);
    const std::string* text = value.text();
    if (text != nullptr && others.emplace(*text).second) visit(*text);
  }
};

// A sheet whose cells a parallel collect pass noted: its record, made within
// the same bounds as the whole-sheet zones.
void from_record(const CellTexts& record, SheetsFile& sf, TextsMet& met, const TextVisit& visit) {
  for (const Entry& entry : record.others) met.other(entry.token(), sf, visit);
  const std::int64_t table_size = sf.shared_strings().size();
  record.shared.each([&met, table_size](std::int64_t index) {
    // The processes note indexes within the table only.
    if (index < 0 || index >= table_size) raise_error(ErrorCode::INTERNAL, reason::BAD_MESSAGE);
    met.used.insert(index);
  });
}

void from_part(SheetsFile& sf, const SheetContext& ctx, TextsMet& met, const TextVisit& visit) {
  auto member = std::make_unique<container::MemberSource>(sf.package().open(ctx.part));
  base::Pull<CellToken> cells = iter_cell_tokens(*member, sf.cancel);
  while (auto token = cells.next()) {
    if (token->has_formula() || ctx.zones->lookup(token->row, token->col) == nullptr) continue;
    const CellType type = token->type();
    if (type == CellType::SHARED_STRING) {
      std::optional<std::string> raw = token->raw_value();
      const SharedStrings& table = sf.shared_strings();
      met.used.insert(shared_index(raw, table));
      continue;
    }
    if (type == CellType::NUMBER && reads_as_finite_number(*token)) continue;
    met.other(*token, sf, visit);
  }
}

}  // namespace

void each_cell_text(SheetsFile& sf, const std::vector<SheetContext>& contexts,
                    const TextVisit& visit) {
  TextsMet met;
  for (const SheetContext& ctx : contexts) {
    if (!ctx.zones || ctx.zones->empty()) continue;
    if (const auto it = sf.cell_texts.find(ctx.part); it != sf.cell_texts.end()) {
      from_record(*it->second, sf, met, visit);
    } else {
      from_part(sf, ctx, met, visit);
    }
  }
  if (met.used.empty()) return;
  const SharedStrings& table = sf.shared_strings();
  // The table's own texts, as shared_string_value would give them: a text
  // of white space alone is no value.
  met.used.each([&table, &visit](std::int64_t index) {
    const std::string_view text = table.at(index);
    if (!base::strip(text).empty()) visit(text);
  });
}

}  // namespace morva::core::formats::sheets::xlsx
