// Cleaning and resolving sheet names. Lengths and cuts count UTF-16 code
// units (see MAX_SHEET_NAME_LEN); names compare by full case folding.
#include "morva/core/formats/sheets/xlsx/rename/sheet_names.hpp"

#include <set>

#include "morva/base/text.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

bool is_forbidden(char32_t cp) {
  switch (cp) {
    case U'[':
    case U']':
    case U':':
    case U'*':
    case U'?':
    case U'/':
    case U'\\':
      return true;
    default:
      return cp < 0x20;
  }
}

std::size_t utf16_units(char32_t cp) {
  return cp > 0xFFFF ? 2 : 1;
}

// The longest prefix of `text` whose UTF-16 length is at most `limit`; a
// character is never split.
std::string_view cut_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8_at(text, pos);
    units += utf16_units(step.cp);
    if (units > limit) return text.substr(0, pos);
    pos += step.length;
  }
  return text;
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8_at(text, pos);
    units += utf16_units(step.cp);
    pos += step.length;
  }
  return units;
}

std::optional<std::string> clean_sheet_name(std::string_view raw) {
  std::string replaced;
  replaced.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const base::Utf8Step step = base::decode_utf8_at(raw, pos);
    base::append_utf8(replaced, is_forbidden(step.cp) ? U' ' : step.cp);
    pos += step.length;
  }
  const std::string joined = base::join(base::split(replaced), " ");
  // After the join the only white space left is U+0020.
  constexpr std::string_view kEnds = "' ";
  std::string_view name = base::strip(joined, kEnds);
  if (utf16_length(name) > MAX_SHEET_NAME_LEN)
    name = base::rstrip(cut_utf16(name, MAX_SHEET_NAME_LEN), kEnds);
  if (name.empty() || base::casefold(name) == "history") return std::nullopt;
  return std::string(name);
}

std::vector<std::pair<std::string, std::string>> resolve_renames(
    const std::vector<std::string>& current, const std::map<std::string, std::string>& requested) {
  struct Wanted {
    const std::string* sheet;
    std::string name;
  };
  std::set<std::string> taken;
  std::vector<Wanted> renamed;
  std::set<std::string_view> seen;
  for (const std::string& sheet : current) {
    if (!seen.insert(sheet).second) continue;  // a repeated name counts once
    std::optional<std::string> cleaned;
    if (const auto it = requested.find(sheet); it != requested.end())
      cleaned = clean_sheet_name(it->second);
    if (!cleaned || *cleaned == sheet) {
      taken.insert(base::casefold(sheet));
    } else {
      renamed.push_back({&sheet, std::move(*cleaned)});
    }
  }
  std::vector<std::pair<std::string, std::string>> result;
  for (Wanted& wanted : renamed) {
    std::string candidate = wanted.name;
    std::string folded = base::casefold(candidate);
    for (int n = 2; taken.contains(folded); ++n) {
      const std::string suffix = " (" + std::to_string(n) + ")";
      candidate =
          std::string(base::rstrip(cut_utf16(wanted.name, MAX_SHEET_NAME_LEN - suffix.size()))) +
          suffix;
      folded = base::casefold(candidate);
    }
    taken.insert(std::move(folded));
    result.emplace_back(*wanted.sheet, std::move(candidate));
  }
  return result;
}

bool is_external_part(std::string_view name) {
  constexpr std::string_view kFolder = "xl/externallinks/";
  if (name.size() < kFolder.size()) return false;
  for (std::size_t i = 0; i < kFolder.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFolder[i]) return false;
  }
  return true;
}

}  // namespace morva::core::formats::sheets::xlsx
