// The vocabulary of realistic fakes in six languages: male and female first
// names, last names and cities per language, and one neutral word list for
// free text. The JSON files ship beside the engine in morva/core/fake/data/;
// each is read and folded once per process on first use and then shared,
// read-only, by every thread. A failed load keeps nothing and is retried by
// the next call. Failures are plain exceptions: they are faults of the
// installation, never of the user's file.
#pragma once

#include <array>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morva::core::fake {

inline constexpr std::array<std::string_view, 6> LANGS = {"it", "en", "es", "fr", "pt", "de"};
inline constexpr std::string_view DEFAULT_LANG = "it";

struct LocaleData {
  std::string lang;
  std::vector<std::string> first_male;
  std::vector<std::string> first_female;
  std::vector<std::string> first_any;  // male names, then female names
  std::vector<std::string> last;
  std::vector<std::string> cities;
  std::unordered_set<std::string> female_folded;
  std::unordered_set<std::string> male_folded;
  std::unordered_set<std::string> last_folded;
  std::unordered_set<std::string> city_folded;
};

// Shows the language only.
std::ostream& operator<<(std::ostream& os, const LocaleData& data);

// The data of `lang`; any code that is not exactly one of LANGS gets the
// DEFAULT_LANG data (whose `lang` is "it").
const LocaleData& locale_data(std::string_view lang);
// The free-text vocabulary, in file order.
const std::vector<std::string>& words();

bool is_female_first_name(std::string_view token);
bool is_first_name(std::string_view token);
bool is_last_name(std::string_view token);

// The language whose last names and cities match the first 300 texts best,
// or `fallback` unless some language scores strictly more. Throws
// MorvaError(INTERNAL, reason "unknown_language") when `fallback` is not one of LANGS.
template <typename Texts>
std::string guess_language(const Texts& texts, std::string_view fallback = DEFAULT_LANG);

// Readers behind the caches, for tests of the file checks.
LocaleData load_locale_file(const std::filesystem::path& file, std::string_view lang);
std::vector<std::string> load_words_file(const std::filesystem::path& file);

namespace detail {
class LanguageScores {
 public:
  explicit LanguageScores(std::string_view fallback);
  // False once 300 texts were scored: the caller stops reading.
  bool add(std::string_view text);
  std::string best() const;

 private:
  std::string fallback_;
  std::array<long, LANGS.size()> scores_{};
  int seen_ = 0;
};
}  // namespace detail

template <typename Texts>
std::string guess_language(const Texts& texts, std::string_view fallback) {
  detail::LanguageScores scores(fallback);
  for (const auto& text : texts)
    if (!scores.add(text)) break;
  return scores.best();
}

}  // namespace morva::core::fake
