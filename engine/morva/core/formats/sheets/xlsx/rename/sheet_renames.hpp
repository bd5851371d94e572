// Sheet renames of one output: every reference to a renamed sheet follows it.
// Stage: writer (and the restore, which renames back). A sheet name can carry
// the very data the zones protect, so a copy may give sheets new names; cell
// formulas (shared, array and 3D ones), defined names, validation and
// conditional-format formulas, table formulas, chart series, shapes and form
// controls linked to cells, hyperlinks into the workbook, pivot sources and
// the workbook's sheet list must then name the new sheets, or the copy stops
// working.
//
// Everything is rewritten lexically on the raw bytes of a part: only the
// elements and attributes that change are re-encoded, every other byte is
// copied, and a part that names no renamed sheet comes back as it was.
// References to other workbooks ([1]Sheet!A1) and text inside a formula's
// string literals are never touched. Every scan is linear in its input, so a
// hostile part costs no more than a large one.
//
// Names are compared by full Unicode case folding. An object never changes
// after construction: any number of threads may share one, and a copy
// behaves identically. The printed form shows only the number of renames.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morva::core::formats::sheets::xlsx {

class SheetRenames {
 public:
  SheetRenames() = default;
  // Old sheet name -> new sheet name. Entries whose new name is empty or
  // exactly the old one are dropped (a change of case alone is kept); of two
  // old names that fold alike, the later one in the map's order wins.
  explicit SheetRenames(const std::map<std::string, std::string>& old_to_new);

  bool empty() const { return renames_.empty(); }
  std::size_t size() const { return renames_.size(); }

  // The renames as given, without the dropped entries: constructing from
  // them gives an equal object (how renames cross to another process).
  const std::map<std::string, std::string>& given() const { return given_; }

  // The new name of sheet `old` (compared without case); nullopt when it is
  // not renamed.
  std::optional<std::string> new_name(std::string_view old) const;

  // The quick test: false when `data` (raw part bytes or a cell's formula
  // body) certainly names no renamed sheet; true when it may. No decoding and
  // no pattern scan, only byte searches.
  bool touches(std::string_view data) const;

  // One formula's text with every sheet prefix that names a renamed sheet
  // (Sheet!, 'Sheet'!, First:Last!) written as the quoted new name; the rest
  // of the text, string literals included, is kept.
  std::string formula(std::string_view text) const;

  // The part's bytes with every reference to a renamed sheet rewritten; the
  // same bytes when nothing changes. `workbook`: the workbook part, whose
  // sheet list is renamed too. FILE_CORRUPT "bad_utf8" (no part) when the
  // text of a formula element or the value of an attribute that a rename may
  // concern is not UTF-8, "bad_char_ref" when such a formula element holds a
  // character reference no text can hold; bytes outside those are never
  // decoded.
  std::string rewrite_xml(std::string_view data, bool workbook = false) const;

 private:
  // The new text of a sheet prefix (Name or First:Last, unquoted, without
  // "!"); nullopt when it stays.
  std::optional<std::string> sheets(std::string_view inner) const;
  std::string rewrite_formula_elements(std::string_view data) const;
  std::string rewrite_formula_attributes(std::string_view data) const;
  std::string rewrite_sheet_attributes(std::string_view data, std::string_view element) const;

  std::map<std::string, std::string> given_;
  // Folded old name -> new name.
  std::map<std::string, std::string, std::less<>> renames_;
  // The search strings of touches(): ASCII, lower-case. Holds the one empty
  // string when a name gives no ASCII piece (every input may name it).
  std::vector<std::string> needles_;
};

std::ostream& operator<<(std::ostream& os, const SheetRenames& renames);
std::string to_string(const SheetRenames& renames);

}  // namespace morva::core::formats::sheets::xlsx
