// A replacement source for the cleanups' tests that fakes by rule and keeps
// what it was asked: a text t becomes "F" + t, an integer n 2n + 1, a double
// x 2x + 1, a date or date-time the next day; texts listed in `keep` and
// every other value get no fake. Answers may be overridden per text. The
// originals it names are `originals` (none unless a test adds some); the
// texts it has decided, `decided` (none unless a test adds some).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "morva/base/dates.hpp"
#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/plan.hpp"
#include "morva/core/formats/sheets/zones.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

class RuleFakes final : public ReplacementSource {
 public:
  std::vector<LocatedValue> asked;
  std::set<std::string> keep;
  std::map<std::string, Value> answers;  // by text item
  SecretValueSet originals_set;

  const SecretValueSet* originals() const override { return &originals_set; }
  std::optional<Value> replacement_for(const LocatedValue&) override { return std::nullopt; }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    asked.push_back(located);
    const Value& v = located.value();
    if (const auto* t = std::get_if<std::string>(&v.raw())) {
      if (keep.contains(*t)) return std::nullopt;
      if (auto it = answers.find(*t); it != answers.end()) return it->second;
      return Value("F" + *t, v.kind());
    }
    if (const auto* n = std::get_if<std::int64_t>(&v.raw())) return Value(2 * *n + 1, v.kind());
    if (const auto* x = std::get_if<double>(&v.raw())) return Value(2 * *x + 1, v.kind());
    if (const auto* d = std::get_if<base::Date>(&v.raw()))
      return Value(*base::add_days(*d, 1), v.kind());
    if (const auto* dt = std::get_if<base::DateTime>(&v.raw()))
      return Value(base::DateTime{*base::add_days(dt->date, 1), dt->time}, v.kind());
    return std::nullopt;
  }
  // Texts whose fake counts as decided: decided_fake answers them as
  // fake_for does, and nothing else.
  std::set<std::string> decided;
  std::optional<Value> decided_fake(const LocatedValue& located) override {
    const auto* t = std::get_if<std::string>(&located.value().raw());
    if (t == nullptr || !decided.contains(*t)) return std::nullopt;
    return fake_for(located);
  }
  void repeat(const std::string&, bool) override {}
};

// One rectangle (1-based, inclusive) of target `tid` on `sheet`.
inline SheetZones one_zone(const std::string& sheet, std::int64_t r1, std::int64_t c1,
                           std::int64_t r2, std::int64_t c2, const std::string& tid = "z1") {
  SheetZones z(sheet);
  z.add(0, tid, r1, c1, r2, c2);
  z.finish();
  return z;
}

// Sheet "s1" whose column B below its header row is the zone "z1", labelled
// "Cliente".
inline SheetInfo zoned_column_b() {
  SheetInfo sheet;
  sheet.sheet_id = "s1";
  sheet.part = "xl/worksheets/sheet1.xml";
  sheet.zones = one_zone("s1", 2, 2, 1048576, 2);
  sheet.labels = {{2, "Cliente"}};
  sheet.header_row = 1;
  return sheet;
}

// One case of an edit of a part: its bytes, and what they become (empty:
// they stay as they are).
struct EditCase {
  const char* name;
  std::string in;
  std::string expected;
};

}  // namespace morva::core::formats::sheets::xlsx::testing
