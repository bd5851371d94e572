#include "morva/core/formats/sheets/xlsx/writer/cell_texts.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

// Whether a number cell's stored value reads as a finite number: then
// cell_value gives a number, a date or a time, never a text, whatever the
// style. (A value that reads as no finite number may give a text.)
bool finite_number(const std::optional<std::string>& raw) {
  if (!raw) return false;
  const std::optional<double> x = detail::read_number(*raw);
  return x && std::isfinite(*x);
}

}  // namespace

void each_cell_text(SheetsFile& sf, const std::vector<SheetContext>& contexts,
                    const TextVisit& visit) {
  std::vector<bool> used;  // by shared-string index
  base::SecretSet others;
  for (const SheetContext& ctx : contexts) {
    if (!ctx.zones || ctx.zones->empty()) continue;
    auto member = std::make_unique<container::MemberSource>(sf.package().open(ctx.part));
    base::Pull<CellToken> cells = iter_cell_tokens(*member, sf.cancel);
    while (auto token = cells.next()) {
      if (token->has_formula() || ctx.zones->lookup(token->row, token->col) == nullptr) continue;
      const CellType type = token->type();
      if (type == CellType::SHARED_STRING) {
        std::optional<std::string> raw = token->raw_value();
        const SharedStrings& table = sf.shared_strings();
        const auto index = static_cast<std::size_t>(shared_index(raw, table));
        if (used.size() <= index) used.resize(static_cast<std::size_t>(table.size()), false);
        used[index] = true;
        continue;
      }
      if (type == CellType::NUMBER && finite_number(token->raw_value())) continue;
      const Value value = cell_value(*token, sf);
      const std::string* text = value.text();
      if (text != nullptr && others.emplace(*text).second) visit(*text);
    }
  }
  if (used.empty()) return;
  const SharedStrings& table = sf.shared_strings();
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) continue;
    const Value value = shared_string_value(table, static_cast<std::int64_t>(i));
    if (const std::string* text = value.text()) visit(*text);
  }
}

}  // namespace morva::core::formats::sheets::xlsx
