#include "morva/core/restore/text/maps.hpp"

#include <algorithm>
#include <array>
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
#include "morva/core/restore/text/phones.hpp"
#include "morva/core/restore/text/urls.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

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

struct TextMaps::Filing {
  template <typename T>
  using Entries = std::vector<std::pair<T, T>, base::SecureAllocator<std::pair<T, T>>>;
  Entries<base::SecretString> back_texts, fwd_texts, back_parts, fwd_parts, back_spellings,
      fwd_spellings, back_grouped, fwd_grouped, back_phone_parts, fwd_phone_parts;
  Entries<double> back_numbers, fwd_numbers;
  Entries<base::Date> back_dates, fwd_dates;
  ToldOrders told_orders{};
  EitherDates either_dates;
};

namespace {

// Pairs taken at a time by add_all, and the share of them one thread files.
constexpr std::size_t FILING_BLOCK = 16'384;
constexpr std::size_t FILING_SLICE = 1'024;
constexpr std::size_t MAX_FILING_THREADS = 8;
// Text keys from which the largest tables are emptied on threads of their own.
constexpr std::size_t PARALLEL_WIPE_MIN = 50'000;

// The place of a separator of day, month and year among "/", "." and "-".
std::size_t separator_place(char separator) {
  return separator == '/' ? 0 : separator == '.' ? 1 : 2;
}

}  // namespace

void TextMaps::add(const Raw& original, const Raw& fake) {
  std::vector<Filing> one(1);
  if (!file(original, fake, one.front())) return;
  enter(one, 1);
  reset_derived();
}

void TextMaps::add_all(const PairsOf& pairs) {
  // Working out a pair's entries (folding, name words, numbers) is most of
  // the cost and reads nothing of the tables, so a block's pairs are filed
  // on several threads; each table then takes its entries on one thread, in
  // the pairs' order, so the maps come out as one add after another makes
  // them.
  const std::size_t threads = std::min(platform::processor_count(), MAX_FILING_THREADS);
  // Numbers and dates are user data too: the block's memory is overwritten
  // when it is freed, its texts' own buffers as each block is done.
  std::vector<std::pair<Raw, Raw>, base::SecureAllocator<std::pair<Raw, Raw>>> block;
  const auto cleanse_block = [&block] {
    for (auto& [original, fake] : block) {
      cleanse_text(original);
      cleanse_text(fake);
    }
    block.clear();
  };
  bool filed = false;
  // A block's entries go into the tables beside the filing of the next
  // block, which reads nothing of them; blocks enter one after another.
  std::vector<Filing> entering_filings;
  std::future<void> entering;
  const auto entered = [&entering] {
    if (entering.valid()) entering.get();
  };
  const auto file_block = [&] {
    std::vector<Filing> filings((block.size() + FILING_SLICE - 1) / FILING_SLICE);
    std::vector<char> any(filings.size(), 0);
    platform::run_parts(threads, filings.size(), [&](std::size_t slice) {
      const std::size_t to = std::min(block.size(), (slice + 1) * FILING_SLICE);
      for (std::size_t i = slice * FILING_SLICE; i < to; ++i)
        if (file(block[i].first, block[i].second, filings[slice])) any[slice] = 1;
    });
    filed = filed || std::find(any.begin(), any.end(), 1) != any.end();
    cleanse_block();
    entered();
    entering_filings = std::move(filings);
    entering =
        base::beside([this, &entering_filings, threads] { enter(entering_filings, threads); });
  };
  try {
    block.reserve(FILING_BLOCK);
    pairs([&](const Raw& original, const Raw& fake) {
      block.emplace_back(original, fake);
      if (block.size() == FILING_BLOCK) file_block();
    });
    if (!block.empty()) file_block();
    entered();
  } catch (...) {
    // Nothing goes on touching the tables once this returns.
    if (entering.valid()) entering.wait();
    cleanse_block();
    if (filed) reset_derived();
    throw;
  }
  if (filed) reset_derived();
}

