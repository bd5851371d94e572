// The column index of one worksheet.
#include "morva/core/formats/sheets/xlsx/colindex.hpp"

#include <memory>
#include <ostream>
#include <queue>
#include <unordered_map>

#include "morva/base/bytes.hpp"
#include "morva/core/formats/sheets/xlsx/reasons.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

// Appends a fixed eight-byte field, so the fields that follow in a key start at the same offset
// whatever the number is; a negative value goes in as its two's complement bits.
void put_int(std::string& key, std::int64_t v) {
  base::append_le64(key, static_cast<std::uint64_t>(v));
}

// (column, type, style, content) as one byte string; the content comes last,
// so the fixed-width fields before it keep keys unambiguous.
std::string cell_key(std::int64_t col, CellType type, std::int64_t style,
                     const std::optional<std::string>& body) {
  std::string key;
  // 18 is 8 bytes of column, 1 of type, 8 of style and 1 of body flag, so the key is built in one
  // allocation.
  key.reserve(18 + (body ? body->size() : 0));
  put_int(key, col);
  key += static_cast<char>(type);
  put_int(key, style);
  // The flag separates a self-closing cell from one whose body is empty; without it both would
  // give the same key and share one Distinct.
  key += body ? '\1' : '\0';
  if (body) key += *body;
  return key;
}

}  // namespace

CellToken Distinct::token(std::int64_t row, std::int64_t col) const {
  return CellToken(row, col, prefix, attrs, body);
}

std::ostream& operator<<(std::ostream& os, const Distinct& cell) {
  return os << "Distinct(prefix='" << cell.prefix
            << "', formula=" << (cell.formula ? "True" : "False") << ", type=" << cell.type
            << ", style=" << cell.style << ")";
}

std::vector<std::int64_t> ColumnIndex::columns() const {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto& entry : rows) out.push_back(entry.first);
  return out;
}

base::Pull<IndexedCell> ColumnIndex::column(std::int64_t col) const {
  const auto r = rows.find(col);
  const auto i = ids.find(col);
  if (r == rows.end() || i == ids.end()) return {};
  // The sequence below tests its position against the rows alone, so a shorter ids vector would be
  // read past its end without this check.
  if (r->second.size() != i->second.size())
    raise_error(ErrorCode::INTERNAL, reason::COLUMN_ARRAYS_DIFFER);
  return base::Pull<IndexedCell>([rs = &r->second, is = &i->second,
                                  col = static_cast<std::uint32_t>(col),
                                  at = std::size_t{0}]() mutable -> std::optional<IndexedCell> {
    if (at >= rs->size()) return std::nullopt;
    const IndexedCell cell{(*rs)[at], col, (*is)[at]};
    ++at;
    return cell;
  });
}

base::Pull<IndexedCell> ColumnIndex::walk(const std::vector<std::int64_t>& columns) const {
  std::vector<base::Pull<IndexedCell>> parts;
  for (std::int64_t col : columns) {
    if (rows.count(col)) parts.push_back(column(col));
  }
  if (parts.empty()) return {};
  if (parts.size() == 1) return std::move(parts.front());

  // A k-way merge over the heads of the column sequences.
  struct Merge {
    std::vector<base::Pull<IndexedCell>> parts;
    using Head = std::pair<IndexedCell, std::size_t>;
    // std::greater turns the queue into a min-heap by row, column, id and then part number: of the
    // heads (row 2, column 1) and (row 1, column 3) the second comes out first. The merged order
    // relies on the rows of a column ascending in file order.
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  };
  auto merge = std::make_shared<Merge>();
  merge->parts = std::move(parts);
  for (std::size_t k = 0; k < merge->parts.size(); ++k) {
    if (auto head = merge->parts[k].next()) merge->heads.emplace(*head, k);
  }
  return base::Pull<IndexedCell>([merge]() -> std::optional<IndexedCell> {
    if (merge->heads.empty()) return std::nullopt;
    // The structured binding copies the head, so cell and k stay valid after pop() has destroyed
    // the entry.
    const auto [cell, k] = merge->heads.top();
    merge->heads.pop();
    // Refilling from the part just taken keeps one head in the heap for each part that still has
    // cells.
    if (auto head = merge->parts[k].next()) merge->heads.emplace(*head, k);
    return cell;
  });
}

void ColumnIndex::wipe() {
  cells.clear();
  // clear() alone would keep the vector's capacity.
  cells.shrink_to_fit();
  rows.clear();
  ids.clear();
}

std::ostream& operator<<(std::ostream& os, const ColumnIndex& index) {
  return os << "ColumnIndex(count=" << index.count << ")";
}

ColumnIndex build(io::ByteSource& src, CancelToken* cancel, ScanOptions options) {
  ColumnIndex index;
  std::unordered_map<std::string, std::uint32_t> seen;
  auto tokens = iter_cell_tokens(src, cancel, options);
  while (auto token = tokens.next()) {
    const CellType type = token->type();
    const std::int64_t style = token->style();
    std::string key = cell_key(token->col, type, style, token->body);
    // The candidate id is the position the next Distinct would get, and a known key keeps its old
    // one: for cells A, B, A the ids are 0, 1, 0.
    auto [it, added] =
        seen.try_emplace(std::move(key), static_cast<std::uint32_t>(index.cells.size()));
    if (added) {
      // Read ahead of the moves in the next statement, which strip the token of its bytes; the
      // key, type and style were taken earlier for the same reason.
      const bool formula = token->has_formula();
      index.cells.push_back(Distinct{std::move(token->prefix), std::move(token->attrs),
                                     std::move(token->body), formula, type, style});
    }
    // Rows and ids are appended as a pair for a repeated cell too, which keeps the two vectors
    // parallel as column() demands.
    index.rows[token->col].push_back(static_cast<std::uint32_t>(token->row));
    index.ids[token->col].push_back(it->second);
    ++index.count;
  }
  return index;
}

}  // namespace morva::core::formats::sheets::xlsx
