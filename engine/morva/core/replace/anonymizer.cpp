#include "morva/core/replace/anonymizer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <ostream>

#include "morva/base/beside.hpp"
#include "morva/base/hash_filter.hpp"
#include "morva/base/number_hash.hpp"
#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/columns.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/fake/pattern.hpp"
#include "morva/core/fake/text.hpp"
#include "morva/core/replace/leaks.hpp"
#include "morva/core/replace/reasons.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::replace {

// ---- records ---------------------------------------------------------------

// One per distinct text of the job, so the layout and the date, which few
// texts have and which are large, live apart from it.
struct Anonymizer::TextInfo {
  std::string norm;
  std::optional<detect::TextClass> cls;
  std::unique_ptr<fake::NumberLayout> layout;  // set together with number
  std::optional<double> number;
  std::unique_ptr<fake::DateText> date;
  // The memo entries that point at these facts, and where prepare put them
  // once it took them out of the table.
  std::size_t holders = 0;
  std::size_t held_at = 0;
  ~TextInfo() { base::cleanse_capacity(norm); }
};

// A distinct value of a group. The collect pass leaves its text's facts as
// observe found them under the group's marks (null for a value that is no
// text, or a text met under other marks); the rewrite pass settles its
// answer once, nullopt to keep the stored value.
struct Anonymizer::Met {
  TextInfo* facts = nullptr;
  bool answered = false;
  std::optional<Raw> fake;
};

namespace {

// An attempt at a date's fake: its number (0 for the scope's fake, then the
// redraws) and its candidate.
struct Redrawn {
  int attempt;
  fake::Calendar candidate;
};

}  // namespace

// What prepare made ahead of the rewrite pass. Texts by namespace, U+0000
// and key: the maker's inputs and its first candidate, and the next few of
// a text whose candidates meet another's. Dates by scope, the
// weekday flag and the original's ISO text: the first few attempts (0 for
// the scope's fake, then redraws) that keep clear of every forbidden date,
// with their candidates, in order. Placeholders by counter. Each entry is
// made while prepare lists the requests, and filled in place by the threads
// (one thread per entry; the tables themselves do not change meanwhile).
struct Anonymizer::Ahead {
  // The candidates of attempts 0, 1, … in order, as many as were made.
  struct Text {
    base::SecretString inputs;
    std::vector<MadeAhead, base::SecureAllocator<MadeAhead>> made;
  };
  // Never empty. In a crowded scope the first open attempt is often claimed
  // by another original by the time its own turn comes, and the next ones
  // then cost the rewrite pass a keyed generator each.
  struct Date {
    std::vector<Redrawn> open;
  };
  // A placeholder counter's next numbers, from `first` on, as many as its
  // groups' distinct texts and a margin for the numbers a clash skips: per
  // number, whether its placeholder keeps clear of the originals and the
  // files' texts (1), does not (0), or was not judged (2).
  struct Numbers {
    base::SecretString prefix;
    std::size_t wanted = 0;
    std::int64_t first = 1;
    std::vector<char> clear;
  };
  base::FlatSecretMap<Text> texts;
  std::map<const DateScope*, base::SecretMap<std::optional<Date>>> dates;
  base::SecretMap<Numbers> numbers;
};

struct Anonymizer::Group {
  std::string key;
  std::string label;  // user data: never printed
  std::optional<std::string> decimal;
  std::optional<std::string> date_order;
  std::vector<Value> sample;
  ValueKind kind = ValueKind::UNKNOWN_TEXT;
  std::optional<detect::IdType> id_type;  // the column's profiled identifier type
  std::string lang = std::string(fake::DEFAULT_LANG);
  // Every distinct value met: by the collect pass, each text with its facts
  // under the group's marks; then by the rewrite pass, with its answer.
  base::FlatMap<MemoKey, Met, MemoKeyView, base::Spread<MemoKeyHash>> memo;
  std::string placeholder_prefix;   // from the label, made at the first placeholder
  std::string placeholder_counter;  // the session's counter of that prefix
  // The counter's numbers made ahead (null when none were), looked up at the
  // group's first placeholder after prepare: the table no longer changes.
  const Ahead::Numbers* ahead_numbers = nullptr;
  bool ahead_looked = false;
  // The group's scopes, and its scope's flag that every number is a
  // percentage, once the collect pass met a number or a date of it.
  NumericScope* numbers = nullptr;
  bool* all_percent = nullptr;
  DateScope* dates = nullptr;
  ~Group();
};

struct Anonymizer::TargetState {
  Target target;
  TargetOptions options;
  std::vector<std::unique_ptr<Group>> groups;  // in order of first sight
  std::unordered_map<std::string, Group*> by_key;
  std::unordered_map<std::string, std::unique_ptr<DateScope>> dates;
  std::int64_t replaced = 0;
  std::int64_t kept = 0;
};

// A keyed fake the text road asks of the session: made by `make` under
// rng(ns, key, 0), which reads nothing but the generator and the inputs its
// entry holds.
struct Anonymizer::KeyedRequest {
  std::string ns;
  base::SecretString key;
  FakeMaker make;
  // Its entry among the texts made ahead: found by place while requests
  // are recorded (the table moves its entries as it grows), pointed at once
  // the table is whole.
  std::size_t at;
  Ahead::Text* entry = nullptr;
};

// A date to fake ahead: its scope, the original, the target's weekday flag,
// and its entry.
struct Anonymizer::DateRequest {
  DateScope* scope;
  fake::Calendar original;
  bool keep_weekday;
  std::optional<Ahead::Date>* entry;
};