void TextMaps::enter(std::vector<Filing>& filings, std::size_t threads) {
  const auto enter_all = [&filings](auto& table, auto Filing::*entries) {
    for (Filing& filing : filings)
      for (auto& [key, value] : filing.*entries) table.put(std::move(key), std::move(value));
  };
  // The largest tables first, so that no thread is left with two of them.
  const std::array<std::function<void()>, 15> tables = {
      [&] { enter_all(back_texts_, &Filing::back_texts); },
      [&] { enter_all(fwd_texts_, &Filing::fwd_texts); },
      [&] { enter_all(back_spellings_, &Filing::back_spellings); },
      [&] { enter_all(fwd_spellings_, &Filing::fwd_spellings); },
      [&] { enter_all(back_parts_, &Filing::back_parts); },
      [&] { enter_all(fwd_parts_, &Filing::fwd_parts); },
      [&] { enter_all(back_numbers_, &Filing::back_numbers); },
      [&] { enter_all(fwd_numbers_, &Filing::fwd_numbers); },
      [&] { enter_all(back_dates_, &Filing::back_dates); },
      [&] { enter_all(fwd_dates_, &Filing::fwd_dates); },
      [&] { enter_all(back_grouped_, &Filing::back_grouped); },
      [&] { enter_all(fwd_grouped_, &Filing::fwd_grouped); },
      [&] { enter_all(back_phone_parts_, &Filing::back_phone_parts); },
      [&] { enter_all(fwd_phone_parts_, &Filing::fwd_phone_parts); },
      [&] {
        for (Filing& filing : filings) {
          for (std::size_t sep = 0; sep < told_orders_.size(); ++sep)
            for (std::size_t order = 0; order < 2; ++order)
              told_orders_[sep][order] += filing.told_orders[sep][order];
          either_dates_.insert(either_dates_.end(), filing.either_dates.begin(),
                               filing.either_dates.end());
        }
      },
  };
  platform::run_parts(threads, tables.size(), [&](std::size_t t) { tables[t](); });
}

bool TextMaps::file(const Raw& original, const Raw& fake, Filing& into) {
  if (std::holds_alternative<std::monostate>(original) ||
      std::holds_alternative<std::monostate>(fake) || equal_values(original, fake)) {
    return false;
  }
  if (std::holds_alternative<bool>(original) || std::holds_alternative<bool>(fake)) return false;
  const auto* original_text = std::get_if<std::string>(&original);
  const auto* fake_text = std::get_if<std::string>(&fake);
  if (original_text && fake_text) {
    text_pair(*original_text, *fake_text, into);
    part_pairs(*original_text, *fake_text, into);
    grouped_pair(*original_text, *fake_text, into);
    url_pairs(*original_text, *fake_text, into);
    const auto original_number = number_of(*original_text);
    const auto fake_number = number_of(*fake_text);
    if (original_number && fake_number && *original_number != *fake_number) {
      number_pair(*original_number, *fake_number, into);
    }
    // A date held as text (delimited text holds every date so) is a date
    // however a question writes it: "2 Nov 2022" for "2022-11-02".
    if (const auto dates = date_texts(*original_text, *fake_text)) {
      using Order = DateTexts::Order;
      if (dates->order == Order::EITHER) {
        into.either_dates.push_back(*dates);
      } else {
        if (dates->order != Order::ISO)
          ++into.told_orders[separator_place(dates->separator)]
                            [dates->order == Order::DAY_FIRST ? 0 : 1];
        if (dates->dates.first != dates->dates.second) {
          into.back_dates.emplace_back(dates->dates.second, dates->dates.first);
          into.fwd_dates.emplace_back(dates->dates.first, dates->dates.second);
        }
      }
    }
    const auto& separator = replace::composite_separator();
    if (replace::has_composite_separator(*fake_text) &&
        base::cp_length(*fake_text) <= COMPOSITE_FAKE_MAX) {
      const auto original_parts = separator.split(base::strip(*original_text));
      const auto fake_parts = separator.split(base::strip(*fake_text));
      if (original_parts.size() == fake_parts.size() && original_parts.size() >= 3) {
        for (std::size_t i = 0; i < original_parts.size(); i += 2) {
          if (original_parts[i] != fake_parts[i]) text_pair(original_parts[i], fake_parts[i], into);
        }
      }
    }
  } else if (is_number(original) && is_number(fake)) {
    number_pair(as_double(original), as_double(fake), into);
  } else {
    const auto original_date = as_date(original);
    const auto fake_date = as_date(fake);
    if (original_date && fake_date) {
      into.back_dates.emplace_back(*fake_date, *original_date);
      into.fwd_dates.emplace_back(*original_date, *fake_date);
    } else if (original_text) {
      std::string written = shown(fake);
      text_pair(*original_text, written, into);
      base::cleanse_capacity(written);
    }
  }
  return true;
}

