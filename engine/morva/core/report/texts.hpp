// The words and numbers of the HTML report: the six text catalogs, the lookup
// that fills their placeholders, and counts, durations and sizes in each
// language's number style. Stage: serve — the report is the one text of the
// export written for people.
//
// Catalogs are JSON objects shipped beside the engine in
// morva/core/report/i18n/<lang>.json. The code holds only the keys; a key a
// language lacks falls back to English, then to the key itself, so a missing
// translation never breaks a report. Each catalog is read once per process and
// argument and then shared read-only by every thread; a failed read keeps
// nothing and is tried again by the next call. A catalog that cannot be read
// is a fault of the installation: MorvaError INTERNAL.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morva::core::report {

// The report languages; English is every other language's fallback.
inline constexpr std::array<std::string_view, 6> LANGS = {"it", "en", "es", "fr", "pt", "de"};
inline constexpr std::string_view FALLBACK_LANG = "en";

// `lang` when it is exactly one of LANGS, else "en".
std::string_view report_lang(std::string_view lang);

using Catalog = std::map<std::string, std::string, std::less<>>;

// The catalog of `lang`, key to text; a code outside LANGS reads the English
// file. Kept for the life of the process under `lang` exactly as given.
// Failures: reason "report_catalog_missing" (no readable file),
// "report_catalog_not_json", "bad_report_catalog" (JSON that is no object).
const Catalog& catalog(std::string_view lang);

// Reads one catalog file with the checks of catalog(); no memo. A member whose
// value is not a JSON string keeps its JSON text.
Catalog load_catalog_file(const std::filesystem::path& file);

// Named placeholder values, already written as text.
using Placeholders = std::vector<std::pair<std::string_view, std::string>>;

// Fills "{name}" from `values`; "{{" and "}}" stand for single braces. Names
// are ASCII letters, digits and "_". A name not given is INTERNAL
// "unknown_placeholder"; a lone brace or any other field syntax is INTERNAL
// "bad_placeholder". Values the text does not use are ignored.
std::string fill_placeholders(std::string_view text, const Placeholders& values);

// The text lookup of one rendering, bound to one language: the language's
// text of a key, else the English text, else the key. Both catalogs are loaded
// when it is made.
class Translator {
 public:
  explicit Translator(std::string_view lang);
  // Over catalogs the caller keeps alive (tests of the fallbacks).
  Translator(std::string_view lang, const Catalog& own, const Catalog& english)
      : lang_(report_lang(lang)), own_(&own), english_(&english) {}

  std::string_view lang() const { return lang_; }
  // The text as it stands: braces are not interpreted.
  std::string operator()(std::string_view key) const;
  // The text with its placeholders filled (fill_placeholders); with no values
  // at all, the text as it stands.
  std::string operator()(std::string_view key, const Placeholders& values) const;

 private:
  std::string_view raw(std::string_view key) const;

  std::string_view lang_;
  const Catalog* own_;
  const Catalog* english_;
};

// A whole number: groups of three digits separated in the language's style
// ("1,234" in en, "1.234" in it/es/pt/de, U+202F between groups in fr).
std::string int_text(std::int64_t n, std::string_view lang);
// A real number with exactly `decimals` digits after the language's decimal
// mark (none and no mark for 0), rounded half-even on the exact double, the
// whole part grouped as int_text groups it.
std::string num_text(double x, std::string_view lang, int decimals = 1);
// A size in bytes: MB (of 1,048,576 bytes) from 1,048,576 bytes on, else KB
// (of 1,024), one decimal, the unit after a blank in every language.
std::string size_text(std::int64_t n, std::string_view lang);

}  // namespace morva::core::report
