#include "morva/core/replace/names.hpp"

#include <algorithm>
#include <ostream>

#include "morva/base/dates.hpp"
#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/fake/text.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/replace/numeric.hpp"

namespace morva::core::replace {
namespace {

// The text a fake stands as inside a name.
std::optional<std::string> text_form(const Raw& raw) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return v;
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
          return label_text(fake::Number(v));
        if constexpr (std::is_same_v<T, bool>) return std::string(v ? "True" : "False");
        if constexpr (std::is_same_v<T, base::Date> || std::is_same_v<T, base::DateTime> ||
                      std::is_same_v<T, base::Time>)
          return base::str(v);
        return std::nullopt;
      },
      raw);
}

// Matches any of the keys as whole words, ignoring case, with any run of
// white space between their words; the longest key first, so a value that
// extends another is replaced as a whole.
base::Regex names_pattern(std::vector<std::string> keys) {
  const base::ScopedCleanse keys_guard(keys);
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return base::cp_length(a) > base::cp_length(b);
  });
  std::string alternatives;
  const base::ScopedCleanse alternatives_guard(alternatives);
  for (const std::string& key : keys) {
    if (!alternatives.empty()) alternatives += '|';
    bool first_word = true;
    for (std::string_view word : base::split(key)) {
      if (!first_word) alternatives += "\\s+";
      alternatives += base::escape(word);
      first_word = false;
    }
  }
  std::string source = "(?<!\\w)(?:" + alternatives + ")(?!\\w)";
  const base::ScopedCleanse source_guard(source);
  return base::Regex(source, base::RegexFlags::IGNORECASE);
}

}  // namespace

std::string member_prefix(std::size_t index) {
  if (index == 0) return "";
  return "f" + std::to_string(index + 1) + "_";
}

NameFakes::NameFakes(NameMap texts) : texts_(std::move(texts)) {
  for (const auto& [id, name] : texts_) {
    std::string norm = normalize(name);
    const base::ScopedCleanse guard(norm);
    candidates_.merge(word_runs(norm));
  }
}

NameFakes::~NameFakes() {
  wipe();
}

void NameFakes::observe(const LocatedValue& lv) {
  if (candidates_.empty()) return;
  const std::string* raw = lv.value().text();
  if (raw == nullptr) return;
  std::string key = normalize(*raw);
  const base::ScopedCleanse guard(key);
  if (candidates_.contains(key) && !first_.contains(key)) first_.emplace(key, lv);
}

NameMap NameFakes::fake(Anonymizer& anon, const SecretValueSet& originals) {
  NameMap result;
  if (first_.empty()) return result;
  const LeakMatcher matcher(originals);
  for (const auto& [id, name] : texts_) {
    // Reproducible order: first occurrence in the normalized name, then text.
    std::vector<std::string> hits = matcher.hits(name);
    const base::ScopedCleanse hits_guard(hits);
    // Moved, never erased: an erase would free the dropped originals' buffers
    // without cleansing them.
    std::vector<std::string> found;
    const base::ScopedCleanse found_guard(found);
    found.reserve(hits.size());
    for (std::string& key : hits)
      if (first_.contains(key)) found.push_back(std::move(key));
    if (found.empty()) continue;

    base::SecretMap<base::SecretString> replacements;
    for (const std::string& key : found) {
      const std::optional<Value> fake = anon.fake_for(first_.find(key)->second);
      std::optional<std::string> text;
      if (fake) text = text_form(fake->raw());
      replacements.emplace(key, text ? std::string_view(*text) : std::string_view(key));
      if (text) base::cleanse_capacity(*text);
    }
    const base::Regex pattern = names_pattern(found);
    // The fake is the one of the first cell met; inside the name it takes the
    // name's own casing, as a cell of that spelling would.
    const bool follow = anon.follow_spelling;
    std::string renamed = pattern.sub(name, [&replacements, follow](const base::Match& m) {
      std::string norm = normalize(m.group());
      const base::ScopedCleanse guard(norm);
      const auto it = replacements.find(norm);
      if (it == replacements.end()) return std::string(m.group());
      if (follow && it->first != it->second) return fake::follow_case(m.group(), it->second);
      return std::string(it->second);
    });
    if (renamed != name)
      result.emplace_back(id, std::move(renamed));
    else
      base::cleanse_capacity(renamed);
  }
  return result;
}

void NameFakes::wipe() {
  for (auto& [id, name] : texts_) base::cleanse_capacity(name);
  texts_.clear();
  // The secret containers overwrite their keys as they free them.
  candidates_.clear();
  first_.clear();
}

std::string to_string(const NameFakes& names) {
  return "NameFakes(<" + std::to_string(names.size()) + " redacted>)";
}

std::ostream& operator<<(std::ostream& os, const NameFakes& names) {
  return os << to_string(names);
}

}  // namespace morva::core::replace
