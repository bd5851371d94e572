#include "morva/core/formats/sheets/xlsx/writer/cell_text_notes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/convert.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"

namespace morva::core::formats::sheets::xlsx {

bool reads_as_finite_number(const CellToken& token) {
  return token.with_value([](std::optional<std::string_view> raw) {
    if (!raw) return false;
    if (detail::plainly_finite(*raw)) return true;
    const std::optional<double> x = detail::read_number(*raw);
    return x && std::isfinite(*x);
  });
}

std::optional<TextNotes> text_notes(SheetsFile& sf, const std::string& sheet_id) {
  for (const SheetInfo& s : sf.inventory().sheets) {
    if (s.id != sheet_id) continue;
    if (s.kind != "worksheet" || s.rows < 1) return std::nullopt;
    return TextNotes{s.rows, std::max<std::int64_t>(s.cols, 1), sf.shared_strings().size()};
  }
  return std::nullopt;
}

CellTextNotes::CellTextNotes(const TextNotes& notes) : notes_(notes) {}

bool CellTextNotes::note(const CellToken& token) {
  if (!texts_.complete || token.has_formula()) return false;
  if (token.row > notes_.rows || token.col > notes_.cols) return false;
  try {
    const CellType type = token.type();
    if (type == CellType::SHARED_STRING) {
      token.with_value([this](std::optional<std::string_view> raw) { mark(raw); });
      return false;
    }
    if (type == CellType::NUMBER && reads_as_finite_number(token)) return false;
    const CacheKeyRef key = cache_key("", token);
    const auto place = static_cast<std::uint32_t>(keys_.size());
    const auto key_at = [this](std::uint32_t at) { return CacheKeyRef(keys_[at]); };
    if (seen_.add(key, place, key_at) != place) return false;
    keys_.push_back(keep_key(key));
    return true;
  } catch (const MorvaError&) {
    texts_.complete = false;
    return false;
  }
}

void CellTextNotes::add_other(Entry entry) {
  texts_.others.push_back(std::move(entry));
}

void CellTextNotes::mark(std::optional<std::string_view> raw) {
  const std::optional<std::int64_t> index = raw ? shared_string_index(*raw) : std::nullopt;
  if (!index || *index < 0 || *index >= notes_.shared_count) {
    texts_.complete = false;
    return;
  }
  texts_.shared.insert(*index);
}

std::shared_ptr<const CellTexts> whole_cell_texts(std::vector<std::optional<CellTexts>> parts) {
  auto whole = std::make_shared<CellTexts>();
  for (std::optional<CellTexts>& part : parts) {
    if (!part || !part->complete) return nullptr;
    whole->shared.merge(part->shared);
    for (Entry& e : part->others) whole->others.push_back(std::move(e));
    part.reset();
  }
  std::sort(whole->others.begin(), whole->others.end(),
            [](const Entry& a, const Entry& b) { return a.place() < b.place(); });
  return whole;
}

}  // namespace morva::core::formats::sheets::xlsx