namespace {

// Empties a group's memo, overwriting each key's text (and each fake's)
// before the entries go.
template <typename Memo>
void cleanse_all(Memo& memo) {
  for (auto& [key, met] : memo) {
    cleanse_text(key.raw);
    if (met.fake) cleanse_text(*met.fake);
  }
  memo.clear();
}

const std::unordered_set<ValueKind> kIdGroupKinds = {ValueKind::CODE, ValueKind::PHONE,
                                                     ValueKind::IBAN, ValueKind::EMAIL};

// The type a value is faked as: the column's profiled identifier type when the
// value is also an identifier of that type (a SIRET that passes the card
// check, a Steuer-ID that passes the partita IVA check, a SIREN that passes
// the Portuguese NIF check stay what their column holds), else the type that
// detection ranks first for the value alone.
std::optional<detect::IdType> fake_type_of(std::optional<detect::IdType> column,
                                           const std::string& raw, const detect::TextClass& c) {
  if (!column || c.id_type == column || !c.id_type) return c.id_type;
  for (const detect::IdMatch& m : detect::detect_identifiers(raw))
    if (m.type == *column) return column;
  return c.id_type;
}

const detect::TextClass kPlain{ValueKind::UNKNOWN_TEXT, std::nullopt, detect::Confidence::LOW,
                               std::nullopt};

const base::Regex& code_part() {
  static const base::Regex pattern("[A-Za-z]{0,6}[0-9][A-Za-z0-9._/-]*");
  return pattern;
}

bool has_ascii_digit(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

std::optional<fake::Number> number_of(const Raw& raw) {
  if (const auto* i = std::get_if<std::int64_t>(&raw)) return fake::Number(*i);
  if (const auto* d = std::get_if<double>(&raw)) return fake::Number(*d);
  return std::nullopt;
}

std::optional<fake::Calendar> calendar_of(const Raw& raw) {
  if (const auto* d = std::get_if<base::Date>(&raw)) return fake::Calendar(*d);
  if (const auto* dt = std::get_if<base::DateTime>(&raw)) return fake::Calendar(*dt);
  return std::nullopt;
}

Raw raw_of(const fake::Calendar& c) {
  if (const auto* d = std::get_if<base::Date>(&c)) return *d;
  return std::get<base::DateTime>(c);
}

Raw raw_of(const fake::Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  return std::get<double>(n);
}

// The white space around a text, kept aside by the makers that restore it.
std::string_view leading_space(std::string_view text) {
  return text.substr(0, text.size() - base::lstrip(text).size());
}
std::string_view trailing_space(std::string_view text) {
  return text.substr(base::rstrip(text).size());
}

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

Anonymizer::Group::~Group() {
  base::cleanse_capacity(label);
  base::cleanse_capacity(placeholder_prefix);
  base::cleanse_capacity(placeholder_counter);
  cleanse_all(memo);
}

const base::Regex& composite_separator() {
  static const base::Regex pattern("(\\s+[-\\u2013\\u2014/|]\\s+)");
  return pattern;
}

bool has_composite_separator(std::string_view text) {
  // Every mark of the separator is one of these bytes, or starts with 0xE2
  // (the en and em dashes).
  const bool marked = std::any_of(text.begin(), text.end(), [](char c) {
    return c == '-' || c == '/' || c == '|' || c == '\xE2';
  });
  return marked && composite_separator().found_in(text);
}

// ---- memo keys ---------------------------------------------------------------

bool operator==(const MemoKeyView& a, const MemoKeyView& b) {
  if (a.kind != b.kind) return false;
  const auto na = number_of(a.raw);
  const auto nb = number_of(b.raw);
  if (na || nb) return na && nb && NumKey(*na) == NumKey(*nb);
  return a.raw == b.raw;
}

std::size_t MemoKeyHash::operator()(const MemoKeyView& k) const {
  std::size_t h = std::hash<int>{}(static_cast<int>(k.kind));
  if (auto n = number_of(k.raw)) return mix(h, NumKeyHash{}(NumKey(*n)));
  h = mix(h, k.raw.index());
  std::visit(
      [&h](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          h = mix(h, std::hash<std::string>{}(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          h = mix(h, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, base::Date>) {
          h = mix(h, static_cast<std::size_t>(v.year * 400 + v.month * 32 + v.day));
        } else if constexpr (std::is_same_v<T, base::DateTime>) {
          h = mix(h, static_cast<std::size_t>(v.date.year * 400 + v.date.month * 32 + v.date.day));
          h = mix(
              h, static_cast<std::size_t>(v.time.hour * 3600 + v.time.minute * 60 + v.time.second) *
                         1000000u +
                     static_cast<std::size_t>(v.time.microsecond));
        } else if constexpr (std::is_same_v<T, base::Time>) {
          h = mix(h, static_cast<std::size_t>(v.hour * 3600 + v.minute * 60 + v.second) * 1000000u +
                         static_cast<std::size_t>(v.microsecond));
        }
      },
      k.raw);
  return h;
}

// ---- construction ------------------------------------------------------------

Anonymizer::Anonymizer(KeyedSecret& session, const std::vector<Target>& targets,
                       std::string default_lang, SecretValueSet* originals)
    : session_(&session), default_lang_(std::move(default_lang)) {
  if (originals == nullptr) {
    own_originals_ = std::make_unique<SecretValueSet>();
    originals_ = own_originals_.get();
  } else {
    originals_ = originals;
  }
  for (const Target& target : targets) {
    if (by_id_.contains(target.id()))
      raise_error(ErrorCode::INVALID_PLAN, reason::DUPLICATE_TARGET, {{"target", target.id()}});
    auto st = std::make_unique<TargetState>(
        TargetState{target, TargetOptions::from_target(target), {}, {}, {}, 0, 0});
    by_id_.emplace(target.id(), st.get());
    targets_.push_back(std::move(st));
  }
  std::unordered_map<std::string, std::pair<std::string, double>> groups;
  for (const auto& st : targets_) {
    const auto& group = st->options.scale_group;
    if (!group) continue;
    const std::pair<std::string, double> pair{st->options.numbers, st->options.noise_pct};
    const auto [it, inserted] = groups.emplace(*group, pair);
    if (!inserted && it->second != pair)
      raise_error(ErrorCode::INVALID_PLAN, reason::SCALE_GROUP_MISMATCH,
                  {{"target", st->target.id()}});
  }
}

Anonymizer::~Anonymizer() {
  wipe();
}

// ---- internal lookups --------------------------------------------------------

Anonymizer::TargetState& Anonymizer::state(std::string_view target_id) {
  const auto it = by_id_.find(target_id);
  if (it == by_id_.end()) raise_error(ErrorCode::INTERNAL, reason::UNKNOWN_TARGET);
  return *it->second;
}

Anonymizer::Group& Anonymizer::group(TargetState& st, const LocatedValue& lv) {
  return group(st, lv.group(), &lv);
}

Anonymizer::Group& Anonymizer::group(TargetState& st, const std::string& key,
                                     const LocatedValue* first) {
  if (const auto it = st.by_key.find(key); it != st.by_key.end()) return *it->second;
  auto g = std::make_unique<Group>();
  g->key = key;
  if (first != nullptr) {
    g->label = first->label();
    g->decimal = first->decimal();
    g->date_order = first->date_order();
  }
  Group& ref = *g;
  // The homes the first group took alone go into the table before the
  // second group can ask it for one.
  if (groups_ == 1) table_homes();
  st.by_key.emplace(key, g.get());
  st.groups.push_back(std::move(g));
  if (++groups_ == 1) first_group_ = {&st, &ref};
  return ref;
}

namespace {

// The key of a text's facts. U+0000 cannot be confused with text; 1/0 tells an
// absent mark from "".
base::SecretString info_key(const std::string& raw, const std::optional<std::string>& decimal,
                            const std::optional<std::string>& order) {
  base::SecretString key(raw);
  const auto mark = [&key](const std::optional<std::string>& m) {
    key += '\0';
    key += m ? '1' : '0';
    if (m) key += *m;
  };
  mark(decimal);
  mark(order);
  return key;
}

}  // namespace

Anonymizer::TextInfo& Anonymizer::info(const std::string& raw,
                                       const std::optional<std::string>& decimal,
                                       const std::optional<std::string>& order) {
  // Nearly every text asked for is new: one search places it or finds it.
  const auto [slot, added] = text_.try_emplace(info_key(raw, decimal, order));
  if (!added) return *slot->second;
  try {
    auto entry = std::make_unique<TextInfo>();
    entry->norm = normalize(raw);
    if (has_ascii_digit(raw)) {
      const std::string_view stripped = base::strip(raw);
      const std::optional<std::string_view> mark =
          decimal ? std::optional<std::string_view>(*decimal) : std::nullopt;
      // A day.month.year date ('12.05.1980') is a date whatever the decimal
      // mark, as the classification reads it, not a number grouped by dots.
      if (detect::day_month_year(stripped) || !detect::parse_number_text(stripped, mark)) {
        if (auto date = fake::parse_date_text(
                raw, order ? std::optional<std::string_view>(*order) : std::nullopt)) {
          entry->date = std::make_unique<fake::DateText>(std::move(*date));
        }
      } else if (auto layout = fake::number_layout(stripped, mark)) {
        const auto value = fake::layout_value(stripped, *layout);
        if (value && std::isfinite(*value)) {
          entry->layout = std::make_unique<fake::NumberLayout>(std::move(*layout));
          entry->number = value;
        }
      }
    }
    slot->second = std::move(entry);
  } catch (...) {
    text_.erase(slot);
    throw;
  }
  return *slot->second;
}

const detect::TextClass& Anonymizer::cls(TextInfo& info, const std::string& raw,
                                         const std::optional<std::string>& decimal) {
  if (!info.cls) {
    if (raw.find_first_of("0123456789@") != std::string::npos)
      info.cls = detect::classify_text(
          raw, decimal ? std::optional<std::string_view>(*decimal) : std::nullopt);
    else
      info.cls = kPlain;
  }
  return *info.cls;
}

std::string Anonymizer::scope_key(const TargetState& st, const std::string& group_key) const {
  if (st.options.scale_group) return "@" + *st.options.scale_group;
  if (st.options.scale_scope == "column") return st.target.id() + "/" + group_key;
  return st.target.id();
}

NumericScope& Anonymizer::numeric(TargetState& st, const std::string& group_key) {
  std::string key = scope_key(st, group_key);
  if (const auto it = numbers_.find(key); it != numbers_.end()) return *it->second;
  auto scope = std::make_unique<NumericScope>(key, st.options.numbers, st.options.noise_pct);
  NumericScope& ref = *scope;
  number_order_.push_back(scope.get());
  numbers_.emplace(std::move(key), std::move(scope));
  return ref;
}

DateScope& Anonymizer::date_scope(TargetState& st, const std::string& group_key) {
  std::string key = scope_key(st, group_key);
  if (const auto it = st.dates.find(key); it != st.dates.end()) return *it->second;
  auto scope = std::make_unique<DateScope>(key, st.options.dates);
  DateScope& ref = *scope;
  st.dates.emplace(std::move(key), std::move(scope));
  return ref;
}

void Anonymizer::add_number(TargetState& st, Group& g, const fake::Number& x, bool percent) {
  if (g.numbers == nullptr) {
    g.numbers = &numeric(st, g.key);
    g.all_percent = &percent_.try_emplace(g.numbers->key(), true).first->second;
  }
  g.numbers->add(x);
  *g.all_percent = *g.all_percent && percent;
}

DateScope& Anonymizer::group_dates(TargetState& st, Group& g) {
  if (g.dates == nullptr) g.dates = &date_scope(st, g.key);
  return *g.dates;
}

// ---- the collect pass --------------------------------------------------------------------

void Anonymizer::observe(const LocatedValue& lv) {
  if (zones_settled_) raise_error(ErrorCode::INTERNAL, reason::OBSERVE_AFTER_PREPARE);
  TargetState& st = state(lv.target_id());
  Group& g = group(st, lv);
  const Value& v = lv.value();
  if (v.is_empty()) return;
  if (g.sample.size() < detect::SAMPLE_SIZE) g.sample.push_back(v);
  for (const double x : number_readings(lv)) ledger_.count_zone(x);
  if (v.text() != nullptr) zone_texts_ = true;
  // One look into the memo: the values observed are nearly all new (the
  // collect pass hands over first occurrences), so a text's key is copied
  // before it is looked for.
  const auto [slot, added] = g.memo.try_emplace(MemoKey{v.raw(), v.kind()});
  if (!added) return;
  TextInfo*& seen_facts = slot->second.facts;

  const Raw& raw = v.raw();
  if (std::holds_alternative<base::Time>(raw)) {
    // Kept as it is: no fake may land on the number it is stored as.
    for (const double x : number_readings(lv)) ledger_.forbid_uncounted(x);
    return;
  }
  if (std::holds_alternative<bool>(raw)) return;
  if (auto n = number_of(raw)) {
    if (fake::is_finite(*n)) {
      add_number(st, g, *n, v.kind() == ValueKind::PERCENT);
      ledger_.forbid(NumKey(*n).as_double(), false);
    }
    return;
  }
  if (auto c = calendar_of(raw)) {
    group_dates(st, g).add(*c);
    ledger_.forbid(*c);
    return;
  }
  const std::string* text = v.text();
  if (text == nullptr) return;
  TextInfo& facts = info(*text, lv.decimal(), lv.date_order());
  if (lv.decimal() == g.decimal && lv.date_order() == g.date_order) {
    seen_facts = &facts;
    ++facts.holders;
  }
  if (facts.number) {
    add_number(st, g, *facts.number, facts.layout->percent);
    ledger_.forbid(*facts.number, false);
  } else if (facts.date) {
    group_dates(st, g).add(fake::Calendar(facts.date->value));
    ledger_.forbid(fake::Calendar(facts.date->value));
  } else {
    unfiled_.push_back(&facts);
  }
}

namespace {

// A text as the restore reads a number in it: an optional minus, digits, and
// one point or comma with digits after it (a final line break ignored), the
// comma read as a point.
std::optional<double> plain_number_text(std::string_view text) {
  text = base::strip(text);
  std::size_t pos = 0;
  if (pos < text.size() && text[pos] == '-') ++pos;
  const auto digits = [&] {
    const std::size_t from = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return pos - from;
  };
  if (digits() == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    if (digits() == 0) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  std::string dotted(text);
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  const std::optional<double> value = base::parse_float(dotted);
  base::cleanse_capacity(dotted);
  return value;
}

}  // namespace

// Every number a stored value could be taken for: the number itself, a time
// of day's fraction of a day (a spreadsheet stores it so, and a restore reads
// a cell under a time format by that number), or a text's plain reading (the
// restore's) and its reading with the source's decimal mark.
Anonymizer::Readings Anonymizer::number_readings(const LocatedValue& lv) {
  Readings out;
  const Raw& raw = lv.value().raw();
  if (auto n = number_of(raw)) {
    if (fake::is_finite(*n)) out.add(NumKey(*n).as_double());
    return out;
  }
  if (const auto* t = std::get_if<base::Time>(&raw)) {
    const double seconds = t->hour * 3600.0 + t->minute * 60.0 + t->second + t->microsecond / 1e6;
    out.add(seconds / 86400.0);
    return out;
  }
  const std::string* text = lv.value().text();
  if (text == nullptr || !has_ascii_digit(*text)) return out;
  if (auto x = plain_number_text(*text)) out.add(*x);
  const std::string_view stripped = base::strip(*text);
  const std::optional<std::string_view> mark =
      lv.decimal() ? std::optional<std::string_view>(*lv.decimal()) : std::nullopt;
  if (detect::parse_number_text(stripped, mark)) {
    if (auto layout = fake::number_layout(stripped, mark)) {
      if (auto x = fake::layout_value(stripped, *layout);
          x && std::isfinite(*x) && (out.count == 0 || out.at[0] != *x))
        out.add(*x);
    }
  }
  return out;
}

template <typename OnText, typename OnNumber, typename OnDate>
void Anonymizer::outside_finds(const LocatedValue& lv, bool texts, bool values, OnText&& on_text,
                               OnNumber&& on_number, OnDate&& on_date) {
  const Raw& raw = lv.value().raw();
  const std::string* text = lv.value().text();
  if (texts && text != nullptr) on_text(*text);
  if (!values) return;
  if (auto c = calendar_of(raw)) {
    on_date(*c);
    return;
  }
  for (const double x : number_readings(lv)) on_number(x);
  if (text == nullptr || !has_ascii_digit(*text)) return;
  // A date in the column's order or either other.
  const std::optional<std::string_view> order =
      lv.date_order() ? std::optional<std::string_view>(*lv.date_order()) : std::nullopt;
  for (const std::optional<std::string_view> o :
       {order, std::optional<std::string_view>("DMY"), std::optional<std::string_view>("MDY")}) {
    if (auto date = fake::parse_date_text(*text, o)) on_date(fake::Calendar(date->value));
  }
}

void Anonymizer::observe_outside(const LocatedValue& lv, bool counted) {
  if (settled_) raise_error(ErrorCode::INTERNAL, reason::OBSERVE_AFTER_PREPARE);
  outside_finds(
      lv, zone_texts_, ledger_.has_values(),
      [this](const std::string& text) { outside_texts_.observe(text); },
      [this, counted](double x) {
        if (counted)
          ledger_.forbid(x, true);
        else
          ledger_.forbid_uncounted(x);
      },
      [this](const fake::Calendar& c) { ledger_.forbid(c); });
}

Anonymizer::OutsideFinds::OutsideFinds(const Anonymizer& anon)
    : texts_wanted_(anon.zone_texts_), values_wanted_(anon.ledger_.has_values()) {}

// Whether the ledger wants values does not change while finds are gathered
// for it: only what passes that test adds to it.
void Anonymizer::OutsideFinds::add(const LocatedValue& lv) {
  outside_finds(
      lv, texts_wanted_, values_wanted_,
      [this](const std::string& text) { texts_.emplace_back(text); },
      [this](double x) { numbers_.push_back(x); },
      [this](const fake::Calendar& c) { dates_.push_back(c); });
}

void Anonymizer::keep_outside(OutsideFinds& finds) {
  if (settled_) raise_error(ErrorCode::INTERNAL, reason::OBSERVE_AFTER_PREPARE);
  for (const base::SecretString& text : finds.texts_) outside_texts_.observe(text);
  for (const double x : finds.numbers_) ledger_.forbid_uncounted(x);
  for (const fake::Calendar& c : finds.dates_) ledger_.forbid(c);
  // Let go, so overwritten; the next stretch gathers into fresh lists.
  base::SecretStrings().swap(finds.texts_);
  OutsideFinds::Kept<double>().swap(finds.numbers_);
  OutsideFinds::Kept<fake::Calendar>().swap(finds.dates_);
}

bool Anonymizer::counts_outside(const LocatedValue& lv) const {
  // Only the zones' numbers are read (not has_values(), whose dates
  // observe_outside adds to): several threads ask while it runs.
  for (const double x : number_readings(lv))
    if (ledger_.counts(x)) return true;
  return false;
}

void Anonymizer::observe_outside_text(std::string_view text) {
  if (settled_) raise_error(ErrorCode::INTERNAL, reason::OBSERVE_AFTER_PREPARE);
  if (zone_texts_) outside_texts_.observe(text);
}

void Anonymizer::each_distinct(
    const std::function<void(std::string_view target_id, const Raw& raw)>& visit) const {
  for (const auto& st : targets_)
    for (const auto& g : st->groups)
      for (const auto& entry : g->memo) visit(st->target.id(), entry.first.raw);
}

void Anonymizer::file_originals() {
  std::vector<std::string_view> norms;
  norms.reserve(unfiled_.size());
  for (const TextInfo* facts : unfiled_) norms.emplace_back(facts->norm);
  originals_->add_all(norms);
  std::vector<const TextInfo*>().swap(unfiled_);
}

std::size_t Anonymizer::ahead_threads() const {
  return fake_threads != 0 ? fake_threads : platform::processor_count();
}

void Anonymizer::settle_zones() {
  if (zones_settled_) return;
  file_originals();
  for (const auto& st : targets_) {
    for (const auto& g : st->groups) {
      const std::optional<std::string_view> header =
          g->label.empty() ? std::nullopt : std::optional<std::string_view>(g->label);
      const std::optional<std::string_view> decimal =
          g->decimal ? std::optional<std::string_view>(*g->decimal) : std::nullopt;
      const detect::ColumnProfile profile = detect::profile_column(g->sample, header, decimal);
      g->kind = profile.kind;
      g->id_type = profile.id_type;
      if (st->options.locale) {
        g->lang = *st->options.locale;
      } else {
        std::vector<std::string_view> texts;
        for (const Value& v : g->sample)
          if (const std::string* t = v.text()) texts.push_back(*t);
        g->lang = fake::guess_language(texts, default_lang_);
      }
      g->sample.clear();
      g->sample.shrink_to_fit();
    }
  }
  if (const std::size_t threads = ahead_threads(); threads > 1) {
    facts_ahead_ = met_facts();
    classify_ahead(threads, facts_ahead_);
  }
  zones_settled_ = true;
}

void Anonymizer::settle() {
  if (settled_) return;
  settle_zones();
  ledger_.seal();
  outside_texts_.seal();
  settled_ = true;
}

void Anonymizer::prepare() {
  if (prepared_) return;
  settle();
  for (NumericScope* scope : number_order_) {
    const auto it = percent_.find(scope->key());
    scope->prepare(*session_, it != percent_.end() && it->second);
  }
  session_->avoid(avoid_outside_text ? &outside_texts_ : nullptr);
  if (const std::size_t threads = ahead_threads(); threads > 1) make_ahead(threads, facts_ahead_);
  std::vector<TextInfo*>().swap(facts_ahead_);
  hand_facts_over();
  prepared_ = true;
}

void Anonymizer::hand_facts_over() {
  // The facts the memos point at are reached through them from now on, each
  // freed once the last value that holds it is answered; the table keeps
  // the others (a composite's parts), and the keys of a big job's many texts
  // are wiped and freed beside the rewrite pass.
  base::FlatSecretMap<std::unique_ptr<TextInfo>> unheld;
  for (auto& [key, facts] : text_) {
    if (facts->holders == 0) {
      unheld.try_emplace(std::move(key), std::move(facts));
    } else {
      facts->held_at = held_.size();
      held_.push_back(std::move(facts));
    }
  }
  auto spent = std::make_shared<base::FlatSecretMap<std::unique_ptr<TextInfo>>>(std::move(text_));
  text_ = std::move(unheld);
  keys_wiped_ = base::beside([spent] { spent->clear(); });
}

void Anonymizer::let_facts_go(TextInfo& facts) {
  if (--facts.holders == 0) held_[facts.held_at].reset();
}

namespace {

// A date made ahead is found by its weekday flag and its ISO text.
base::SecretString date_ahead_key(const fake::Calendar& d, bool keep_weekday) {
  std::string iso = iso_text(d);
  base::SecretString key(keep_weekday ? "1" : "0");
  key += iso;
  base::cleanse_capacity(iso);
  return key;
}

// Redraws keyed at once per date: most dates of a crowded scope need several.
constexpr std::size_t kRedrawBatch = 8;

// The first `want` of d's redraws from attempt `from` to MAX_REDRAWS that
// `takes` takes, in order (fewer when the redraws run out). Each attempt's
// generator depends on its number alone, so keying kRedrawBatch of them at
// once draws the same candidates as one by one, for about the cost of one.
// Without a layout, an attempt that can only land on forbidden days (which
// `takes` never takes) is passed over unkeyed: the redraws of a date deep
// inside a span of forbidden days climb through many such bands.
std::vector<Redrawn> open_redraws(const DateScope& scope, const FakeLedger& ledger,
                                  const fake::Calendar& d, int from, KeyedSecret& session,
                                  bool keep_weekday, const fake::DateText* layout,
                                  const std::function<bool(const fake::Calendar&)>& takes,
                                  std::size_t want) {
  const auto hopeless = [&](int attempt) {
    if (layout != nullptr) return false;
    const auto days = scope.redraw_days(d, attempt, session, keep_weekday);
    return days && ledger.days_forbidden(days->first, days->second);
  };
  std::vector<Redrawn> out;
  const std::string key = scope.redraw_key(d);
  std::vector<int> attempts;
  std::vector<KeyedSecret::Label> labels;
  for (int next = from; next <= MAX_REDRAWS && out.size() < want;) {
    attempts.clear();
    labels.clear();
    for (; next <= MAX_REDRAWS && attempts.size() < kRedrawBatch; ++next) {
      if (hopeless(next)) continue;
      attempts.push_back(next);
      labels.push_back({DATE_REDRAW, key, static_cast<std::uint32_t>(next)});
    }
    std::vector<fake::Drbg> rngs = session.rngs(labels);
    for (std::size_t k = 0; k < rngs.size() && out.size() < want; ++k) {
      fake::Calendar candidate =
          scope.redraw_with(rngs[k], d, attempts[k], session, keep_weekday, layout);
      if (takes(candidate)) out.push_back(Redrawn{attempts[k], std::move(candidate)});
    }
  }
  return out;
}

// The session's namespace of placeholders.
constexpr std::string_view kPlaceholders = "placeholder";

// Open attempts made ahead per date.
constexpr std::size_t kDateAttemptsAhead = 8;

// Rounds of text redraws made ahead. Most texts that redraw at all take one
// of the first few, but a namespace that fills up (e-mail fakes made of a
// few hundred names, for hundreds of thousands of addresses) leaves a tail
// that shrinks by only a quarter a round. A round costs only its own
// redraws, made on the threads; the rewrite pass would make them one after
// another.
constexpr std::size_t kRedrawsAhead = 32;

// The values made ahead that one thread takes at a time.
constexpr std::size_t kSlice = 64;

}  // namespace

std::vector<Anonymizer::TextInfo*> Anonymizer::met_facts() {
  std::vector<TextInfo*> out;
  for (const auto& st : targets_) {
    for (const auto& g : st->groups) {
      for (auto& [k, met] : g->memo) {
        if (const auto* text = std::get_if<std::string>(&k.raw);
            met.facts == nullptr && text && !text->empty()) {
          // Left to the text's turn, which meets the error there.
          try {
            met.facts = &info(*text, g->decimal, g->date_order);
            ++met.facts->holders;
          } catch (const std::exception&) {
          }
        }
        out.push_back(met.facts);
      }
    }
  }
  return out;
}

void Anonymizer::classify_ahead(std::size_t threads, const std::vector<TextInfo*>& facts) {
  // A text's class depends on the text and its decimal mark alone, and is
  // kept in the text's facts; facts that several groups share are asked once.
  struct Ask {
    TextInfo* facts;
    const std::string* raw;
    const std::optional<std::string>* decimal;
  };
  std::vector<Ask> asks;
  std::size_t at = 0;
  for (const auto& st : targets_) {
    // These roads never ask for a class.
    const bool asks_none = st->options.text == "placeholder" || st->options.text == "free_text";
    for (const auto& g : st->groups) {
      for (const auto& entry : g->memo) {
        const MemoKey& k = entry.first;
        TextInfo* met = facts[at++];
        if (asks_none || g->kind == ValueKind::FREE_TEXT || met == nullptr || met->cls) continue;
        asks.push_back({met, &std::get<std::string>(k.raw), &g->decimal});
      }
    }
  }
  const auto by_facts = [](const Ask& a, const Ask& b) {
    return std::less<const TextInfo*>{}(a.facts, b.facts);
  };
  std::sort(asks.begin(), asks.end(), by_facts);
  asks.erase(std::unique(asks.begin(), asks.end(),
                         [](const Ask& a, const Ask& b) { return a.facts == b.facts; }),
             asks.end());
  platform::run_in_slices(threads, asks.size(), kSlice, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      // A text that cannot be classified is left to its turn, which meets
      // the error there.
      try {
        cls(*asks[i].facts, *asks[i].raw, *asks[i].decimal);
      } catch (...) {
      }
    }
  });
}

// The distinct values of the collect pass, each in its own group's terms, as
// the rewrite pass will most likely ask for them: the text road run for each
// text with nothing decided (no shared home claimed, no number drawn) lists
// the keyed fakes it would ask for, and every date its scope. Their first
// candidates, and each date's first redraw clear of the forbidden dates, are
// made on several threads, which read the session's key, the sealed ledger
// and the scopes, and change nothing. Where the rewrite pass asks for
// something else (another spelling, a text another zone met first), it
// finds nothing made ahead with those inputs and draws as always.
void Anonymizer::make_ahead(std::size_t threads, const std::vector<TextInfo*>& facts) {
  ahead_ = std::make_unique<Ahead>();
  const auto texts_met = static_cast<std::size_t>(
      std::count_if(facts.begin(), facts.end(), [](const TextInfo* f) { return f != nullptr; }));
  // Most texts ask for one keyed fake: the table is sized for them at once.
  ahead_->texts.reserve(texts_met);
  std::vector<KeyedRequest> texts;
  // Grown by doubling, a million requests would be moved many times over,
  // each move into memory the system has yet to supply.
  texts.reserve(texts_met);
  std::vector<DateRequest> dates;
  recording_ = &texts;
  try {
    std::size_t at = 0;
    for (const auto& st : targets_) {
      for (const auto& g : st->groups) {
        const LocatedValue lv(st->target.id(), Where{}, Value(), g->key, {}, g->decimal,
                              g->date_order);
        for (const auto& entry : g->memo) {
          const MemoKey& k = entry.first;
          TextInfo* met = facts[at++];
          if (k.kind == ValueKind::BOOLEAN || k.kind == ValueKind::ERROR) continue;
          if (const auto* text = std::get_if<std::string>(&k.raw)) {
            // A text the road refuses is left to its turn, which refuses it
            // where it always did.
            try {
              if (met != nullptr) text_fake(*st, *g, lv, *text, *met);
            } catch (const std::exception&) {
            }
          } else if (auto c = calendar_of(k.raw)) {
            const bool keep_weekday = st->options.keep_weekday;
            session_->date_offset(keep_weekday);  // drawn once, before the threads
            DateScope& scope = date_scope(*st, g->key);
            const auto [at, added] =
                ahead_->dates[&scope].try_emplace(date_ahead_key(*c, keep_weekday));
            if (added) dates.push_back({&scope, *c, keep_weekday, &at->second});
          }
        }
      }
    }
  } catch (...) {
    recording_ = nullptr;
    throw;
  }
  recording_ = nullptr;
  for (KeyedRequest& r : texts) r.entry = &(ahead_->texts.begin() + r.at)->second;
  size_tables(texts, texts_met);

  struct NumberRun {
    Ahead::Numbers* numbers;
    std::size_t from;  // its first item among the placeholder numbers
  };
  std::vector<NumberRun> runs;
  std::size_t number_items = 0;
  for (auto& [counter, numbers] : ahead_->numbers) {
    numbers.first = session_->last_number(counter) + 1;
    numbers.clear.assign(numbers.wanted + numbers.wanted / 8 + 64, 2);
    runs.push_back({&numbers, number_items});
    number_items += numbers.clear.size();
  }

  const KeyedSecret& session = *session_;
  // A text's candidate or a date's attempt that throws is left to the
  // rewrite pass, which makes it in its turn and meets the error there;
  // so are the attempts after it.
  //
  // make_next makes the next attempt's candidate of the requests `at(k)`,
  // k in [from, to): the one after the last made.
  const auto make_next = [&](const auto& at, std::size_t from, std::size_t to) {
    std::vector<KeyedSecret::Label> labels;
    for (std::size_t k = from; k < to; ++k) {
      const KeyedRequest& r = texts[at(k)];
      labels.push_back({r.ns, r.key, static_cast<std::uint32_t>(r.entry->made.size())});
    }
    std::vector<fake::Drbg> rngs = session.rngs(labels);
    for (std::size_t k = from; k < to; ++k) {
      KeyedRequest& r = texts[at(k)];
      try {
        std::string text = r.make(rngs[k - from], static_cast<int>(r.entry->made.size()));
        std::string norm = normalize(text);
        const bool clear = session.clear_of(norm, originals_);
        r.entry->made.push_back(
            MadeAhead{base::SecretString(text), base::SecretString(norm), clear});
        base::cleanse_capacity(text);
        base::cleanse_capacity(norm);
      } catch (...) {
      }
    }
  };
  const auto make_texts = [&](std::size_t from, std::size_t to) {
    make_next([](std::size_t k) { return k; }, from, to);
  };
  const auto settle_date = [&](std::size_t i) {
    const DateRequest& r = dates[i];
    const auto open = [&](const fake::Calendar& c) { return ledger_.date_open(c, r.original); };
    std::vector<Redrawn> found;
    fake::Calendar candidate = r.scope->fake(r.original, *session_, r.keep_weekday);
    if (open(candidate)) found.push_back(Redrawn{0, std::move(candidate)});
    std::vector<Redrawn> redrawn =
        open_redraws(*r.scope, ledger_, r.original, 1, *session_, r.keep_weekday, nullptr, open,
                     kDateAttemptsAhead - found.size());
    std::move(redrawn.begin(), redrawn.end(), std::back_inserter(found));
    if (!found.empty()) *r.entry = Ahead::Date{std::move(found)};
  };
  const auto judge_number = [&](std::size_t item) {
    const auto run =
        std::prev(std::upper_bound(runs.begin(), runs.end(), item,
                                   [](std::size_t i, const NumberRun& r) { return i < r.from; }));
    Ahead::Numbers& numbers = *run->numbers;
    const std::size_t k = item - run->from;
    std::string text =
        fake::placeholder(numbers.prefix, numbers.first + static_cast<std::int64_t>(k));
    std::string norm = normalize(text);
    numbers.clear[k] = session.clear_of(norm, originals_) ? 1 : 0;
    base::cleanse_capacity(text);
    base::cleanse_capacity(norm);
  };
  const std::size_t made_items = texts.size() + dates.size();
  platform::run_in_slices(threads, made_items + number_items, kSlice,
                          [&](std::size_t from, std::size_t to) {
                            if (from < texts.size()) make_texts(from, std::min(to, texts.size()));
                            for (std::size_t i = std::max(from, texts.size()); i < to; ++i) {
                              try {
                                if (i < made_items)
                                  settle_date(i - texts.size());
                                else
                                  judge_number(i - made_items);
                              } catch (...) {
                              }
                            }
                          });
  make_redraws_ahead(threads, texts, make_next);
}

template <typename MakeNext>
void Anonymizer::make_redraws_ahead(std::size_t threads, std::vector<KeyedRequest>& texts,
                                    const MakeNext& make_next) {
  // Candidates of one namespace that are equal will meet in the rewrite
  // pass, which keeps one and redraws the others one after another, and so
  // it does for a candidate that is not clear. The redraws such candidates
  // most likely need are made here, round after round, on the threads; the
  // rewrite pass still takes each only where it would have drawn it.
  // Candidates are told apart by a hash of their namespace and form: a
  // collision only makes a redraw that is not needed. A candidate that is
  // not clear has the form of an original: the hashes are overwritten when
  // let go.
  const auto hash_of = [](const KeyedRequest& r, const MadeAhead& m) {
    const std::uint64_t ns = std::hash<std::string_view>{}(r.ns);
    return base::spread_bits(ns * 0x9E3779B97F4A7C15ULL ^
                             std::hash<std::string_view>{}(std::string_view(m.norm)));
  };
  // A million requests take the threads a second or two to make, and as
  // long again on one thread to hash and sort, so the hashing, the sorting
  // and the searches run on the threads too, each request's hashes at a
  // place of their own.
  constexpr std::size_t kHashSlice = 4096;
  std::vector<std::size_t> starts(texts.size() + 1, 0);
  for (std::size_t i = 0; i < texts.size(); ++i)
    starts[i + 1] = starts[i] + texts[i].entry->made.size();
  std::vector<std::uint64_t, base::SecureAllocator<std::uint64_t>> made(starts.back());
  platform::run_in_slices(threads, texts.size(), kHashSlice, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      std::size_t at = starts[i];
      for (const MadeAhead& m : texts[i].entry->made) made[at++] = hash_of(texts[i], m);
    }
  });
  platform::sort_in_runs(threads, made, kHashSlice * 16, std::less<>());
  // The requests whose candidate of the last round will not do, in the
  // order of `among`.
  const auto redrawing = [&](const std::vector<std::size_t>& among, std::size_t round) {
    // Parts, not slices: a part's failure (memory) is raised here.
    std::vector<std::vector<std::size_t>> found((among.size() + kHashSlice - 1) / kHashSlice);
    platform::run_parts(threads, found.size(), [&](std::size_t part) {
      std::vector<std::size_t>& out = found[part];
      const std::size_t to = std::min(among.size(), (part + 1) * kHashSlice);
      for (std::size_t k = part * kHashSlice; k < to; ++k) {
        const std::size_t i = among[k];
        const auto& candidates = texts[i].entry->made;
        if (candidates.size() != round + 1) continue;  // its candidate threw
        const auto [first, last] =
            std::equal_range(made.begin(), made.end(), hash_of(texts[i], candidates.back()));
        if (!candidates.back().clear || last - first > 1) out.push_back(i);
      }
    });
    std::vector<std::size_t> out;
    for (const std::vector<std::size_t>& some : found)
      out.insert(out.end(), some.begin(), some.end());
    return out;
  };
  std::vector<std::size_t> all(texts.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::vector<std::size_t> next = redrawing(all, 0);
  for (std::size_t round = 1; round <= kRedrawsAhead && !next.empty(); ++round) {
    platform::run_in_slices(threads, next.size(), kSlice, [&](std::size_t from, std::size_t to) {
      make_next([&next](std::size_t k) { return next[k]; }, from, to);
    });
    const auto old_end = static_cast<std::ptrdiff_t>(made.size());
    for (const std::size_t i : next) {
      const auto& candidates = texts[i].entry->made;
      if (candidates.size() == round + 1) made.push_back(hash_of(texts[i], candidates.back()));
    }
    std::sort(made.begin() + old_end, made.end());
    std::inplace_merge(made.begin(), made.begin() + old_end, made.end());
    next = redrawing(next, round);
  }
}

void Anonymizer::size_tables(const std::vector<KeyedRequest>& texts, std::size_t texts_met) {
  // Each request is most likely one fake more in its namespace.
  std::map<std::string_view, std::size_t> per_namespace;
  for (const KeyedRequest& r : texts) ++per_namespace[r.ns];
  for (const auto& [ns, count] : per_namespace) session_->reserve(ns, count);
  std::size_t placeholders = 0;
  for (const auto& [counter, numbers] : ahead_->numbers) placeholders += numbers.wanted;
  if (placeholders > 0) session_->reserve(kPlaceholders, placeholders);
  // One group takes every home without the table.
  if (share_text && groups_ > 1) shared_.reserve(shared_.size() + texts_met);
}

std::string Anonymizer::keyed(std::string_view ns, const std::string& key,
                              base::SecretString inputs, FakeMaker make) {
  base::SecretString at(ns);
  at += '\0';
  at += key;
  if (recording_ != nullptr) {
    // One request per namespace and key: the session asks its maker once.
    const auto [entry, added] = ahead_->texts.try_emplace(std::move(at));
    if (added) {
      entry->second.inputs = std::move(inputs);
      recording_->push_back({std::string(ns), base::SecretString(key), std::move(make),
                             static_cast<std::size_t>(entry - ahead_->texts.begin())});
    }
    return {};
  }
  std::vector<MadeAhead, base::SecureAllocator<MadeAhead>> ahead;
  if (ahead_) {
    // The candidates are taken, and the entry left in its place: erasing it
    // would find it and the table's last entry again, for nothing, since a
    // second ask of the key is answered by the session's memo.
    if (auto it = ahead_->texts.find(at); it != ahead_->texts.end()) {
      auto made = std::move(it->second.made);
      if (it->second.inputs == inputs) ahead = std::move(made);
    }
  }
  return session_->unique_fake(ns, key, make, originals_, ahead);
}

// ---- the rewrite pass --------------------------------------------------------------------

std::optional<Value> Anonymizer::replacement_for(const LocatedValue& located) {
  if (!prepared_) raise_error(ErrorCode::INTERNAL, reason::NOT_PREPARED);
  TargetState& st = state(located.target_id());
  std::optional<Value> answer = fake_in(st, located);
  count(st, answer.has_value());
  return answer;
}

void Anonymizer::repeat(std::string_view target_id, bool replaced) {
  count(state(target_id), replaced);
}

void Anonymizer::count(TargetState& st, bool replaced) {
  if (replaced)
    ++st.replaced;
  else
    ++st.kept;
}

std::optional<Value> Anonymizer::fake_for(const LocatedValue& located) {
  if (!prepared_) raise_error(ErrorCode::INTERNAL, reason::NOT_PREPARED);
  return fake_in(state(located.target_id()), located);
}

std::optional<Value> Anonymizer::fake_in(TargetState& st, const LocatedValue& located) {
  Group& g = group(st, located);
  const Value& v = located.value();
  auto met = g.memo.find(MemoKeyView{v.raw(), v.kind()});
  if (met != g.memo.end() && met->second.answered) {
    if (!met->second.fake) return std::nullopt;
    return Value(*met->second.fake, v.kind(), v.format_hint());
  }

  std::optional<Raw> answer;
  const Raw& raw = v.raw();
  if (v.is_empty() || v.kind() == ValueKind::BOOLEAN || v.kind() == ValueKind::ERROR ||
      std::holds_alternative<bool>(raw) || std::holds_alternative<base::Time>(raw)) {
    answer = std::nullopt;
  } else if (auto n = number_of(raw)) {
    answer = number_fake(st, g, v, *n);
  } else if (auto c = calendar_of(raw)) {
    answer = raw_of(settle_date(date_scope(st, located.group()), *c, st.options.keep_weekday));
  } else if (const std::string* text = v.text()) {
    // The collect pass left the text's facts beside it when it met the text
    // under the group's marks; the fake's own marks may differ.
    TextInfo* facts = met != g.memo.end() && located.decimal() == g.decimal &&
                              located.date_order() == g.date_order
                          ? met->second.facts
                          : nullptr;
    std::optional<std::uint32_t> place;
    if (met != g.memo.end()) place = static_cast<std::uint32_t>(met - g.memo.begin());
    if (facts != nullptr) {
      answer = Raw(text_fake(st, g, located, *text, *facts, place));
      met->second.facts = nullptr;
      let_facts_go(*facts);
    } else {
      answer = Raw(text_fake(st, g, located, *text, place));
    }
  }
  // The text road never adds to a group's memo: the entry found still holds.
  if (met == g.memo.end()) met = g.memo.try_emplace(MemoKey{v.raw(), v.kind()}).first;
  met->second.answered = true;
  met->second.fake = answer;
  if (!answer) return std::nullopt;
  return Value(*answer, v.kind(), v.format_hint());
}

std::optional<Value> Anonymizer::decided_fake(const LocatedValue& located) const {
  if (!prepared_) return std::nullopt;
  const auto st = by_id_.find(located.target_id());
  if (st == by_id_.end()) return std::nullopt;
  const auto g = st->second->by_key.find(located.group());
  if (g == st->second->by_key.end()) return std::nullopt;
  const Value& v = located.value();
  const auto met = g->second->memo.find(MemoKeyView{v.raw(), v.kind()});
  if (met == g->second->memo.end() || !met->second.answered || !met->second.fake)
    return std::nullopt;
  return Value(*met->second.fake, v.kind(), v.format_hint());
}

std::optional<Raw> Anonymizer::number_fake(TargetState& st, Group& g, const Value& v,
                                           const fake::Number& x) {
  if (!fake::is_finite(x)) return std::nullopt;
  if (g.kind == ValueKind::CODE && v.kind() == ValueKind::NUMBER && integral_value(x)) {
    std::optional<std::int64_t> n;
    if (const auto* i = std::get_if<std::int64_t>(&x)) {
      n = *i;
    } else {
      const double d = std::get<double>(x);
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        n = static_cast<std::int64_t>(d);
    }
    if (n) return Raw(code_number(*n));
  }
  const bool percent = v.kind() == ValueKind::PERCENT;
  // The fake as it is stored: an integer original's whole fake an integer, a
  // floating original's fake floating even when it is whole.
  const auto stored = [&x](fake::Number f) {
    if (std::holds_alternative<std::int64_t>(x)) {
      if (const auto* d = std::get_if<double>(&f); d != nullptr && integral_value(f)) {
        if (auto i = base::round_to_int(*d)) f = *i;
      }
    } else if (const auto* i = std::get_if<std::int64_t>(&f)) {
      f = static_cast<double>(*i);
    }
    return f;
  };
  const fake::Number f =
      settle_number(numeric(st, g.key), x, percent,
                    [&stored](const fake::Number& c) { return NumKey(stored(c)); });
  return raw_of(stored(f));
}

fake::Number Anonymizer::settle_number(NumericScope& scope, const fake::Number& x, bool percent,
                                       const std::function<NumKey(const fake::Number&)>& shown,
                                       const std::function<bool(const fake::Number&)>& takes) {
  const fake::Number first = scope.fake(x, *session_, percent);
  const bool shuffle = scope.method() == "shuffle";
  fake::Number candidate = first;
  for (int attempt = 1;; ++attempt) {
    const NumKey written = shown(candidate);
    if (ledger_.number_free(written, NumKey(x), shuffle) && (!takes || takes(candidate))) {
      ledger_.claim(written, NumKey(x));
      return candidate;
    }
    if (attempt > LAST_REDRAW) raise_error(ErrorCode::INTERNAL, reason::FAKE_SPACE_EXHAUSTED);
    candidate = scope.redraw(x, first, attempt, *session_, percent);
  }
}

fake::Calendar Anonymizer::settle_date(DateScope& scope, const fake::Calendar& d, bool keep_weekday,
                                       const fake::DateText* layout) {
  // Made ahead: the attempts between those stand on a forbidden date, which
  // no claim frees, so the first of them that is free is the one the loop
  // would have come to, and past them the loop goes on as it would have.
  std::optional<Ahead::Date> ahead;
  if (ahead_ && layout == nullptr) {
    if (const auto scoped = ahead_->dates.find(&scope); scoped != ahead_->dates.end()) {
      if (const auto it = scoped->second.find(date_ahead_key(d, keep_weekday));
          it != scoped->second.end()) {
        ahead = it->second;
        scoped->second.erase(it);
      }
    }
  }
  const auto is_free = [&](const fake::Calendar& c) { return ledger_.date_free(c, d); };
  std::optional<fake::Calendar> settled;
  int next = 1;
  if (ahead) {
    for (const Redrawn& open : ahead->open) {
      if (is_free(open.candidate)) {
        settled = open.candidate;
        break;
      }
    }
    next = ahead->open.back().attempt + 1;
  } else if (fake::Calendar first = scope.fake(d, *session_, keep_weekday, layout);
             is_free(first)) {
    settled = std::move(first);
  }
  if (!settled) {
    std::vector<Redrawn> redrawn =
        open_redraws(scope, ledger_, d, next, *session_, keep_weekday, layout, is_free, 1);
    if (redrawn.empty()) raise_error(ErrorCode::INTERNAL, reason::FAKE_SPACE_EXHAUSTED);
    settled = std::move(redrawn.front().candidate);
  }
  ledger_.claim(*settled, d);
  return *settled;
}

std::string Anonymizer::number_text_fake(TargetState& st, Group& g, const TextInfo& facts,
                                         const std::string& raw) {
  if (recording_ != nullptr) return {};  // a claim on the ledger: made in its turn only
  const fake::NumberLayout& layout = *facts.layout;
  const auto text_of = [&layout](const fake::Number& c) {
    return fake::render_number(layout, fake::Number(NumKey(c).as_double()));
  };
  const auto written = [&](const fake::Number& c) {
    const std::optional<double> value = fake::layout_value(text_of(c), layout);
    return value ? NumKey(*value) : NumKey(c);
  };
  // One amount written in two layouts ("1.234,56", "1234,56") whose fake
  // reads alike in both (under a thousand) takes a later draw for the
  // second, so that each comes back as it was written.
  std::function<bool(const fake::Number&)> takes;
  if (follow_spelling && spellings_apart) {
    takes = [&](const fake::Number& c) {
      std::string text = text_of(c);
      const bool taken = claim_spelling(text, raw);
      base::cleanse_capacity(text);
      return taken;
    };
  }
  const fake::Number f =
      settle_number(numeric(st, g.key), *facts.number, layout.percent, written, takes);
  return text_of(f);
}

bool Anonymizer::claim_spelling(const std::string& out, const std::string& raw) {
  const std::uint64_t owner = base::text_hash(raw);
  const auto [entry, added] = spelled_by_.try_emplace(base::text_hash(out), owner);
  return added || entry->second == owner;
}

std::string Anonymizer::date_text_fake(TargetState& st, Group& g, const TextInfo& facts) {
  if (recording_ != nullptr) return {};  // a claim on the ledger: made in its turn only
  const fake::Calendar f = settle_date(date_scope(st, g.key), fake::Calendar(facts.date->value),
                                       st.options.keep_weekday, &*facts.date);
  return fake::render_date_text(*facts.date, f);
}

namespace {
int digit_count(std::int64_t n) {
  int count = 1;
  for (std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
       m >= 10; m /= 10)
    ++count;
  return count;
}
}  // namespace

// One job-wide namespace: the same integer gets the same fake in every code
// column, and two integers never share one. A candidate the job's ledger
// refuses (another original's fake, a zone original, a value standing in the
// files) is drawn again under a derived key, a few times per width. When
// every candidate of a width is taken (a code column using nearly all one- or
// two-digit numbers), the session's numbered fallback ("45 2") is no
// integer: the fake then widens by one digit, until an integer is free.
std::int64_t Anonymizer::code_number(std::int64_t n) {
  constexpr int kTriesPerWidth = 4;
  const std::string key = std::to_string(n);
  SecretValueSet self{key};
  const int width = digit_count(n);
  for (int extra = 0;; ++extra) {
    if (width + extra > 18) raise_error(ErrorCode::INTERNAL, reason::CODE_SPACE_EXHAUSTED);
    std::int64_t like = n;
    if (extra > 0) {
      like = 1;
      for (int k = 1; k < width + extra; ++k) like *= 10;
      if (n < 0) like = -like;
    }
    for (int attempt = 0; attempt < kTriesPerWidth; ++attempt) {
      std::string derived = key;
      if (extra > 0 || attempt > 0) {
        derived += '\0';
        derived += std::to_string(extra);
      }
      if (attempt > 0) {
        derived += '\0';
        derived += std::to_string(attempt);
      }
      const std::string text = session_->unique_fake(
          "code_number", derived,
          [like](fake::Drbg& r, int) { return std::to_string(fake::number_like(like, r)); }, &self);
      const std::optional<std::int64_t> value = base::parse_int(text);
      if (!value || text.find(' ') != std::string::npos) break;  // this width is full
      if (ledger_.number_free(NumKey(*value), NumKey(n), false)) {
        ledger_.claim(NumKey(*value), NumKey(n));
        return *value;
      }
    }
  }
}

// ---- the text road -------------------------------------------------------------

std::string Anonymizer::text_fake(TargetState& st, Group& g, const LocatedValue& lv,
                                  const std::string& raw, std::optional<std::uint32_t> memo_place) {
  return text_fake(st, g, lv, raw, info(raw, lv.decimal(), lv.date_order()), memo_place);
}

std::string Anonymizer::text_fake(TargetState& st, Group& g, const LocatedValue& lv,
                                  const std::string& raw, TextInfo& facts,
                                  std::optional<std::uint32_t> memo_place) {
  if (!share_text || facts.number || facts.date) return text_fake_zone(st, g, lv, raw, facts);
  // The job's only group is every text's home; a listing ahead claims none.
  if (groups_ == 1 && (recording_ != nullptr || memo_place)) {
    if (recording_ == nullptr) untabled_homes_.push_back(*memo_place);
    return text_fake_zone(st, g, lv, raw, facts);
  }
  const std::string& home_key = st.options.normalize ? facts.norm : raw;
  // Copied out of the table, whose entries move as it grows.
  std::pair<TargetState*, Group*> home;
  if (recording_ != nullptr) {
    // Listing ahead claims no home: the first zone to ask in its turn does.
    const auto it = shared_.find(home_key);
    if (it == shared_.end()) return text_fake_zone(st, g, lv, raw, facts);
    home = it->second;
  } else {
    home = shared_.try_emplace(std::string_view(home_key), &st, &g).first->second;
  }
  return text_fake_zone(*home.first, *home.second, lv, raw, facts);
}

void Anonymizer::table_homes() {
  const auto [st, g] = first_group_;
  for (const std::uint32_t place : untabled_homes_) {
    const std::string& raw = std::get<std::string>((g->memo.begin() + place)->first.raw);
    std::string key = st->options.normalize ? normalize(raw) : raw;
    const base::ScopedCleanse key_guard(key);
    shared_.try_emplace(std::string_view(key), st, g);
  }
  std::vector<std::uint32_t>().swap(untabled_homes_);
}

std::string Anonymizer::text_fake_zone(TargetState& st, Group& g, const LocatedValue& lv,
                                       const std::string& raw, TextInfo& facts) {
  const std::string& key = st.options.normalize ? facts.norm : raw;
  const std::string& strategy = st.options.text;
  if (strategy == "pattern")
    return code(key, raw, fake_type_of(g.id_type, raw, cls(facts, raw, lv.decimal())));
  if (strategy == "placeholder") return placeholder(st, g, key, raw);
  if (strategy == "free_text" || g.kind == ValueKind::FREE_TEXT) return free_text(key, raw);
  if (g.kind == ValueKind::EMAIL && raw.find('@') != std::string::npos)
    return email(key, raw, g.lang);
  if ((strategy == "auto" || strategy == "realistic") && !facts.number && !facts.date) {
    if (auto parts = composite(st, g, lv, raw)) return *parts;
  }
  return text_single(st, g, lv, raw, facts, key);
}

std::optional<std::string> Anonymizer::composite(TargetState& st, Group& g, const LocatedValue& lv,
                                                 const std::string& raw) {
  if (!has_composite_separator(raw) || base::cp_length(raw) > COMPOSITE_MAX_CHARS)
    return std::nullopt;
  const base::Regex& sep = composite_separator();
  const std::string_view lead = leading_space(raw);
  const std::string_view trail = trailing_space(raw);
  const std::vector<std::string_view> pieces = sep.split(base::strip(raw));
  const std::size_t parts = (pieces.size() + 1) / 2;
  if (parts < 2 || parts > COMPOSITE_MAX_PARTS) return std::nullopt;
  for (std::size_t i = 0; i < pieces.size(); i += 2)
    if (pieces[i].empty() || base::isspace(pieces[i])) return std::nullopt;

  std::string out(lead);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string piece(pieces[i]);
    if (i % 2 == 1) {
      out += piece;
    } else if (code_part().matches_fully(piece)) {
      out += code(normalize(piece, st.options.normalize), piece, std::nullopt);
    } else {
      TextInfo& facts = info(piece, lv.decimal(), lv.date_order());
      const std::string& key = st.options.normalize ? facts.norm : piece;
      out += text_single(st, g, lv, piece, facts, key);
    }
  }
  out += trail;
  return out;
}

std::string Anonymizer::text_single(TargetState& st, Group& g, const LocatedValue& lv,
                                    const std::string& raw, TextInfo& facts,
                                    const std::string& key) {
  const detect::TextClass& c = cls(facts, raw, lv.decimal());
  const bool sure = c.id_type.has_value() && c.confidence != detect::Confidence::LOW;
  const bool has_at = raw.find('@') != std::string::npos;
  if (kIdGroupKinds.contains(g.kind) || sure) {
    if (c.id_type == detect::IdType::EMAIL || (g.kind == ValueKind::EMAIL && has_at))
      return email(key, raw, g.lang);
    if (g.kind == ValueKind::EMAIL) return placeholder(st, g, key, raw);
    return code(key, raw, fake_type_of(g.id_type, raw, c));
  }
  if (facts.number && facts.layout) return number_text_fake(st, g, facts, raw);
  if (facts.date) return date_text_fake(st, g, facts);
  if (g.kind == ValueKind::PERSON_NAME) return named("person", key, raw, g.lang, fake::person_name);
  if (g.kind == ValueKind::PLACE) return named("place", key, raw, g.lang, fake::place);
  if (st.options.text == "realistic") {
    const std::string lang = g.lang;
    const Remake make = [this, &lang](const std::string& k) {
      return keyed("company", k, base::SecretString(lang),
                   [lang](fake::Drbg& r, int) { return fake::company(r, lang); });
    };
    const std::string made = make(key);
    return spelled(
        key, raw, made, [&] { return fake::apply_case(raw, made); }, make);
  }
  return placeholder(st, g, key, raw);
}

// ---- makers ----------------------------------------------------------------------

std::string Anonymizer::code(const std::string& key, const std::string& raw,
                             std::optional<detect::IdType> id_type) {
  std::string ns = "code:";
  ns += id_type ? std::string(detect::to_string(*id_type)) : std::string("-");
  const std::string trimmed(base::strip(raw));
  const Remake make = [&](const std::string& k) { return code_text(ns, k, trimmed, id_type); };
  const std::string made = make(key);
  return spelled(
      key, raw, made,
      [&] {
        std::string out(leading_space(raw));
        out += fake::apply_case(raw, made);
        out += trailing_space(raw);
        return out;
      },
      make);
}

// A code that reads as a number is a number to the restore: its fake keeps
// clear of the job's numbers as a number's fake does. A refused candidate is
// drawn again under a derived key, one digit longer every ATTEMPTS_PER_BAND
// attempts once the shape's own width is used up.
std::string Anonymizer::code_text(const std::string& ns, const std::string& key,
                                  const std::string& trimmed,
                                  std::optional<detect::IdType> id_type) {
  const std::optional<double> number = plain_number_text(trimmed);
  std::string shape = trimmed;
  for (int attempt = 0;; ++attempt) {
    std::string derived = key;
    if (attempt > 0) {
      derived += '\0';
      derived += std::to_string(attempt);
      if (attempt % ATTEMPTS_PER_BAND == 0) shape.insert(shape.find_first_of("0123456789"), "1");
    }
    std::string made = keyed(ns, derived, base::SecretString(shape),
                             [text = base::SecretString(shape), id_type](fake::Drbg& r, int) {
                               return fake::identifier_like(text, id_type, r);
                             });
    const std::optional<double> value = number ? plain_number_text(made) : std::nullopt;
    if (!value) return made;
    if (ledger_.number_free(NumKey(*value), NumKey(*number), false)) {
      ledger_.claim(NumKey(*value), NumKey(*number));
      return made;
    }
    if (attempt >= MAX_REDRAWS) raise_error(ErrorCode::INTERNAL, reason::FAKE_SPACE_EXHAUSTED);
    base::cleanse_capacity(made);
  }
}

std::string Anonymizer::email(const std::string& key, const std::string& raw,
                              const std::string& lang) {
  const std::string trimmed(base::strip(raw));
  base::SecretString inputs(trimmed);
  inputs += '\0';
  inputs += lang;
  const Remake make = [&](const std::string& k) {
    return keyed("email", k, inputs,
                 [text = base::SecretString(trimmed), lang](fake::Drbg& r, int) {
                   return fake::email(text, r, lang);
                 });
  };
  const std::string made = make(key);
  return spelled(
      key, raw, made, [&] { return fake::apply_case(raw, made); }, make);
}

std::string Anonymizer::named(std::string_view ns, const std::string& key, const std::string& raw,
                              const std::string& lang,
                              std::string (*make)(std::string_view, fake::Drbg&,
                                                  std::string_view)) {
  const std::string trimmed(base::strip(raw));
  // The maker is the namespace's own ("person", "place"), so the inputs
  // are the text and the language.
  base::SecretString inputs(trimmed);
  inputs += '\0';
  inputs += lang;
  const Remake remake = [&](const std::string& k) {
    return keyed(ns, k, inputs,
                 [text = base::SecretString(trimmed), lang, make](fake::Drbg& r, int) {
                   return make(text, r, lang);
                 });
  };
  const std::string made = remake(key);
  return spelled(
      key, raw, made, [&] { return fake::apply_case(raw, made); }, remake);
}

std::string Anonymizer::free_text(const std::string& key, const std::string& raw) {
  const Remake make = [this, &raw](const std::string& k) {
    return keyed(
        "free", k, base::SecretString(raw),
        [text = base::SecretString(raw)](fake::Drbg& r, int) { return fake::free_text(text, r); });
  };
  const std::string made = make(key);
  return spelled(
      key, raw, made, [&] { return made; }, make);
}

std::string Anonymizer::placeholder(TargetState& st, Group& g, const std::string& key,
                                    const std::string& raw) {
  // Never empty once made: the target's name, then "Item", stand in for a label.
  // A label or name that holds an original (a header row that was data) would
  // repeat it in every fake, so it names nothing.
  if (g.placeholder_prefix.empty()) {
    // Both texts are asked in one pass over the originals: a big job has
    // hundreds of thousands of them.
    const std::string_view texts[] = {g.label, st.target.name()};
    const std::vector<bool> held = hold_originals(texts, *originals_);
    const auto usable = [&](std::size_t i) { return held[i] ? std::string_view() : texts[i]; };
    g.placeholder_prefix =
        fake::placeholder_prefix(usable(0), fake::placeholder_prefix(usable(1), "Item"));
    g.placeholder_counter = "ph:" + g.placeholder_prefix;
  }
  const std::string& prefix = g.placeholder_prefix;
  const std::string& counter = g.placeholder_counter;
  if (recording_ != nullptr) {
    // Numbered in its turn only; how far each counter goes is worth knowing.
    Ahead::Numbers& numbers =
        ahead_->numbers.try_emplace(base::SecretString(counter)).first->second;
    numbers.prefix.assign(prefix);
    ++numbers.wanted;
    return {};
  }
  // What the maker and the judge share, held by reference alone: a
  // callable that small is kept without a heap allocation of its own.
  struct Turn {
    Anonymizer& self;
    const std::string& prefix;
    const std::string& counter;
    const Ahead::Numbers* numbers = nullptr;
    std::int64_t drawn = 0;
  };
  if (!g.ahead_looked) {
    g.ahead_looked = true;
    if (ahead_) {
      if (const auto it = ahead_->numbers.find(counter); it != ahead_->numbers.end())
        g.ahead_numbers = &it->second;
    }
  }
  Turn turn{*this, prefix, counter, g.ahead_numbers};
  const ClearJudge judge = [&turn](const std::string& norm) {
    const Ahead::Numbers* numbers = turn.numbers;
    if (numbers != nullptr && turn.drawn >= numbers->first) {
      const auto k = static_cast<std::size_t>(turn.drawn - numbers->first);
      if (k < numbers->clear.size() && numbers->clear[k] != 2) return numbers->clear[k] == 1;
    }
    return turn.self.session_->clear_of(norm, turn.self.originals_);
  };
  const Remake make = [&turn, &judge](const std::string& k) {
    return turn.self.session_->unique_fake_unkeyed(
        kPlaceholders, k,
        [&turn](int) {
          turn.drawn = turn.self.session_->next_number(turn.counter);
          return fake::placeholder(turn.prefix, turn.drawn);
        },
        turn.self.originals_, &judge);
  };
  const std::string made = make(key);
  return spelled(
      key, raw, made, [&] { return made; }, make);
}

// The session hands one fake to every spelling of a value (its key ignores
// case and white space); spelled after each original, "Rossi", "ROSSI" and
// " rossi " keep apart in the copy and each restores to its own spelling.
std::string Anonymizer::spelled(const std::string& key, const std::string& raw,
                                const std::string& made, const std::function<std::string()>& legacy,
                                const Remake& remake) {
  if (recording_ != nullptr) return {};  // nothing is written while listing
  if (!follow_spelling) return legacy();
  const auto spell = [&raw](const std::string& fake) {
    std::string cased = fake::follow_case(raw, fake);
    std::string out = fake::follow_spacing(raw, cased);
    base::cleanse_capacity(cased);
    return out;
  };
  std::string out = spell(made);
  if (!spellings_apart) return out;
  // Every spelling of a value asks once per zone, in the order of the
  // cells, so the export and the restore's replay take the same turns.
  for (int attempt = 1;; ++attempt) {
    if (claim_spelling(out, raw)) return out;
    if (attempt > MAX_REDRAWS) raise_error(ErrorCode::INTERNAL, reason::FAKE_SPACE_EXHAUSTED);
    base::cleanse_capacity(out);
    std::string derived = key;
    derived += '\0';
    derived += "spelling";
    derived += std::to_string(attempt);
    std::string other = remake(derived);
    base::cleanse_capacity(derived);
    out = spell(other);
    base::cleanse_capacity(other);
  }
}

// ---- the rest of the protocol ------------------------------------------------------

std::vector<TargetCounts> Anonymizer::counts() const {
  std::vector<TargetCounts> out;
  out.reserve(targets_.size());
  for (const auto& st : targets_) {
    const std::string kind =
        st->groups.empty() ? "empty" : std::string(to_string(st->groups.front()->kind));
    out.push_back(TargetCounts{st->target.id(), st->replaced, st->kept, kind});
  }
  return out;
}

void Anonymizer::use_session(KeyedSecret& session,
                             const std::vector<std::pair<std::string, std::string>>& names) {
  if (prepared_) raise_error(ErrorCode::INTERNAL, reason::SESSION_AFTER_PREPARE);
  session_ = &session;
  for (const auto& [id, name] : names) {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) continue;
    const Target& t = it->second->target;
    it->second->target = Target(t.id(), t.family(), t.locators(), name, t.strategy(), t.options());
  }
}

