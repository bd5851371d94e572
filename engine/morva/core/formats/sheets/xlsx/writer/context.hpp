// What both passes over a workbook package share: the context of one
// worksheet, the one reading of a stored cell as a Value, its located value,
// and the key under which a stored value is known within a target column.
//
// The collect pass collects the values inside the targets and the rewrite pass writes their
// fakes; they must agree value for value and key for key, so both read cells
// only through cell_value() and know repeats only through CacheKey: two cells
// with equal keys lie in the same target column and store the same type,
// style and bytes, hence hold the same value and get the same fake.
//
// Keys hold original cell bytes: their body lives in secure memory, and the
// sets and maps of keys below cleanse their storage when they let go.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/open_file.hpp"
#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/zones.hpp"
#include "morva/core/model.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::xlsx {

// What both passes know of one worksheet. Made afresh for every pass by the
// spreadsheet adapter, one per worksheet, macro sheet and dialog sheet, in
// workbook order. `labels` are header texts (user data): the printed form
// shows the first four fields only. One pass on one thread at a time uses it.
struct SheetContext {
  std::string sheet_id;                          // s1, s2, ...
  std::string part;                              // the worksheet's member name
  std::optional<SheetZones> zones;               // absent: no target on the sheet
  std::int64_t header_row = 0;                   // 0: no header row
  std::map<std::int64_t, std::string> labels;    // column -> header text
  std::map<std::int64_t, std::string> groups{};  // column -> group key, filled on use
};

std::string to_string(const SheetContext& context);
std::ostream& operator<<(std::ostream& os, const SheetContext& context);

// The identity of a stored value within a target column. `body` is the bytes
// between the cell's tags exactly as stored, absent for an empty element.
struct CacheKey {
  std::string target_id;
  std::int64_t col = 0;
  CellType type = CellType::NUMBER;
  std::int64_t style = 0;
  std::optional<base::SecretString> body;
};

// The same key over a token's own bytes, for lookups that copy nothing.
struct CacheKeyRef {
  std::string_view target_id;
  std::int64_t col = 0;
  CellType type = CellType::NUMBER;
  std::int64_t style = 0;
  std::optional<std::string_view> body;
  CacheKeyRef() = default;
  CacheKeyRef(std::string_view target_id, std::int64_t col, CellType type, std::int64_t style,
              std::optional<std::string_view> body)
      : target_id(target_id), col(col), type(type), style(style), body(body) {}
  CacheKeyRef(const CacheKey& key)  // NOLINT: every key is its own reference
      : target_id(key.target_id),
        col(key.col),
        type(key.type),
        style(key.style),
        body(key.body ? std::optional<std::string_view>(*key.body) : std::nullopt) {}
  friend bool operator==(const CacheKeyRef&, const CacheKeyRef&) = default;
};

// Not noexcept on purpose: the standard library then keeps each node's hash
// (see SecretHash).
struct CacheKeyHash {
  using is_transparent = void;
  std::size_t operator()(const CacheKeyRef& key) const;
};

struct CacheKeyEqual {
  using is_transparent = void;
  bool operator()(const CacheKeyRef& a, const CacheKeyRef& b) const noexcept { return a == b; }
};

// The key of a target cell: (target, column, stored type, style, body). Reads
// the token's type (FILE_CORRUPT "bad_cell_type" for an unknown one).
CacheKeyRef cache_key(std::string_view target_id, const CellToken& token);
// An owned copy of a key, for keeping.
CacheKey keep_key(const CacheKeyRef& key);

// A set of keys whose storage is cleansed when it lets go.
using CacheKeySet =
    std::unordered_set<CacheKey, CacheKeyHash, CacheKeyEqual, base::SecureAllocator<CacheKey>>;

// The value of one stored cell. Shared and inline strings give their text
// (EMPTY for nothing or white space only); numbers under a plain number
// format (general, number, text, fraction) are read straight from their text
// (an integer when integral below 2^53; a text that is no finite decimal
// number stays that text); every other cell goes through the general
// conversion in the workbook's date system. A shared-string index that is
// missing, no index or past the table is FILE_CORRUPT
// "bad_shared_string_index" with part "worksheet".
Value cell_value(const CellToken& token, SheetsFile& sf);

// The two halves of cell_value() for a shared-string cell: the index its
// stored value (raw_value()) names, checked as above, and the value of the
// table's entry at that index.
std::int64_t shared_index(const std::optional<std::string>& raw, const SharedStrings& table);
Value shared_string_value(const SharedStrings& table, std::int64_t index);

// The located value of a target cell: its group is the column's group key
// (sheet id ":" column, made once per context), its label the column's header
// text for cells below the header row (empty at or above it).
LocatedValue located(SheetContext& context, const std::string& target_id, const CellToken& token,
                     Value value);

}  // namespace morva::core::formats::sheets::xlsx
