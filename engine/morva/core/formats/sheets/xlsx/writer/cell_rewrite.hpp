// One target cell re-encoded with its fake, and the number text the writer
// and the restore put into cells. The cell keeps its prefix and every
// attribute but "t" and "vm" byte for byte; only its value changes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "morva/core/formats/sheets/xlsx/cells/tokens.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"
#include "morva/core/values.hpp"

namespace morva::core::formats::sheets::xlsx {

// A number as a cell stores it: an integer, or a double.
using CellNumber = std::variant<std::int64_t, double>;

// The number text of a cell: "1"/"0" for booleans, an integer's digits, a
// double's shortest round-trip text positional for decimal exponents -4..15
// and with a two-digit signed exponent otherwise, without a trailing ".0"
// (1234.0 -> "1234", 1e-05 -> "1e-05", 1e16 -> "1e+16", -0.0 -> "-0"). A
// double that is not finite is E_INTERNAL "bad_fake": no cell holds one.
std::string number_text(bool value);
std::string number_text(std::int64_t value);
std::string number_text(double value);
std::string number_text(const CellNumber& value);

// A date serial rounded to ten decimals, half to even on the exact binary
// value; a whole result comes back as an integer.
CellNumber round_serial(double serial);

// The complete new element for a target cell and its fake:
//   text     -> an inline string for an inline-string cell or a package
//               without a shared-string table, else a shared string whose
//               index `book` gives (new, the same for the same text); a
//               caller that writes one fake many times may keep that index in
//               `shared_index` (negative: not known yet, filled here) and
//               spare the table the lookup of the text;
//   boolean  -> E_INTERNAL "bool_fake";
//   number   -> a number cell with number_text;
//   date     -> ISO text in a "d" cell, else the serial of the workbook's date
//               system as number text (the style stays);
//   anything else (a time of day, nothing) -> E_INTERNAL "unsupported_fake".
std::string rewrite_cell(const CellToken& token, const Raw& fake, SharedStringBook& book,
                         bool date1904, std::int64_t* shared_index = nullptr);

}  // namespace morva::core::formats::sheets::xlsx
