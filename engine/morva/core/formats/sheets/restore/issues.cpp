// The restore's issue tracker.
#include "morva/core/formats/sheets/restore/issues.hpp"

#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::restore {
namespace {

// The slot of a kind in the tally's two-element arrays: texts at 0, numbers at 1.
std::size_t index_of(CellKind kind) {
  return kind == CellKind::TEXT ? 0 : 1;
}

// Rows past `room` are dropped while the counters go on, so the memory per column stays bounded.
// As notes come in reading order, the rows kept are the topmost.
void keep(std::vector<std::int64_t>& refs, std::size_t room, std::int64_t row) {
  if (refs.size() < room) refs.push_back(row);
}

// `count` is the full number of cells, while `cells` names MAX_REFS of them at most: column 3 with
// row 12 gives "C12".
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

// Restored wins over ambiguous: a text with one word put back and another ambiguous counts as
// restored.
CellStatus CountsSnapshot::status_now(const core::restore::RestoreCounts& counts) const {
  if (counts.cells > cells || counts.inside > inside) return CellStatus::RESTORED;
  if (counts.ambiguous > ambiguous) return CellStatus::AMBIGUOUS;
  return CellStatus::MISSED;
}

// `ambiguous` is left alone, since an ambiguous find stays true whether or not the text could be
// written.
void CountsSnapshot::take_back(core::restore::RestoreCounts& counts) const {
  counts.cells = cells;
  counts.inside = inside;
}

void ColumnTally::note(std::int64_t row, CellKind kind, CellStatus status) {
  // Only the first note can describe the header, so its row and the two flags are set together and
  // not touched by later notes.
  if (!first_row_) {
    first_row_ = row;
    first_missed_text_ = kind == CellKind::TEXT && status == CellStatus::MISSED;
    first_kept_text_ = kind == CellKind::TEXT && status == CellStatus::KEPT;
  }
  const std::size_t k = index_of(kind);
  switch (status) {
    case CellStatus::RESTORED:
      ++restored_[k];
      break;
    case CellStatus::AMBIGUOUS:
      ++ambiguous_;
      keep(ambiguous_refs_, MAX_REFS, row);
      break;
    case CellStatus::MISSED:
      ++missed_[k];
      // One more than an issue lists: the header row may be dropped.
      keep(missed_refs_[k], MAX_REFS + 1, row);
      break;
    case CellStatus::KEPT:
      // Nothing is counted for a kept value, yet as a first note it has already set the header
      // fields above.
      break;
  }
}

// Leaves first_row_ unset, which is why empty() looks at this counter as well.
void ColumnTally::note_unencodable(std::int64_t row) {
  ++unencodable_;
  keep(unencodable_refs_, MAX_REFS, row);
}

bool ColumnTally::codes_rewritten() const {
  const std::size_t k = index_of(CellKind::NUMBER);
  // Three quarters is tested in whole numbers, as 4 * part >= 3 * whole. With 6 code reads, 8
  // missed and 4 restored, 24 >= 24 and 40 >= 36 both hold; with 5 code reads, 20 >= 24 fails. The
  // floor of two also keeps a column without code reads from passing as 0 >= 0.
  return first_kept_text_ && code_reads_ >= 2 && 4 * code_reads_ >= 3 * missed_[k] &&
         4 * (restored_[k] + code_reads_) >= 3 * (restored_[k] + missed_[k]);
}

void ColumnTally::add(const ColumnTally& later) {
  // The header fields move over as a set, and only when this tally has no first note; otherwise
  // its own header lies above all of the later rows.
  if (!first_row_ && later.first_row_) {
    first_row_ = later.first_row_;
    first_missed_text_ = later.first_missed_text_;
    first_kept_text_ = later.first_kept_text_;
  }
  // Each list holds the first rows up to its room, so the later rows follow
  // only while there is room left.
  const auto append = [](std::vector<std::int64_t>& refs, const std::vector<std::int64_t>& more,
                         std::size_t room) {
    for (const std::int64_t row : more) keep(refs, room, row);
  };
  for (std::size_t k = 0; k < 2; ++k) {
    restored_[k] += later.restored_[k];
    missed_[k] += later.missed_[k];
    append(missed_refs_[k], later.missed_refs_[k], MAX_REFS + 1);
  }
  ambiguous_ += later.ambiguous_;
  append(ambiguous_refs_, later.ambiguous_refs_, MAX_REFS);
  unencodable_ += later.unencodable_;
  append(unencodable_refs_, later.unencodable_refs_, MAX_REFS);
  code_reads_ += later.code_reads_;
}

void ColumnTally::issues(const std::string& sheet, std::int64_t column,
                         std::vector<core::restore::RestoreIssue>& out) const {
  if (ambiguous_ > 0) {
    out.push_back(make_issue(sheet, column, issue::AMBIGUOUS, ambiguous_, ambiguous_refs_));
  }
  for (CellKind kind : {CellKind::TEXT, CellKind::NUMBER}) {
    const std::size_t k = index_of(kind);
    std::int64_t missed = missed_[k];
    std::vector<std::int64_t> refs = missed_refs_[k];
    // The header is taken off both the count and the list: texts missed in rows 1, 5 and 9 with
    // the header in row 1 leave a count of 2 and rows 5 and 9. The flag is set only together with
    // first_row_, so reading the row here is sound.
    if (kind == CellKind::TEXT && first_missed_text_) {
      --missed;
      if (!refs.empty() && refs.front() == *first_row_) refs.erase(refs.begin());
    }
    // Flags a kind only when at least two of its cells came back and no more were missed than
    // that: 3 restored and 3 missed is an issue, 2 restored and 3 missed is not.
    if (missed >= 1 && restored_[k] >= 2 && missed <= restored_[k]) {
      out.push_back(make_issue(sheet, column, issue::PARTIAL, missed, refs));
    }
  }
  if (unencodable_ > 0) {
    out.push_back(make_issue(sheet, column, issue::UNENCODABLE, unencodable_, unencodable_refs_));
  }
}

// Growing near_ can move its tallies, so the reference returned holds only until the next call.
// Column 1024 is the last found by position; 1025 goes to the map.
ColumnTally& SheetNotes::tally(std::int64_t col) {
  if (col < 1 || col > kNearCols) return far_[col];
  const auto at = static_cast<std::size_t>(col - 1);
  if (at >= near_.size()) near_.resize(at + 1);
  return near_[at];
}

// Creates an empty tally on a column's first use.
ColumnTally& Tracker::col(std::string_view sheet, std::int64_t col) {
  return cols_[{std::string(sheet), col}];
}

void Tracker::note(std::string_view sheet, std::int64_t row, std::int64_t column, CellKind kind,
                   CellStatus status) {
  col(sheet, column).note(row, kind, status);
}

void Tracker::note_unencodable(std::string_view sheet, std::int64_t row, std::int64_t column) {
  col(sheet, column).note_unencodable(row);
}

void Tracker::add(std::string_view sheet, const SheetNotes& notes) {
  for (std::size_t at = 0; at < notes.near_.size(); ++at) {
    // Growing near_ also makes tallies for columns that were never noted; they are skipped so that
    // they do not become columns of the tracker.
    if (!notes.near_[at].empty())
      col(sheet, static_cast<std::int64_t>(at + 1)).add(notes.near_[at]);
  }
  for (const auto& [column, tally] : notes.far_) col(sheet, column).add(tally);
}

std::vector<core::restore::RestoreIssue> Tracker::issues() const {
  std::vector<core::restore::RestoreIssue> out;
  for (const auto& [key, tally] : cols_) {
    const auto& [sheet, column] = key;
    tally.issues(sheet, column, out);
    // Tested after whole columns, and one column gives up to four issues: 199 before the last
    // column can become 203, which the resize below cuts to 200.
    if (out.size() >= MAX_ISSUES) break;
  }
  if (out.size() > MAX_ISSUES) out.resize(MAX_ISSUES);
  return out;
}

std::map<std::string, std::set<std::int64_t>, std::less<>> Tracker::code_columns() const {
  std::map<std::string, std::set<std::int64_t>, std::less<>> out;
  for (const auto& [key, tally] : cols_) {
    // A sheet gets an entry only with its first such column, so an empty map means there are none
    // at all.
    if (tally.codes_rewritten()) out[key.first].insert(key.second);
  }
  return out;
}

}  // namespace morva::core::formats::sheets::restore
