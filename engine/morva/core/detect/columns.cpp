/*
 * Profiles one column of cells: what kind of values it holds, how sensitive they are, how sure
 * that is, and why. profile_column classifies each non-empty value near the column's start, lets
 * the classes vote on a kind and on an identifier type, then corrects the outcome with average
 * length, name share, header hint, organization names and people mentioned in free text. The order
 * of these steps matters, since each reads the kind, sensitivity or confidence left by those
 * before it. The helpers ahead of it are lookup tables and value measures, and no state is kept
 * between calls.
 */
#include "morva/core/detect/columns.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <unordered_set>

#include "morva/base/numbers.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/headers.hpp"
#include "morva/core/detect/organizations.hpp"
#include "morva/core/detect/text.hpp"
#include "morva/core/enum_text.hpp"

namespace morva::core::detect {

namespace {

// In the order of the enumerators, most sensitive first; rank counts on the same order.
constexpr auto kSensitivityTexts =
    base::enum_texts<Sensitivity::NONE>({"high", "medium", "low", "none"});

bool textual(ValueKind k) {
  return k == ValueKind::UNKNOWN_TEXT || k == ValueKind::FREE_TEXT || k == ValueKind::CATEGORICAL;
}
bool numeric(ValueKind k) {
  return k == ValueKind::NUMBER || k == ValueKind::CURRENCY || k == ValueKind::PERCENT;
}
bool dates(ValueKind k) {
  return k == ValueKind::DATE || k == ValueKind::DATETIME || k == ValueKind::TIME;
}

// Separates identifiers that lead to one person or their money, which make a column HIGH, from the
// rest, which make it MEDIUM. A type added to IdType falls into the second group until it is
// listed here.
bool personal_id(IdType t) {
  switch (t) {
    case IdType::IT_CODICE_FISCALE:
    case IdType::ES_DNI:
    case IdType::ES_NIE:
    case IdType::PT_NIF:
    case IdType::FR_NIR:
    case IdType::DE_STEUER_ID:
    case IdType::IBAN:
    case IdType::PAYMENT_CARD:
    case IdType::EMAIL:
    case IdType::PHONE:
      return true;
    default:
      return false;
  }
}

// Every identifier type except the four found by pattern alone.
bool checksummed(IdType t) {
  return t != IdType::EMAIL && t != IdType::PHONE && t != IdType::IP_ADDRESS && t != IdType::IT_CAP;
}

// The kind a header announces; BIRTH_DATE and MONEY announce none.
std::optional<ValueKind> hint_kind(Hint h) {
  switch (h) {
    case Hint::PERSON_NAME:
      return ValueKind::PERSON_NAME;
    case Hint::EMAIL:
      return ValueKind::EMAIL;
    case Hint::PHONE:
      return ValueKind::PHONE;
    case Hint::ADDRESS:
    case Hint::CITY:
    case Hint::PROVINCE:
      return ValueKind::PLACE;
    case Hint::POSTCODE:
    case Hint::PERSONAL_ID:
    case Hint::BUSINESS_ID:
    case Hint::SERIAL:
    case Hint::RECORD_ID:
      return ValueKind::CODE;
    case Hint::BANK:
      return ValueKind::IBAN;
    case Hint::NOTES:
      return ValueKind::FREE_TEXT;
    case Hint::ORGANIZATION:
      return ValueKind::CATEGORICAL;
    case Hint::BIRTH_DATE:
    case Hint::MONEY:
      return std::nullopt;
  }
  // The switch has no default, so a compiler can warn when a new Hint lacks a case; this return
  // covers values outside the enumerators.
  return std::nullopt;
}

// Hints not listed, such as MONEY, CITY or SERIAL, count as MEDIUM, and so would a newly added
// one.
Sensitivity hint_sensitivity(Hint h) {
  switch (h) {
    case Hint::PERSON_NAME:
    case Hint::EMAIL:
    case Hint::PHONE:
    case Hint::ADDRESS:
    case Hint::PERSONAL_ID:
    case Hint::BANK:
    case Hint::BIRTH_DATE:
      return Sensitivity::HIGH;
    case Hint::RECORD_ID:
      return Sensitivity::LOW;
    default:
      return Sensitivity::MEDIUM;
  }
}

// Headers under which whole numbers are labels and not amounts. PHONE and BANK belong here
// although hint_kind gives them kinds of their own: profile_column first turns NUMBER into CODE,
// and only then can the header turn CODE into PHONE or IBAN.
bool code_hint(Hint h) {
  switch (h) {
    case Hint::PHONE:
    case Hint::POSTCODE:
    case Hint::PERSONAL_ID:
    case Hint::BUSINESS_ID:
    case Hint::BANK:
    case Hint::SERIAL:
    case Hint::RECORD_ID:
      return true;
    default:
      return false;
  }
}

// The default takes in NUMBER, PERCENT, TIME and EMPTY, which reveal nothing by kind alone; a
// header or an identifier can still raise the column later.
Sensitivity kind_sensitivity(ValueKind k) {
  switch (k) {
    case ValueKind::PERSON_NAME:
    case ValueKind::EMAIL:
    case ValueKind::PHONE:
    case ValueKind::IBAN:
      return Sensitivity::HIGH;
    case ValueKind::PLACE:
    case ValueKind::FREE_TEXT:
    case ValueKind::CURRENCY:
      return Sensitivity::MEDIUM;
    case ValueKind::CODE:
    case ValueKind::CATEGORICAL:
    case ValueKind::UNKNOWN_TEXT:
    case ValueKind::DATE:
    case ValueKind::DATETIME:
      return Sensitivity::LOW;
    default:
      return Sensitivity::NONE;
  }
}

Sensitivity max_of(Sensitivity a, Sensitivity b) {
  return rank(a) >= rank(b) ? a : b;
}

// Only a value whose kind is still an open sort of text is examined by its content. Any other
// keeps the kind it came with, at HIGH confidence and without an identifier type.
TextClass classify_value(const Value& value, std::optional<std::string_view> decimal) {
  if (textual(value.kind()) && value.text()) return classify_text(*value.text(), decimal);
  return {value.kind(), std::nullopt, Confidence::HIGH, std::nullopt};
}

// The integral double as an integer key, so that 2 and 2.0 are one content.
std::optional<std::int64_t> as_integer(double d) {
  // The limit lies just below 2^63 (about 9.223e18), so the cast to int64 cannot overflow. NaN and
  // the infinities are turned away by the first test.
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::string two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string date_key(const base::Date& d) {
  return std::to_string(d.year) + "-" + two(d.month) + "-" + two(d.day);
}
// Microseconds are not padded: 5 gives ".5" and 500000 gives ".500000". The keys stay distinct,
// but they serve for comparison, not for display.
std::string time_key(const base::Time& t) {
  return two(t.hour) + ":" + two(t.minute) + ":" + two(t.second) + "." +
         std::to_string(t.microsecond);
}

// Raw contents compare by value: texts exactly, numbers by numeric value
// (booleans as 1 and 0), calendar values by value, and never across types.
std::string content_key(const Raw& raw) {
  // The leading letter keeps types apart: the text "5" becomes "s5" and the number 5 becomes "n5".
  // All NaNs share one key, so they count as one content although NaN never equals itself.
  struct Visitor {
    std::string operator()(const std::string& s) const { return "s" + s; }
    std::string operator()(std::int64_t i) const { return "n" + std::to_string(i); }
    std::string operator()(double d) const {
      if (auto i = as_integer(d)) return "n" + std::to_string(*i);
      if (std::isnan(d)) return "nan";
      return "f" + base::repr_float(d);
    }
    std::string operator()(bool b) const { return b ? "n1" : "n0"; }
    std::string operator()(const base::Date& d) const { return "D" + date_key(d); }
    std::string operator()(const base::DateTime& dt) const {
      return "T" + date_key(dt.date) + " " + time_key(dt.time);
    }
    std::string operator()(const base::Time& t) const { return "t" + time_key(t); }
    std::string operator()(std::monostate) const { return "-"; }
  };
  return std::visit(Visitor{}, raw);
}

// Length of a content's ordinary text form: a text with all its characters,
// a number as repr() would write it, a boolean as "True"/"False", calendar
// values in their ISO forms.
std::size_t text_length(const Raw& raw) {
  struct Visitor {
    std::size_t operator()(const std::string& s) const { return base::cp_length(s); }
    std::size_t operator()(std::int64_t i) const { return std::to_string(i).size(); }
    std::size_t operator()(double d) const { return base::repr_float(d).size(); }
    std::size_t operator()(bool b) const { return b ? 4 : 5; }
    std::size_t operator()(const base::Date&) const { return 10; }
    std::size_t operator()(const base::DateTime& dt) const { return dt.time.microsecond ? 26 : 19; }
    std::size_t operator()(const base::Time& t) const { return t.microsecond ? 15 : 8; }
    std::size_t operator()(std::monostate) const { return 0; }
  };
  return std::visit(Visitor{}, raw);
}

// Tells whole numbers, stored as numbers or as digit-only text, from everything else. A sign or a
// separator in a text makes it false, as does an empty text; booleans are refused first so that
// they never pass as 1 and 0.
bool integral(const Raw& raw) {
  if (std::holds_alternative<bool>(raw)) return false;
  if (std::holds_alternative<std::int64_t>(raw)) return true;
  if (const double* d = std::get_if<double>(&raw)) return std::isfinite(*d) && *d == std::trunc(*d);
  if (const std::string* s = std::get_if<std::string>(&raw)) return base::isdigit(base::strip(*s));
  return false;
}

// Looks for an "@", an identifier within a single word, or two neighbouring words that score as a
// full name. Since commas, semicolons and colons become spaces first, "Rossi, Mario" is tried as
// the pair "Rossi Mario". The words are views into `spaced`, which must stay unchanged once split.
bool mentions_person(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (c == ',' || c == ';' || c == ':') c = ' ';
  const auto words = base::split(spaced);
  for (std::string_view word : words) {
    if (word.find('@') != std::string_view::npos) return true;
    if (!detect_identifiers(base::strip(word, ".()")).empty()) return true;
  }
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    std::string pair(words[i]);
    pair += ' ';
    pair += words[i + 1];
    if (name_score(pair) == std::make_pair(2, 2)) return true;
  }
  return false;
}

// Counts in order of first appearance, so that ties go to the one seen first.
template <typename K>
struct FirstSeenCounter {
  std::vector<std::pair<K, std::size_t>> counts;
  void add(K key) {
    for (auto& [k, n] : counts) {
      if (k == key) {
        ++n;
        return;
      }
    }
    counts.emplace_back(key, 1);
  }
  // The most frequent key and its count; the earliest wins a tie.
  std::pair<K, std::size_t> top() const {
    // Needs at least one count. profile_column calls it only after an empty column has returned,
    // and for identifiers only when one was found.
    auto best = counts.front();
    for (const auto& entry : counts)
      if (entry.second > best.second) best = entry;
    return best;
  }
};

void append_reason(std::vector<std::string>& reasons, std::string code) {
  if (std::find(reasons.begin(), reasons.end(), code) == reasons.end())
    reasons.push_back(std::move(code));
}

}  // namespace

std::string_view to_string(Sensitivity s) {
  return kSensitivityTexts.text(s);
}

Sensitivity sensitivity_from_string(std::string_view text) {
  return parse_enum_text(kSensitivityTexts, text);
}

std::ostream& operator<<(std::ostream& os, Sensitivity s) {
  return os << to_string(s);
}

// Turns the enumerator order round so that a larger number means more sensitive: HIGH gives 3,
// NONE gives 0. max_of depends on this.
int rank(Sensitivity s) {
  return 3 - static_cast<int>(s);
}

std::string to_string(const ColumnProfile& p) {
  std::string out = "ColumnProfile(kind=";
  out += to_string(p.kind);
  out += ", sensitivity=";
  out += to_string(p.sensitivity);
  out += ", confidence=";
  out += to_string(p.confidence);
  out += ", id_type=";
  out += p.id_type ? to_string(*p.id_type) : std::string_view("none");
  out += ", non_empty=" + std::to_string(p.non_empty);
  out += ", distinct=" + std::to_string(p.distinct);
  out += ", reasons=[";
  for (std::size_t i = 0; i < p.reasons.size(); ++i) {
    if (i > 0) out += ", ";
    out += p.reasons[i];
  }
  out += "])";
  return out;
}

std::ostream& operator<<(std::ostream& os, const ColumnProfile& p) {
  return os << to_string(p);
}

ColumnProfile profile_column(std::span<const Value> values, std::optional<std::string_view> header,
                             std::optional<std::string_view> decimal) {
  // Empty cells use up the sample too, so a column whose first SAMPLE_SIZE cells are empty is
  // profiled as empty whatever follows.
  const std::span<const Value> prefix = values.first(std::min(values.size(), SAMPLE_SIZE));
  std::vector<std::string> reasons;
  std::optional<Hint> hint = header_hint(header);

  std::vector<const Value*> sample;
  for (const Value& v : prefix)
    if (!v.is_empty()) sample.push_back(&v);

  std::vector<TextClass> classes;
  classes.reserve(sample.size());
  for (const Value* v : sample) {
    TextClass c = classify_value(*v, decimal);
    // A value that passed is_empty may still classify as EMPTY. It stays in `sample` but not in
    // `classes`, so the two lists must not be matched by index.
    if (c.kind != ValueKind::EMPTY) classes.push_back(std::move(c));
  }
  const std::size_t n = classes.size();

  // With no values to judge, the header alone decides, at LOW confidence. A BIRTH_DATE header
  // announces no kind, so the kind stays EMPTY while the sensitivity becomes HIGH. Returning here
  // also keeps n from being a zero divisor below.
  if (n == 0) {
    ColumnProfile empty{
        ValueKind::EMPTY, Sensitivity::NONE, Confidence::LOW, std::nullopt, 0, 0, {}};
    if (hint) {
      empty.kind = hint_kind(*hint).value_or(ValueKind::EMPTY);
      empty.sensitivity = hint_sensitivity(*hint);
      empty.reasons.push_back("header:" + std::string(to_string(*hint)));
    }
    return empty;
  }

  std::unordered_set<std::string> contents;
  for (const Value* v : sample) contents.insert(content_key(v->raw()));
  const std::size_t distinct = contents.size();

  // Kind vote.
  FirstSeenCounter<ValueKind> kinds;
  for (const auto& c : classes) kinds.add(c.kind);
  auto [kind, top] = kinds.top();
  // The share belongs to the kind that won the vote and is not recomputed when `kind` is changed
  // later; the header step reads it again.
  const double share = static_cast<double>(top) / static_cast<double>(n);
  Confidence confidence = share >= DOMINANT_SHARE ? Confidence::MEDIUM : Confidence::LOW;

  // Identifier vote.
  std::optional<IdType> id_type;
  FirstSeenCounter<IdType> ids;
  for (const auto& c : classes)
    if (c.id_type) ids.add(*c.id_type);
  if (!ids.counts.empty()) {
    const auto [type, id_count] = ids.top();
    // Both shares are taken over all n values, not over the identifiers found. With 20 values, 19
    // of the winning type and 12 of those at HIGH confidence, they are 0.95 and 0.6. Both must
    // reach CHECKSUM_SHARE to make the column HIGH confidence; otherwise the first alone can still
    // set the type through DOMINANT_SHARE, leaving the confidence from the kind vote.
    const double id_share = static_cast<double>(id_count) / static_cast<double>(n);
    std::size_t strong = 0;
    for (const auto& c : classes)
      if (c.id_type == type && c.confidence == Confidence::HIGH) ++strong;
    const std::string code =
        std::string(checksummed(type) ? "checksum:" : "pattern:") + std::string(to_string(type));
    if (id_share >= CHECKSUM_SHARE &&
        static_cast<double>(strong) / static_cast<double>(n) >= CHECKSUM_SHARE) {
      confidence = Confidence::HIGH;
      id_type = type;
      append_reason(reasons, code);
    } else if (id_share >= DOMINANT_SHARE) {
      id_type = type;
      append_reason(reasons, code);
    }
  }

  // Sum of the text-form lengths of every non-empty value, spaces-only texts
  // included, over n.
  std::size_t total_length = 0;
  for (const Value* v : sample) total_length += text_length(v->raw());
  const double avg_len = static_cast<double>(total_length) / static_cast<double>(n);

  // Settles the open kind, so UNKNOWN_TEXT does not occur past this point. Texts of 30 and 50
  // characters average exactly 40 and make FREE_TEXT.
  if (kind == ValueKind::UNKNOWN_TEXT)
    kind = avg_len >= 40 ? ValueKind::FREE_TEXT : ValueKind::CATEGORICAL;

  if (textual(kind) || kind == ValueKind::PERSON_NAME || kind == ValueKind::PLACE)
    append_reason(reasons, "values:" + std::string(to_string(kind)));

  std::size_t names = 0;
  for (const auto& c : classes)
    if (c.kind == ValueKind::PERSON_NAME) ++names;
  // Names can lose the vote and still decide: with 6 short unknown texts and 4 names the vote
  // gives CATEGORICAL, but 4 / 10 reaches 0.4 and the column becomes PERSON_NAME. The earlier
  // "values:" reason stays in the list. This must come before the sensitivity is read from the
  // kind.
  if (kind == ValueKind::CATEGORICAL && static_cast<double>(names) / n >= 0.4) {
    kind = ValueKind::PERSON_NAME;
    append_reason(reasons, "dictionary:person_name");
  }

  Sensitivity sensitivity = kind_sensitivity(kind);
  if (id_type) sensitivity = personal_id(*id_type) ? Sensitivity::HIGH : Sensitivity::MEDIUM;

  // Must run before the header step, which leaves numeric kinds alone. Under a PHONE header, whole
  // numbers go from NUMBER to CODE here and from CODE to PHONE there; a single value with a
  // fraction keeps the column a NUMBER.
  if (hint && code_hint(*hint) && kind == ValueKind::NUMBER &&
      std::all_of(sample.begin(), sample.end(), [](const Value* v) { return integral(v->raw()); }))
    kind = ValueKind::CODE;

  // Short values contradict a notes header, so the hint is dropped entirely and leaves no trace in
  // the reasons, the kind or the sensitivity.
  if (hint == Hint::NOTES && kind != ValueKind::FREE_TEXT && avg_len < NOTES_MIN_AVG_LEN)
    hint.reset();

  if (hint) {
    // Recorded even when the values do not fit the header and nothing else changes, as with MONEY
    // over text.
    append_reason(reasons, "header:" + std::string(to_string(*hint)));
    const Sensitivity hinted = hint_sensitivity(*hint);
    if (*hint == Hint::MONEY) {
      if (kind == ValueKind::NUMBER || kind == ValueKind::CURRENCY) {
        kind = ValueKind::CURRENCY;
        sensitivity = max_of(sensitivity, hinted);
        confidence = Confidence::HIGH;
      }
    } else if (*hint == Hint::BIRTH_DATE) {
      if (dates(kind)) {
        sensitivity = Sensitivity::HIGH;
        confidence = Confidence::HIGH;
      }
    } else if (!numeric(kind) && !dates(kind)) {
      const std::optional<ValueKind> hinted_kind = hint_kind(*hint);
      // The header may replace only kinds that say little. A kind such as PERSON_NAME or EMAIL
      // found in the values stays, as does a column with an identifier type, and a notes header
      // does not turn codes into free text.
      if ((kind == ValueKind::CATEGORICAL || kind == ValueKind::FREE_TEXT ||
           kind == ValueKind::CODE) &&
          !id_type && !(*hint == Hint::NOTES && kind == ValueKind::CODE) && hinted_kind)
        kind = *hinted_kind;
      sensitivity = max_of(sensitivity, hinted);
      // Compared after the replacement above, so a kind taken from the header counts as agreement.
      // An EMAIL header over PERSON_NAME values without an identifier type does not agree, which
      // gives MEDIUM; a LOW vote is likewise lifted to MEDIUM.
      const bool agree = hinted_kind == kind || id_type.has_value();
      confidence = agree && share >= DOMINANT_SHARE ? Confidence::HIGH : Confidence::MEDIUM;
    }
  }

  // Placed after the header step so that it sees the final kind. It only raises the sensitivity to
  // at least MEDIUM and leaves the kind as it is.
  if (kind == ValueKind::CATEGORICAL && !id_type) {
    std::size_t orgs = 0;
    for (const Value* v : sample)
      if (v->text() && looks_like_organization(*v->text())) ++orgs;
    if (static_cast<double>(orgs) / n >= ORG_SHARE) {
      sensitivity = max_of(sensitivity, Sensitivity::MEDIUM);
      append_reason(reasons, "values:organization");
    }
  }

  if (kind == ValueKind::FREE_TEXT) {
    std::size_t mentions = 0;
    for (const Value& v : prefix)
      if (v.text() && mentions_person(*v.text())) ++mentions;
    // One value in ten is enough: 3 mentions among 30 values make the whole column HIGH. Columns
    // that became FREE_TEXT through their header are checked as well.
    if (static_cast<double>(mentions) / n >= 0.1) {
      sensitivity = Sensitivity::HIGH;
      append_reason(reasons, "values:mentions_people");
    }
  }

  // Both counts describe the sampled start of the column, not its full length.
  return {kind, sensitivity, confidence, id_type, n, distinct, std::move(reasons)};
}

}  // namespace morva::core::detect
