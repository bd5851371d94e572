// Which target owns a cell: one SheetZones per worksheet, built by resolve()
// from the plan's targets, asked once for every cell that a pass visits (the collect
// pass and the rewrite pass of every format, residual rewrites, validation). Stage: adapter.
// The same module writes the report's A1 notation of a target
// (describe_target).
//
// The rule: a cell belongs to the first target, in plan order, whose
// locators contain it. Whole columns start below the sheet's header row and
// table columns below the table's first row, so header texts are never
// anonymised by accident.
//
// Layout (read by the workbook writer, so part of the interface): a rectangle
// at most WIDE columns wide is stored once under each of its columns in
// `by_col`; a wider one (every whole row among them) is stored once in `wide`.
// After finish() each list is sorted field by field, plan order first, and
// nothing changes any more: lookup() probes one column list up to its first
// hit, then walks `wide` only while an entry could still come earlier in plan
// order. A finished SheetZones holds plain values and may be copied to and
// read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/formats/sheets/inventory.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/formats/sheets/zone_lookup.hpp"
#include "morva/core/model.hpp"

namespace morva::core::formats::sheets {

// The widest rectangle, in columns, stored under each of its columns.
inline constexpr std::int64_t WIDE = 256;

struct ColumnEntry {
  std::int64_t order = 0;  // the target's position in the plan
  std::int64_t r1 = 0;
  std::int64_t r2 = 0;
  std::string target_id;
  friend auto operator<=>(const ColumnEntry&, const ColumnEntry&) = default;
};

struct WideEntry {
  std::int64_t order = 0;
  std::int64_t r1 = 0;
  std::int64_t r2 = 0;
  std::int64_t c1 = 0;
  std::int64_t c2 = 0;
  std::string target_id;
  friend auto operator<=>(const WideEntry&, const WideEntry&) = default;
};

// Implements ZoneLookup, so a finished SheetZones serves the passes as it is.
class SheetZones final : public ZoneLookup {
 public:
  explicit SheetZones(std::string sheet_id) : sheet_id(std::move(sheet_id)) {}

  // Records one rectangle (1-based, inclusive). Reversed bounds store nothing.
  void add(std::int64_t order, const std::string& target_id, std::int64_t r1, std::int64_t c1,
           std::int64_t r2, std::int64_t c2);
  // Sorts the lists; once, after the last add() and before the first lookup().
  void finish();

  // The owning target's id, or nullptr. The pointer stays valid as long as
  // this SheetZones is neither changed nor destroyed.
  const std::string* lookup(std::int64_t row, std::int64_t col) const override;
  bool empty() const override { return by_col.empty() && wide.empty(); }

  std::string sheet_id;
  std::map<std::int64_t, std::vector<ColumnEntry>> by_col;
  std::vector<WideEntry> wide;
};

// "SheetZones(sheet_id=s1, columns=3, wide=1)": positions only.
std::string to_string(const SheetZones& zones);
std::ostream& operator<<(std::ostream& os, const SheetZones& zones);

// Sheet id -> that sheet's header row (0 or absent: none).
using HeaderRows = std::map<std::string, std::int64_t>;

// One finished SheetZones for every sheet a locator of the plan reached. A
// target's `order` is its position in `targets`. Failures are
// MorvaError(E_INVALID_PLAN) with `reason` ("family_mismatch",
// "unknown_sheet", "unknown_table", "bad_table_column", "bad_locator") and
// `target` (the target's id); a table whose stored range is no A1 range is a
// damaged file: MorvaError(E_FILE_CORRUPT, reason "bad_table_ref").
std::map<std::string, SheetZones> resolve(const std::vector<Target>& targets,
                                          const SheetsInventory& inventory,
                                          const HeaderRows& header_rows);

// Where a target lies, for the report: Sales!C2:C201, Sales!C:D, Sales!3:7,
// Orders[Customer, City], joined by "; ". User text (sheet and table names):
// shown to the user, never logged. An id the inventory lacks stands in for
// the name.
std::string describe_target(const SheetsInventory& inventory, const Target& target);

// A sheet name as written before "!": unchanged when, without its "_", it is
// non-empty and all letters and number characters (str.isalnum), else in
// single quotes with each quote doubled.
std::string quote_sheet_name(std::string_view sheet_name);

}  // namespace morva::core::formats::sheets