void TextMaps::text_pair(std::string_view original, std::string_view fake, Filing& into) {
  // Counterparts are spliced into converted texts, which are well-formed
  // UTF-8: ill-formed bytes are stored as U+FFFD, as the keys fold them.
  base::SecretString clean_original, clean_fake;
  if (!base::is_valid_utf8(original))
    original = clean_original = secret(base::sanitize_utf8(original));
  if (!base::is_valid_utf8(fake)) fake = clean_fake = secret(base::sanitize_utf8(fake));
  const std::string_view o = base::strip(original);
  const std::string_view f = base::strip(fake);
  const std::size_t f_length = base::cp_length(f);
  if (f_length >= MIN_TEXT && f_length <= MAX_TEXT) {
    into.back_texts.emplace_back(secret(fold(f)), secret(o));
    into.back_spellings.emplace_back(secret(f), secret(o));
  }
  const std::size_t o_length = base::cp_length(o);
  if (o_length >= MIN_TEXT && o_length <= MAX_TEXT) {
    into.fwd_texts.emplace_back(secret(fold(replace::normalize(o))), secret(f));
    into.fwd_spellings.emplace_back(secret(o), secret(f));
  }
}

void TextMaps::part_pairs(std::string_view original, std::string_view fake, Filing& into) {
  // The fake first: a placeholder or code is one word, told at once, and
  // the original's words need not be matched then.
  const auto f = name_words(base::strip(fake));
  if (!f) return;
  const auto o = name_words(base::strip(original));
  if (!o || o->size() != f->size()) return;
  const std::string& ol = o->back();
  const std::string& fl = f->back();
  if (base::cp_length(ol) >= MIN_TEXT && base::cp_length(fl) >= MIN_TEXT) {
    const std::string ol_key = fold(ol);
    const std::string fl_key = fold(fl);
    if (ol_key != fl_key) {
      into.back_parts.emplace_back(secret(fl_key), secret(ol));
      into.fwd_parts.emplace_back(secret(ol_key), secret(fl));
    }
  }
  if (o->size() == 2) text_pair((*o)[1] + " " + (*o)[0], (*f)[1] + " " + (*f)[0], into);
}

void TextMaps::url_pairs(std::string_view original, std::string_view fake, Filing& into) {
  // Only a question writes a cell's address shorter; an answer echoes the
  // fake it was given.
  for (std::string& form : shorter_url_forms(original)) {
    if (base::cp_length(form) >= MIN_TEXT)
      into.fwd_parts.emplace_back(secret(fold(form)), secret(base::strip(fake)));
    base::cleanse_capacity(form);
  }
}

void TextMaps::grouped_pair(std::string_view original, std::string_view fake, Filing& into) {
  const auto put = [&](const std::optional<std::string>& o, const std::optional<std::string>& f) {
    if (!o || !f) return false;
    into.back_grouped.emplace_back(secret(*f), secret(base::strip(original)));
    into.fwd_grouped.emplace_back(secret(*o), secret(base::strip(fake)));
    return true;
  };
  // A part of a phone-like value that a text may write alone; found only
  // where no whole value is.
  const auto put_part = [&](std::optional<std::string_view> o, std::optional<std::string_view> f) {
    if (!o || !f) return;
    into.back_phone_parts.emplace_back(secret(*phone_digits(*f)), secret(*o));
    into.fwd_phone_parts.emplace_back(secret(*phone_digits(*o)), secret(*f));
  };
  // A letter among the digits may be an extension's marker or belong to an
  // identifier: such a value is found either way.
  put(identifier_key(original), identifier_key(fake));
  if (!put(phone_digits(original), phone_digits(fake))) return;
  // Without the country code; and a phone with an extension is also its
  // number alone, with or without the code. The fake keeps the original's
  // layout, so its number ends where the original's does.
  put_part(national_part(original), national_part(fake));
  const std::optional<std::string_view> o_main = phone_main(original);
  const std::optional<std::string_view> f_main = phone_main(fake);
  if (!o_main || !f_main) return;
  put_part(o_main, f_main);
  put_part(national_part(*o_main), national_part(*f_main));
}

