// Targets and located values: the vocabulary every format uses for "where the
// user's data is". A Target is one zone the user asked to anonymise; its
// locators are defined by each document family and are opaque here. A
// LocatedValue is one value the collect pass found inside a target.
//
// Targets are checked when made, so no invalid target exists anywhere in the
// engine. Names and column labels are user data and never printed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "morva/core/values.hpp"

namespace morva::core {

// The document families; only "sheets" defines locator types.
inline constexpr std::array<std::string_view, 3> FAMILIES = {"sheets", "docs", "pdf"};
bool is_family(std::string_view family);

// True when `id` fully matches ^[a-z][a-z0-9_]{0,15}$ (a trailing newline fails).
bool is_target_id(std::string_view id);

// Base of every family's position types. Immutable; a locator type reports its
// family and kind through the two virtual accessors (the base reports empty
// texts). Derived types compare and hash by value:
//
//   struct CellRange final : Locator {
//     std::string_view family() const override { return "sheets"; }
//     std::string_view kind() const override { return "cell_range"; }
//     bool equals(const Locator& o) const override { return same_fields<CellRange>(o); }
//     std::size_t hash() const override { ... }
//     std::string repr() const override { ... }
//     bool operator==(const CellRange& o) const { return std::tie(a, b) == std::tie(o.a, o.b); }
//     int a, b;
//   };
//
// Thread safety: immutable, shared freely.
class Locator {
 public:
  virtual ~Locator() = default;

  virtual std::string_view family() const { return ""; }
  virtual std::string_view kind() const { return ""; }

  // Value equality: same dynamic type and equal fields. The base has no
  // fields, so two bare locators are equal.
  virtual bool equals(const Locator& other) const;
  // Consistent with equals().
  virtual std::size_t hash() const;
  // Printed form; a locator holds positions only, never user text.
  virtual std::string repr() const { return "Locator()"; }

 protected:
  // For derived equals(): true when `other` is exactly a T with equal fields.
  template <typename T>
  bool same_fields(const Locator& other) const {
    const T* self = dynamic_cast<const T*>(this);
    const T* that = dynamic_cast<const T*>(&other);
    if (self == nullptr || that == nullptr || typeid(other) != typeid(*this)) return false;
    return *self == *that;
  }
};

using LocatorPtr = std::shared_ptr<const Locator>;

// For maps and sets keyed by locators (value equality, null equals null only).
struct LocatorHash {
  std::size_t operator()(const LocatorPtr& p) const { return p ? p->hash() : 0; }
};
struct LocatorEqual {
  bool operator()(const LocatorPtr& a, const LocatorPtr& b) const {
    if (!a || !b) return a == b;
    return a->equals(*b);
  }
};

// One zone as the core sees it. Construction runs the checks, in order:
// bad_target_id, bad_family, no_locators, family_mismatch; the first failure
// throws MorvaError(E_INVALID_PLAN) with `reason` (and `target` once the id is
// known to be valid). `name` is user data: never printed, never logged.
// `options` is a JSON object (ordered), read-only once made.
class Target {
 public:
  Target(std::string id, std::string family, std::vector<LocatorPtr> locators,
         std::string name = {}, std::string strategy = "auto",
         nlohmann::ordered_json options = nlohmann::ordered_json::object());

  const std::string& id() const { return id_; }
  const std::string& family() const { return family_; }
  const std::vector<LocatorPtr>& locators() const { return locators_; }
  const std::string& name() const { return name_; }
  const std::string& strategy() const { return strategy_; }
  const nlohmann::ordered_json& options() const { return options_; }

  friend bool operator==(const Target& a, const Target& b);

 private:
  std::string id_;
  std::string family_;
  std::vector<LocatorPtr> locators_;
  std::string name_;
  std::string strategy_;
  nlohmann::ordered_json options_;
};

// "Target(id=z1, family=sheets, locators=[...], strategy=auto, options={...})".
// Never the name. Option texts that are not short tokens print as <redacted>,
// since unchecked options may hold anything a request carried.
std::string to_string(const Target& target);
std::ostream& operator<<(std::ostream& os, const Target& target);

// The adapter's own position of a located value, opaque to the core, usable as
// a hash-map key. One plain form serves every family so that the hot path of
// the collect pass makes no allocation beyond the part id:
//   sheets: part = sheet id ("s1"), row and col 1-based (the spreadsheet CellRef);
//   docs and pdf: part = a member or page id, row/col = the family's indexes.
// `part` is an engine-made id, never a user's name.
struct Where {
  std::string part;
  std::int64_t row = 0;
  std::int64_t col = 0;

  friend bool operator==(const Where&, const Where&) = default;
  friend auto operator<=>(const Where&, const Where&) = default;
};

struct WhereHash {
  std::size_t operator()(const Where& w) const noexcept;
};

// "Where(s1, 3, 4)"; a part that is not a short token prints as <redacted>.
std::string to_string(const Where& where);
std::ostream& operator<<(std::ostream& os, const Where& where);

// One value found inside a target. A plain record, made without any check
// (millions per file). `label` is the column's header text: user data, never
// printed. Immutable once made.
class LocatedValue {
 public:
  LocatedValue(std::string target_id, Where where, Value value, std::string group = {},
               std::string label = {}, std::optional<std::string> decimal = std::nullopt,
               std::optional<std::string> date_order = std::nullopt)
      : target_id_(std::move(target_id)),
        where_(std::move(where)),
        value_(std::move(value)),
        group_(std::move(group)),
        label_(std::move(label)),
        decimal_(std::move(decimal)),
        date_order_(std::move(date_order)) {}

  const std::string& target_id() const { return target_id_; }
  const Where& where() const { return where_; }
  const Value& value() const { return value_; }
  const std::string& group() const { return group_; }
  const std::string& label() const { return label_; }
  const std::optional<std::string>& decimal() const { return decimal_; }
  const std::optional<std::string>& date_order() const { return date_order_; }

  friend bool operator==(const LocatedValue&, const LocatedValue&) = default;

 private:
  std::string target_id_;
  Where where_;
  Value value_;
  std::string group_;
  std::string label_;
  std::optional<std::string> decimal_;
  std::optional<std::string> date_order_;
};

// "LocatedValue(z1, Where(s1, 3, 4), Value(kind=..., raw=<redacted>), label=<redacted>)".
std::string to_string(const LocatedValue& lv);
std::ostream& operator<<(std::ostream& os, const LocatedValue& lv);

}  // namespace morva::core

template <>
struct std::hash<morva::core::Where> {
  std::size_t operator()(const morva::core::Where& w) const noexcept {
    return morva::core::WhereHash{}(w);
  }
};
