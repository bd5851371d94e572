// The restore's issue tracker.
#include "morva/core/formats/sheets/restore/issues.hpp"

#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

std::size_t index_of(CellKind kind) {
  return kind == CellKind::TEXT ? 0 : 1;
}

void keep(std::vector<std::int64_t>& refs, std::size_t room, std::int64_t row) {
  if (refs.size() < room) refs.push_back(row);
}

core::restore::RestoreIssue make_issue(const std::string& sheet, std::int64_t col,
                                       std::string_view kind, std::int64_t count,
                                       const std::vector<std::int64_t>& rows) {
  const std::string letters = xlsx::index_to_col(col);
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < rows.size() && i < MAX_REFS; ++i) {
    cells.push_back(letters + std::to_string(rows[i]));
  }
  core::restore::RestoreIssue out;
  out.sheet = sheet;
  out.col = col;
  out.kind = std::string(kind);
  out.count = count;
  out.cells = std::move(cells);
  return out;
}

}  // namespace

CountsSnapshot::CountsSnapshot(const core::restore::RestoreCounts& counts)
    : cells(counts.cells), inside(counts.inside), ambiguous(counts.ambiguous) {}

CellStatus CountsSnapshot::status_now(const core::restore::RestoreCounts& counts) const {
  if (counts.cells > cells || counts.inside > inside) return CellStatus::RESTORED;
  if (counts.ambiguous > ambiguous) return CellStatus::AMBIGUOUS;
  return CellStatus::MISSED;
}

void CountsSnapshot::take_back(core::restore::RestoreCounts& counts) const {
  counts.cells = cells;
  counts.inside = inside;
}

Tracker::Col& Tracker::col(std::string_view sheet, std::int64_t col) {
  return cols_[{std::string(sheet), col}];
}

void Tracker::note(std::string_view sheet, std::int64_t row, std::int64_t column, CellKind kind,
                   CellStatus status) {
  Col& c = col(sheet, column);
  if (!c.first_row) {
    c.first_row = row;
    c.first_missed_text = kind == CellKind::TEXT && status == CellStatus::MISSED;
  }
  const std::size_t k = index_of(kind);
  switch (status) {
    case CellStatus::RESTORED:
      ++c.restored[k];
      break;
    case CellStatus::AMBIGUOUS:
      ++c.ambiguous;
      keep(c.ambiguous_refs, MAX_REFS, row);
      break;
    case CellStatus::MISSED:
      ++c.missed[k];
      // One more than an issue lists: the header row may be dropped.
      keep(c.missed_refs[k], MAX_REFS + 1, row);
      break;
  }
}

void Tracker::note_unencodable(std::string_view sheet, std::int64_t row, std::int64_t column) {
  Col& c = col(sheet, column);
  ++c.unencodable;
  keep(c.unencodable_refs, MAX_REFS, row);
}

std::vector<core::restore::RestoreIssue> Tracker::issues() const {
  std::vector<core::restore::RestoreIssue> out;
  for (const auto& [key, c] : cols_) {
    const auto& [sheet, column] = key;
    if (c.ambiguous > 0) {
      out.push_back(make_issue(sheet, column, issue::AMBIGUOUS, c.ambiguous, c.ambiguous_refs));
    }
    for (CellKind kind : {CellKind::TEXT, CellKind::NUMBER}) {
      const std::size_t k = index_of(kind);
      std::int64_t missed = c.missed[k];
      std::vector<std::int64_t> refs = c.missed_refs[k];
      if (kind == CellKind::TEXT && c.first_missed_text) {
        --missed;
        if (!refs.empty() && refs.front() == *c.first_row) refs.erase(refs.begin());
      }
      if (missed >= 1 && c.restored[k] >= 2 && missed <= c.restored[k]) {
        out.push_back(make_issue(sheet, column, issue::PARTIAL, missed, refs));
      }
    }
    if (c.unencodable > 0) {
      out.push_back(
          make_issue(sheet, column, issue::UNENCODABLE, c.unencodable, c.unencodable_refs));
    }
    if (out.size() >= MAX_ISSUES) break;
  }
  if (out.size() > MAX_ISSUES) out.resize(MAX_ISSUES);
  return out;
}

}  // namespace morva::core::formats::sheets::restore
