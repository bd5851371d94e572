/*
 * Loads name, city and word lists from JSON data files, keeps them for the life of the process,
 * and answers questions about names from them. Lookups go through locale_data, which reads a
 * language's file on first need and afterwards returns the published record. List entries and the
 * texts compared with them pass through the same detect::fold, so they meet in one form.
 * LanguageScores uses those folded sets to choose the language that best fits a run of texts.
 */
#include "morva/core/fake/locale.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>

#include "morva/base/resources.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/dictionaries.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/fake/reasons.hpp"
#include "morva/core/io/data_file.hpp"

namespace morva::core::fake {
namespace {

// LanguageScores::add returns false once this many texts have been counted.
constexpr int kGuessSample = 300;

std::filesystem::path data_file(std::string_view name) {
  std::string relative = "morva/core/fake/data/";
  relative += name;
  return base::resource_path(relative);
}

nlohmann::json read_json(const std::filesystem::path& file) {
  // Text that is not UTF-8 has always been refused as no JSON.
  static constexpr io::DataFileReasons kReasons{
      .missing = reason::FAKE_DATA_MISSING,
      .unreadable = reason::FAKE_DATA_MISSING,
      .byte_order_mark = reason::FAKE_DATA_BOM,
      .not_utf8 = reason::FAKE_DATA_NOT_JSON,
      .not_json = reason::FAKE_DATA_NOT_JSON,
  };
  return io::read_data_json(file, kReasons);
}

std::vector<std::string> string_list(const nlohmann::json& doc, const char* member) {
  // The check must come first: indexing a const JSON object with an absent key is undefined. An
  // empty list passes, but a single entry that is not a string refuses the whole file.
  if (!doc.contains(member))
    raise_error(ErrorCode::INTERNAL, reason::FAKE_DATA_MISSING_MEMBER, {{"member", member}});
  const auto& value = doc[member];
  if (!value.is_array())
    raise_error(ErrorCode::INTERNAL, reason::FAKE_DATA_NOT_A_LIST, {{"member", member}});
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string())
      raise_error(ErrorCode::INTERNAL, reason::FAKE_DATA_NOT_A_TEXT, {{"member", member}});
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::unordered_set<std::string> folded(const std::vector<std::string>& entries) {
  std::unordered_set<std::string> out;
  for (const auto& e : entries) out.insert(detect::fold(e));
  return out;
}

// Process-wide caches: filled once per key, never changed afterwards. The
// records live as long as the process, so references handed out stay valid.
// A record once loaded is published through an atomic pointer: the fakes of a
// big job ask for the locale data on many threads for every value, and a lock
// taken on each of those asks costs more than the lookups themselves.
struct Caches {
  std::mutex mutex;  // held while a record is loaded and published
  // Owns the records; slot i belongs to LANGS[i], and published[i] only borrows the pointer held
  // here.
  std::array<std::unique_ptr<const LocaleData>, LANGS.size()> locales;
  std::array<std::atomic<const LocaleData*>, LANGS.size()> published{};
  std::unique_ptr<const std::vector<std::string>> words;
  std::atomic<const std::vector<std::string>*> words_published{nullptr};
};

Caches& caches() {
  static Caches instance;
  return instance;
}

// An unknown code falls back to DEFAULT_LANG, then to slot 0, so the result can index the cache
// arrays directly. Codes are compared exactly, so a different letter case counts as unknown.
std::size_t served_index(std::string_view lang) {
  for (std::size_t i = 0; i < LANGS.size(); ++i)
    if (LANGS[i] == lang) return i;
  for (std::size_t i = 0; i < LANGS.size(); ++i)
    if (LANGS[i] == DEFAULT_LANG) return i;
  return 0;
}

std::string_view served_code(std::string_view lang) {
  return LANGS[served_index(lang)];
}

// The token is folded once and the search stops at the first language that passes. Until then each
// language's record is loaded if needed, so a simple name question can read files and throw.
template <typename Test>
bool any_language(std::string_view token, Test test) {
  const std::string folded_token = detect::fold(token);
  for (auto code : LANGS)
    if (test(locale_data(code), folded_token)) return true;
  return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const LocaleData& data) {
  return os << "LocaleData(lang=" << data.lang << ")";
}

LocaleData load_locale_file(const std::filesystem::path& file, std::string_view lang) {
  const nlohmann::json doc = read_json(file);
  if (!doc.is_object()) raise_error(ErrorCode::INTERNAL, reason::LOCALE_DATA_BAD);
  LocaleData data;
  data.lang = std::string(lang);
  data.first_male = string_list(doc, "first_male");
  data.first_female = string_list(doc, "first_female");
  data.last = string_list(doc, "last");
  data.cities = string_list(doc, "cities");
  // Male names come first, then female ones, and a name in both lists appears twice. Reordering
  // would change which name an index selects.
  data.first_any = data.first_male;
  data.first_any.insert(data.first_any.end(), data.first_female.begin(), data.first_female.end());
  data.female_folded = folded(data.first_female);
  data.male_folded = folded(data.first_male);
  data.last_folded = folded(data.last);
  data.city_folded = folded(data.cities);
  return data;
}

std::vector<std::string> load_words_file(const std::filesystem::path& file) {
  const nlohmann::json doc = read_json(file);
  if (!doc.is_array()) raise_error(ErrorCode::INTERNAL, reason::WORD_LIST_BAD);
  std::vector<std::string> out;
  out.reserve(doc.size());
  // Entries that are not strings are kept as their JSON text, so 12 becomes "12" and no position
  // shifts.
  for (const auto& item : doc)
    out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  return out;
}

const LocaleData& locale_data(std::string_view lang) {
  const std::size_t index = served_index(lang);
  Caches& c = caches();
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the finished record.
  if (const LocaleData* ready = c.published[index].load(std::memory_order_acquire)) return *ready;
  // Loaded outside the lock, so that a slow disk holds up no other language;
  // the first record published wins.
  const std::string_view code = LANGS[index];
  std::string name(code);
  name += ".json";
  // Two threads may both load the same language; the later one finds the slot filled and drops its
  // copy. If loading throws, nothing is published and the next call tries again.
  auto loaded = std::make_unique<const LocaleData>(load_locale_file(data_file(name), code));
  std::lock_guard lock(c.mutex);
  if (!c.locales[index]) {
    c.locales[index] = std::move(loaded);
    c.published[index].store(c.locales[index].get(), std::memory_order_release);
  }
  return *c.locales[index];
}

const std::vector<std::string>& words() {
  Caches& c = caches();
  if (const auto* ready = c.words_published.load(std::memory_order_acquire)) return *ready;
  auto loaded =
      std::make_unique<const std::vector<std::string>>(load_words_file(data_file("words.json")));
  std::lock_guard lock(c.mutex);
  if (!c.words) {
    c.words = std::move(loaded);
    c.words_published.store(c.words.get(), std::memory_order_release);
  }
  return *c.words;
}

// The male list is consulted per language, so a name used for both in one language still counts if
// another lists it as female only.
bool is_female_first_name(std::string_view token) {
  return any_language(token, [](const LocaleData& d, const std::string& t) {
    return d.female_folded.contains(t) && !d.male_folded.contains(t);
  });
}

bool is_first_name(std::string_view token) {
  return any_language(token, [](const LocaleData& d, const std::string& t) {
    return d.female_folded.contains(t) || d.male_folded.contains(t);
  });
}

bool is_last_name(std::string_view token) {
  return any_language(
      token, [](const LocaleData& d, const std::string& t) { return d.last_folded.contains(t); });
}

namespace detail {

LanguageScores::LanguageScores(std::string_view fallback) : fallback_(fallback) {
  // An unserved code is mapped to another one and so differs from itself here. best() relies on
  // this check, as its search for fallback_ has no other end.
  if (served_code(fallback) != fallback) raise_error(ErrorCode::INTERNAL, reason::UNKNOWN_LANGUAGE);
}

bool LanguageScores::add(std::string_view text) {
  std::string name_part(text);
  // Only the part before '@' gives name tokens: 'j.berg' becomes 'j' and 'berg'. The city test
  // below still uses the whole text.
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    name_part = std::string(text.substr(0, at));
    for (char& c : name_part)
      if (c == '.' || c == '_') c = ' ';
  }
  for (char& c : name_part)
    if (c == ',') c = ' ';
  std::vector<std::string> tokens;
  for (std::string_view piece : base::split(name_part)) tokens.push_back(detect::fold(piece));
  const std::string whole = detect::fold(text);
  for (std::size_t i = 0; i < LANGS.size(); ++i) {
    const LocaleData& data = locale_data(LANGS[i]);
    // A city counts double a surname, so a single word that is both adds 3. Repeated surname
    // tokens each count.
    if (data.city_folded.contains(whole)) scores_[i] += 2;
    for (const auto& token : tokens)
      if (data.last_folded.contains(token)) scores_[i] += 1;
  }
  return ++seen_ < kGuessSample;
}

std::string LanguageScores::best() const {
  std::size_t fallback_index = 0;
  while (LANGS[fallback_index] != fallback_) ++fallback_index;
  std::size_t best = fallback_index;
  // The strict comparison lets the fallback win ties, including when nothing scored; among other
  // languages level at the top, the earliest in LANGS wins.
  for (std::size_t i = 0; i < LANGS.size(); ++i)
    if (scores_[i] > scores_[best]) best = i;
  return std::string(LANGS[best]);
}

}  // namespace detail
}  // namespace morva::core::fake
