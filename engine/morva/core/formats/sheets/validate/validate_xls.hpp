// The validation of the new .xlsx that the legacy writer makes for an .xls
// input: its XML members well-formed, its sheets carrying the expected names
// in the expected order, every cell outside the zones holding the same value
// as the input's, and no cell inside a zone still holding an original. The
// input is read by the legacy workbook reader, the copy by the package
// reader; both give typed values (text, integer, floating number, boolean,
// date, date-time, time, duration), empty cells as the empty text.
//
// Cells are compared on their plain value: a date-time at exactly midnight
// stands for its date, an integral floating number for its integer. Values of
// different kinds differ: the text "5" and the number 5, a date and a
// date-time with a time of day.
//
// "package_invalid" (the copy is no ZIP archive, a member cannot be read, the
// package reader refuses it) comes alone; otherwise the codes are
// "xml_not_well_formed", "structure_changed" (and then no cell is compared),
// "non_target_changed" and "leak_in_zone". An error while reading a sheet's
// cells, of the input or of the copy, propagates. No warning, place or
// timing is recorded. Runs on the caller's thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/zone_lookup.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::formats::sheets {

namespace xls {
class LegacyWorkbook;
}

// One sheet of the input, in the input's order: its id, the name it must
// have in the copy (after renames), its zones (null when none).
struct XlsValidationSheet {
  std::string sheet_id;
  std::string name;  // user text: never printed
  std::shared_ptr<const ZoneLookup> zones;
};

ValidationResult validate_xls(const xls::LegacyWorkbook& legacy_in,
                              const std::filesystem::path& out,
                              const std::vector<XlsValidationSheet>& sheets,
                              const SecretValueSet& originals);

}  // namespace morva::core::formats::sheets