std::optional<std::pair<ValueKind, std::string>> Anonymizer::group_profile(
    std::string_view target_id, std::string_view group_key) const {
  const auto st = by_id_.find(target_id);
  if (st == by_id_.end()) return std::nullopt;
  const auto g = st->second->by_key.find(std::string(group_key));
  if (g == st->second->by_key.end()) return std::nullopt;
  return std::make_pair(g->second->kind, g->second->lang);
}

void Anonymizer::wipe() {
  if (keys_wiped_.valid()) keys_wiped_.get();
  held_.clear();
  // TextInfo and Group cleanse their own texts as they die; the secret maps
  // overwrite their keys as they free them.
  ahead_.reset();
  spelled_by_.clear();
  unfiled_.clear();
  text_.clear();
  shared_.clear();
  std::vector<std::uint32_t>().swap(untabled_homes_);
  groups_ = 0;
  first_group_ = {};
  for (const auto& st : targets_) {
    for (const auto& g : st->groups) g->sample.clear();
    st->groups.clear();
    st->by_key.clear();
    st->dates.clear();
  }
  for (auto& [key, scope] : numbers_) scope->wipe();
  numbers_.clear();
  ledger_.wipe();
  outside_texts_.wipe();
  if (prepared_) session_->avoid(nullptr);
  number_order_.clear();
  percent_.clear();
  // A set passed in belongs to its owner, who wipes it.
  if (own_originals_) own_originals_->wipe();
}

std::string to_string(const Anonymizer& anonymizer) {
  return "Anonymizer(targets=" + std::to_string(anonymizer.target_count()) + ")";
}

std::ostream& operator<<(std::ostream& os, const Anonymizer& anonymizer) {
  return os << to_string(anonymizer);
}

}  // namespace morva::core::replace
