/*
 * Checks, compares, hashes and prints the plan's targets and the places and values found for them.
 * A Target validates its id, family and locators when it is built, and the printing code relies on
 * that. Text that was not validated, such as strategies, option keys and part names, is printed
 * only if it passes as a safe token. The stream operators all go through to_string, so they hide
 * the same things.
 */
#include "morva/core/model.hpp"

#include <algorithm>
#include <ostream>
#include <typeindex>

#include "morva/core/errors.hpp"
#include "morva/core/reasons.hpp"

namespace morva::core {
namespace {

// The result depends on the order of the calls, so row 1, column 2 and row 2, column 1 are mixed
// differently.
void hash_combine(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Option values are unchecked here; only numbers, booleans, null and short
// tokens are shown, anything else as <redacted>.
void print_option(std::string& out, const nlohmann::ordered_json& v) {
  // The type is tested first because get_ref throws when the value is not a string. Arrays and
  // objects fall to the last branch and are hidden whole.
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    out += is_safe_token(s) ? s : std::string("<redacted>");
  } else if (v.is_number() || v.is_boolean() || v.is_null()) {
    out += v.dump();
  } else {
    out += "<redacted>";
  }
}

std::string token_or_redacted(const std::string& s) {
  return is_safe_token(s) ? s : std::string("<redacted>");
}

}  // namespace

bool is_family(std::string_view family) {
  return std::find(FAMILIES.begin(), FAMILIES.end(), family) != FAMILIES.end();
}

// Accepts 1 to 16 characters: a lowercase ASCII letter, then lowercase letters, digits or
// underscores. "t_1" passes; "1t", "_t" and "T1" do not.
bool is_target_id(std::string_view id) {
  // The empty case must return before id[0] is read.
  if (id.empty() || id.size() > 16) return false;
  if (id[0] < 'a' || id[0] > 'z') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Compares the dynamic type alone. A derived locator with fields of its own has to override this,
// or any two of its kind count as equal.
bool Locator::equals(const Locator& other) const {
  return typeid(*this) == typeid(other);
}

// Agrees with equals(): the same type gives the same hash. A class that overrides one must keep
// the two in step, since equal locators need equal hashes in a hashed container.
std::size_t Locator::hash() const {
  return std::type_index(typeid(*this)).hash_code();
}

Target::Target(std::string id, std::string family, std::vector<LocatorPtr> locators,
               std::string name, std::string strategy, nlohmann::ordered_json options)
    : id_(std::move(id)),
      family_(std::move(family)),
      locators_(std::move(locators)),
      name_(std::move(name)),
      strategy_(std::move(strategy)),
      options_(std::move(options)) {
  // The checks read the members, because the parameters have been moved from by now. The id comes
  // first, so the later errors that carry it show only a valid one.
  if (!is_target_id(id_)) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_TARGET_ID);
  if (!is_family(family_)) raise_error(ErrorCode::INVALID_PLAN, reason::BAD_FAMILY);
  if (locators_.empty())
    raise_error(ErrorCode::INVALID_PLAN, reason::NO_LOCATORS, {{"target", id_}});
  for (const auto& loc : locators_) {
    // A missing locator belongs to no family.
    if (!loc || loc->family() != family_)
      raise_error(ErrorCode::INVALID_PLAN, reason::FAMILY_MISMATCH, {{"target", id_}});
  }
}

bool operator==(const Target& a, const Target& b) {
  // The locator counts are compared here so that the loop below can index both lists. Locators are
  // matched by position, so the same ones in another order make the targets unequal.
  if (a.id_ != b.id_ || a.family_ != b.family_ || a.name_ != b.name_ ||
      a.strategy_ != b.strategy_ || a.options_ != b.options_ ||
      a.locators_.size() != b.locators_.size())
    return false;
  LocatorEqual eq;
  for (std::size_t i = 0; i < a.locators_.size(); ++i)
    if (!eq(a.locators_[i], b.locators_[i])) return false;
  return true;
}

// Prints the id and family as they are, since the constructor has checked them, and leaves the
// name out altogether.
std::string to_string(const Target& target) {
  std::string out = "Target(id=";
  out += target.id();
  out += ", family=";
  out += target.family();
  out += ", locators=[";
  bool first = true;
  for (const auto& loc : target.locators()) {
    if (!first) out += ", ";
    first = false;
    out += loc ? loc->repr() : std::string("None");
  }
  out += "], strategy=";
  out += token_or_redacted(target.strategy());
  out += ", options={";
  first = true;
  for (const auto& [key, value] : target.options().items()) {
    if (!first) out += ", ";
    first = false;
    out += token_or_redacted(key);
    out += "=";
    print_option(out, value);
  }
  out += "})";
  return out;
}

std::ostream& operator<<(std::ostream& os, const Target& target) {
  return os << to_string(target);
}

// Hashes part, row and column; the order of mixing must stay fixed so that equal places hash
// alike.
std::size_t WhereHash::operator()(const Where& w) const noexcept {
  std::size_t seed = std::hash<std::string>{}(w.part);
  hash_combine(seed, std::hash<std::int64_t>{}(w.row));
  hash_combine(seed, std::hash<std::int64_t>{}(w.col));
  return seed;
}

std::string to_string(const Where& where) {
  std::string out = "Where(";
  out += token_or_redacted(where.part);
  out += ", ";
  out += std::to_string(where.row);
  out += ", ";
  out += std::to_string(where.col);
  out += ")";
  return out;
}

std::ostream& operator<<(std::ostream& os, const Where& where) {
  return os << to_string(where);
}

std::string to_string(const LocatedValue& lv) {
  std::string out = "LocatedValue(";
  out += token_or_redacted(lv.target_id());
  out += ", ";
  out += to_string(lv.where());
  out += ", ";
  out += to_string(lv.value());
  // The label is hidden whatever it holds, without the token test the target id gets.
  out += ", label=<redacted>)";
  return out;
}

std::ostream& operator<<(std::ostream& os, const LocatedValue& lv) {
  return os << to_string(lv);
}

}  // namespace morva::core
