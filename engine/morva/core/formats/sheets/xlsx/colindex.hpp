// The column index: one worksheet held in memory column by column after one
// read, so that the analyses run again at every change of the zones (the
// check before export, the inspector's samples, the linked-files check) need
// not re-read the part. Reader stage, built on the cell tokenizer.
//
// Every distinct stored cell of a column (same column, stored type, style
// index and content) is kept once as a Distinct; per column, the row of each
// cell and the id of its Distinct are kept in file order (two 4-byte integers
// per cell). The index lives in memory only and is never written anywhere.
//
// Thread safety: none of its own; built, then read, by one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "morva/base/pull.hpp"
#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"

namespace morva::core::formats::sheets::xlsx {

// One distinct stored cell: the prefix and attribute bytes of its first
// occurrence in file order (that cell's own "r" included), its content and
// what the tokenizer read of it. Prints prefix, formula, type and style only.
struct Distinct {
  std::string prefix;
  std::string attrs;
  std::optional<std::string> body;
  bool formula = false;
  CellType type = CellType::NUMBER;
  std::int64_t style = 0;

  // A new token at the given position. Its attribute bytes still carry the
  // first occurrence's reference: never write or digest such a token as the
  // cell at (row, col), only read its type, style, value and text.
  CellToken token(std::int64_t row, std::int64_t col) const;
};

std::ostream& operator<<(std::ostream& os, const Distinct& cell);

// One position handed out by a walk: row, column and the Distinct's id.
struct IndexedCell {
  std::uint32_t row;
  std::uint32_t col;
  std::uint32_t id;
  friend auto operator<=>(const IndexedCell&, const IndexedCell&) = default;
};

// A worksheet column by column. Prints its count only.
class ColumnIndex {
 public:
  std::vector<Distinct> cells;                              // ids are positions
  std::map<std::int64_t, std::vector<std::uint32_t>> rows;  // per column, file order
  std::map<std::int64_t, std::vector<std::uint32_t>> ids;   // parallel to rows
  std::int64_t count = 0;

  // Columns that hold cells, ascending.
  std::vector<std::int64_t> columns() const;
  // The cells of the listed columns by row, then column (then id); columns
  // without cells are skipped. The index must outlive the walk and must not
  // be wiped while it runs.
  base::Pull<IndexedCell> walk(const std::vector<std::int64_t>& columns) const;
  // One column in file order.
  base::Pull<IndexedCell> column(std::int64_t col) const;
  // Drops every stored byte and position; count keeps its value.
  void wipe();
};

std::ostream& operator<<(std::ostream& os, const ColumnIndex& index);

// Reads a worksheet part once through the tokenizer. Failures of the
// tokenizer, of the source and of a token's type pass unchanged; a failed
// build gives nothing.
ColumnIndex build(io::ByteSource& src, CancelToken* cancel = nullptr, ScanOptions options = {});

}  // namespace morva::core::formats::sheets::xlsx