void TextMaps::number_pair(double original, double fake, Filing& into) {
  // A NaN key could never be found again: nothing reads as NaN.
  if (std::isnan(original) || std::isnan(fake)) return;
  into.back_numbers.emplace_back(fake, original);
  into.fwd_numbers.emplace_back(original, fake);
}

void TextMaps::reset_derived() {
  back_words_.reset();
  fwd_words_.reset();
  lookups_.clear();
}

void TextMaps::wipe() {
  // Every entry is overwritten as it is freed. The four largest tables of a
  // big export are emptied side by side; without a thread to be had, what
  // they still hold is emptied here.
  const std::array<std::function<void()>, 4> largest = {
      [this] { back_texts_.clear(); }, [this] { fwd_texts_.clear(); },
      [this] { back_spellings_.clear(); }, [this] { fwd_spellings_.clear(); }};
  if (back_texts_.size() + fwd_texts_.size() >= PARALLEL_WIPE_MIN) {
    try {
      platform::run_in_slices(largest.size(), largest.size(), 1,
                              [&](std::size_t from, std::size_t to) {
                                for (std::size_t t = from; t < to; ++t) largest[t]();
                              });
    } catch (...) {
    }
  }
  for (const auto& clear : largest) clear();
  back_parts_.clear();
  fwd_parts_.clear();
  back_grouped_.clear();
  fwd_grouped_.clear();
  back_phone_parts_.clear();
  fwd_phone_parts_.clear();
  back_numbers_.clear();
  back_dates_.clear();
  fwd_numbers_.clear();
  fwd_dates_.clear();
  EitherDates().swap(either_dates_);
  told_orders_ = {};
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

void TextMaps::settle_dates() {
  if (either_dates_.empty()) return;
  EitherDates unsettled;
  for (const DateTexts& either : either_dates_) {
    // Only an order that every pair with the same separator which told one
    // told: one convention, or none is taken. A full stop joins the fields
    // of dates written day first, unless the pairs tell otherwise.
    const auto& [day_first, month_first] = told_orders_[separator_place(either.separator)];
    const bool days = day_first > 0 || (either.separator == '.' && month_first == 0);
    if (days == (month_first > 0)) {
      unsettled.push_back(either);
      continue;
    }
    const auto& [original, fake] = days ? either.dates : either.month_first;
    if (original == fake) continue;
    back_dates_.put(fake, original);
    fwd_dates_.put(original, fake);
  }
  either_dates_.swap(unsettled);
}

void TextMaps::build_finders() {
  settle_dates();
  std::future<std::optional<WordFinder>> back;
  if (!back_words_) back = base::beside([this] { return finder(back_texts_, back_parts_); });
  if (!fwd_words_) fwd_words_ = finder(fwd_texts_, fwd_parts_);
  if (back.valid()) back_words_ = back.get();
}

TextResult TextMaps::to_ai(std::string_view text) {
  settle_dates();
  if (!fwd_words_) fwd_words_ = finder(fwd_texts_, fwd_parts_);
  const Side side{fwd_texts_,
                  fwd_parts_,
                  fwd_numbers_,
                  fwd_dates_,
                  fwd_words_ ? &*fwd_words_ : nullptr,
                  &fwd_spellings_,
                  &fwd_grouped_,
                  &fwd_phone_parts_};
  return convert(text, side, Direction::FORWARD, lookups_);
}

TextResult TextMaps::from_ai(std::string_view text) {
  settle_dates();
  if (!back_words_) back_words_ = finder(back_texts_, back_parts_);
  const Side side{back_texts_,
                  back_parts_,
                  back_numbers_,
                  back_dates_,
                  back_words_ ? &*back_words_ : nullptr,
                  &back_spellings_,
                  &back_grouped_,
                  &back_phone_parts_};
  return convert(text, side, Direction::BACK, lookups_);
}

std::ostream& operator<<(std::ostream& os, const TextMaps& maps) {
  return os << "TextMaps(<" << maps.redacted_count() << " redacted>)";
}

}  // namespace morva::core::restore::text
