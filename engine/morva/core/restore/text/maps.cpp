#include "morva/core/restore/text/maps.hpp"

#include <cmath>
#include <future>
#include <ostream>
#include <variant>

#include "morva/base/beside.hpp"
#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/replace/anonymizer.hpp"
#include "morva/core/replace/keyed_secret.hpp"
#include "morva/core/restore/text/dates.hpp"
#include "morva/core/restore/text/numbers.hpp"

namespace morva::core::restore::text {

namespace {

// Longest fake, in code points, that is split as a composite value.
constexpr std::size_t COMPOSITE_FAKE_MAX = 300;

bool is_number(const Raw& raw) {
  return std::holds_alternative<std::int64_t>(raw) || std::holds_alternative<double>(raw);
}

double as_double(const Raw& raw) {
  if (const auto* n = std::get_if<std::int64_t>(&raw)) return static_cast<double>(*n);
  return std::get<double>(raw);
}

// An integer and a float are equal only when the float is exactly that
// integer (2**53 + 1 is not the float 2**53).
bool int_equals_double(std::int64_t n, double x) {
  constexpr double two63 = 9223372036854775808.0;
  if (!std::isfinite(x) || x != std::floor(x) || x < -two63 || x >= two63) return false;
  return static_cast<std::int64_t>(x) == n;
}

// Equality of two raw values: texts character for character, numbers by
// value across integer and float, a date never equal to a date-time.
bool equal_values(const Raw& a, const Raw& b) {
  if (is_number(a) && is_number(b)) {
    const auto* ai = std::get_if<std::int64_t>(&a);
    const auto* bi = std::get_if<std::int64_t>(&b);
    if (ai && bi) return *ai == *bi;
    if (ai) return int_equals_double(*ai, std::get<double>(b));
    if (bi) return int_equals_double(*bi, std::get<double>(a));
    return std::get<double>(a) == std::get<double>(b);
  }
  return a.index() == b.index() && a == b;
}

const base::Regex& name_word() {
  static const base::Regex pattern("^[^\\W\\d_][\\w'.-]*$");
  return pattern;
}

base::SecretString secret(std::string_view text) {
  return base::SecretString(text);
}

}  // namespace

std::optional<std::vector<std::string>> name_words(std::string_view text) {
  const std::string plain = base::replace(text, "\u2019", "'");
  const auto words = base::split(plain);
  if (words.size() < 2 || words.size() > 4) return std::nullopt;
  std::vector<std::string> out;
  for (const auto word : words) {
    if (!name_word().matches_fully(word)) return std::nullopt;
    const auto first = base::decode_utf8_at(word, 0);
    if (!base::isupper(word.substr(0, first.length))) return std::nullopt;
    out.emplace_back(word);
  }
  return out;
}

TextMaps::TextMaps() = default;
TextMaps::~TextMaps() {
  wipe();
}
TextMaps::TextMaps(TextMaps&&) noexcept = default;
TextMaps& TextMaps::operator=(TextMaps&&) noexcept = default;

void TextMaps::add(const Raw& original, const Raw& fake) {
  if (file(original, fake, Sides{true, true})) reset_derived();
}

void TextMaps::add_all(const PairsOf& pairs) {
  // Each direction's tables are written by their own side alone and take
  // the pairs in the same order as one add after another would: the maps
  // come out the same, in about half the time.
  std::future<void> back = base::beside([this, &pairs] {
    pairs([this](const Raw& original, const Raw& fake) {
      file(original, fake, Sides{true, false});
    });
  });
  bool filed = false;
  pairs([this, &filed](const Raw& original, const Raw& fake) {
    filed = file(original, fake, Sides{false, true}) || filed;
  });
  back.get();
  if (filed) reset_derived();
}

bool TextMaps::file(const Raw& original, const Raw& fake, Sides sides) {
  if (std::holds_alternative<std::monostate>(original) ||
      std::holds_alternative<std::monostate>(fake) || equal_values(original, fake)) {
    return false;
  }
  if (std::holds_alternative<bool>(original) || std::holds_alternative<bool>(fake)) return false;
  const auto* original_text = std::get_if<std::string>(&original);
  const auto* fake_text = std::get_if<std::string>(&fake);
  if (original_text && fake_text) {
    text_pair(*original_text, *fake_text, sides);
    part_pairs(*original_text, *fake_text, sides);
    const auto original_number = number_of(*original_text);
    const auto fake_number = number_of(*fake_text);
    if (original_number && fake_number && *original_number != *fake_number) {
      number_pair(*original_number, *fake_number, sides);
    }
    const auto& separator = replace::composite_separator();
    if (base::cp_length(*fake_text) <= COMPOSITE_FAKE_MAX && separator.found_in(*fake_text)) {
      const auto original_parts = separator.split(base::strip(*original_text));
      const auto fake_parts = separator.split(base::strip(*fake_text));
      if (original_parts.size() == fake_parts.size() && original_parts.size() >= 3) {
        for (std::size_t i = 0; i < original_parts.size(); i += 2) {
          if (original_parts[i] != fake_parts[i])
            text_pair(original_parts[i], fake_parts[i], sides);
        }
      }
    }
  } else if (is_number(original) && is_number(fake)) {
    number_pair(as_double(original), as_double(fake), sides);
  } else {
    const auto original_date = as_date(original);
    const auto fake_date = as_date(fake);
    if (original_date && fake_date) {
      if (sides.back) back_dates_.put(*fake_date, *original_date);
      if (sides.forward) fwd_dates_.put(*original_date, *fake_date);
    } else if (original_text) {
      std::string written = shown(fake);
      text_pair(*original_text, written, sides);
      base::cleanse_capacity(written);
    }
  }
  return true;
}

void TextMaps::text_pair(std::string_view original, std::string_view fake, Sides sides) {
  // Counterparts are spliced into converted texts, which are well-formed
  // UTF-8: ill-formed bytes are stored as U+FFFD, as the keys fold them.
  base::SecretString clean_original, clean_fake;
  if (!base::is_valid_utf8(original))
    original = clean_original = secret(base::sanitize_utf8(original));
  if (!base::is_valid_utf8(fake)) fake = clean_fake = secret(base::sanitize_utf8(fake));
  const std::string_view o = base::strip(original);
  const std::string_view f = base::strip(fake);
  const std::size_t f_length = sides.back ? base::cp_length(f) : 0;
  if (f_length >= MIN_TEXT && f_length <= MAX_TEXT) {
    back_texts_.put(secret(fold(f)), secret(o));
    back_spellings_.put(secret(f), secret(o));
  }
  const std::size_t o_length = sides.forward ? base::cp_length(o) : 0;
  if (o_length >= MIN_TEXT && o_length <= MAX_TEXT) {
    fwd_texts_.put(secret(fold(replace::normalize(o))), secret(f));
    fwd_spellings_.put(secret(o), secret(f));
  }
}

void TextMaps::part_pairs(std::string_view original, std::string_view fake, Sides sides) {
  const auto o = name_words(base::strip(original));
  const auto f = name_words(base::strip(fake));
  if (!o || !f || o->size() != f->size()) return;
  const std::string& ol = o->back();
  const std::string& fl = f->back();
  if (base::cp_length(ol) >= MIN_TEXT && base::cp_length(fl) >= MIN_TEXT) {
    const std::string ol_key = fold(ol);
    const std::string fl_key = fold(fl);
    if (ol_key != fl_key) {
      if (sides.back) back_parts_.put(secret(fl_key), secret(ol));
      if (sides.forward) fwd_parts_.put(secret(ol_key), secret(fl));
    }
  }
  if (o->size() == 2) text_pair((*o)[1] + " " + (*o)[0], (*f)[1] + " " + (*f)[0], sides);
}

void TextMaps::number_pair(double original, double fake, Sides sides) {
  // A NaN key could never be found again: nothing reads as NaN.
  if (std::isnan(original) || std::isnan(fake)) return;
  if (sides.back) back_numbers_.put(fake, original);
  if (sides.forward) fwd_numbers_.put(original, fake);
}

void TextMaps::reset_derived() {
  back_words_.reset();
  fwd_words_.reset();
  lookups_.clear();
}

void TextMaps::wipe() {
  back_parts_.clear();
  fwd_parts_.clear();
  back_spellings_.clear();
  fwd_spellings_.clear();
  back_texts_.clear();
  back_numbers_.clear();
  back_dates_.clear();
  fwd_texts_.clear();
  fwd_numbers_.clear();
  fwd_dates_.clear();
  reset_derived();
}

void TextMaps::reserve(std::size_t pairs) {
  back_texts_.reserve(pairs);
  fwd_texts_.reserve(pairs);
  back_spellings_.reserve(pairs);
  fwd_spellings_.reserve(pairs);
}

TextMaps::operator bool() const {
  return !back_texts_.empty() || !back_numbers_.empty() || !back_dates_.empty();
}

std::size_t TextMaps::redacted_count() const {
  return back_texts_.size() + back_numbers_.size();
}

bool TextMaps::has_derived() const {
  return back_words_.has_value() || fwd_words_.has_value() || !lookups_.empty();
}

std::optional<WordFinder> TextMaps::finder(const TextTable& table, const TextTable& parts) {
  std::vector<std::string_view> words;
  for (const auto& entry : table.items()) words.emplace_back(entry.first);
  for (const auto& entry : parts.items()) {
    if (table.get(std::string_view(entry.first)).hit == Hit::MISSING) {
      words.emplace_back(entry.first);
    }
  }
  if (words.empty()) return std::nullopt;
  return WordFinder(words);
}

void TextMaps::build_finders() {
  std::future<std::optional<WordFinder>> back;
  if (!back_words_) back = base::beside([this] { return finder(back_texts_, back_parts_); });
  if (!fwd_words_) fwd_words_ = finder(fwd_texts_, fwd_parts_);
  if (back.valid()) back_words_ = back.get();
}

TextResult TextMaps::to_ai(std::string_view text) {
  if (!fwd_words_) fwd_words_ = finder(fwd_texts_, fwd_parts_);
  const Side side{
      fwd_texts_,     fwd_parts_, fwd_numbers_, fwd_dates_, fwd_words_ ? &*fwd_words_ : nullptr,
      &fwd_spellings_};
  return convert(text, side, Direction::FORWARD, lookups_);
}

TextResult TextMaps::from_ai(std::string_view text) {
  if (!back_words_) back_words_ = finder(back_texts_, back_parts_);
  const Side side{back_texts_,
                  back_parts_,
                  back_numbers_,
                  back_dates_,
                  back_words_ ? &*back_words_ : nullptr,
                  &back_spellings_};
  return convert(text, side, Direction::BACK, lookups_);
}

std::ostream& operator<<(std::ostream& os, const TextMaps& maps) {
  return os << "TextMaps(<" << maps.redacted_count() << " redacted>)";
}

}  // namespace morva::core::restore::text
