// Fuzz target of sheet renames. The input is a header, a NUL byte and a part:
// the header's first byte holds the workbook flag (bit 0), the rest of it is
// the old sheet names, one a line; each is renamed to a name with characters
// that XML and formulas escape. rewrite_xml must fail only with MorvaError,
// return untouched bytes unchanged and change only what touches() let in;
// formula must never fail and keep a text without "!". The same names, as
// wanted names, must resolve to distinct names no longer than the limit.
#include "morva/core/formats/sheets/xlsx/rename/sheet_renames.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/rename/sheet_names.hpp"

using namespace morva::core::formats::sheets::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (input.empty() || nul == std::string_view::npos) return 0;
  const bool workbook = (input[0] & 1) != 0;
  const std::string_view header = input.substr(1, nul - 1);
  const std::string_view part = input.substr(nul + 1);

  std::map<std::string, std::string> map;
  std::vector<std::string> current;
  std::size_t n = 0;
  for (std::size_t from = 0; from <= header.size();) {
    std::size_t end = header.find('\n', from);
    if (end == std::string_view::npos) end = header.size();
    const std::string name(header.substr(from, end - from));
    map[name] = "N'" + std::to_string(n++) + "&\"<>";
    current.push_back(name);
    from = end + 1;
  }
  const SheetRenames renames(map);

  const bool touched = renames.touches(part);
  try {
    const std::string out = renames.rewrite_xml(part, workbook);
    if (!touched && out != part) __builtin_trap();
  } catch (const morva::core::MorvaError&) {
    if (!touched) __builtin_trap();
  }
  const std::string text = renames.formula(part);
  if (part.find('!') == std::string_view::npos && text != part) __builtin_trap();

  std::map<std::string, std::string> wanted;
  for (const std::string& name : current) wanted[name] = std::string(part.substr(0, 40)) + name;
  std::set<std::string> folded;
  for (const auto& [old_name, new_name] : resolve_renames(current, wanted)) {
    if (utf16_length(new_name) > MAX_SHEET_NAME_LEN) __builtin_trap();
    if (!folded.insert(morva::base::casefold(new_name)).second) __builtin_trap();
  }
  return 0;
}
