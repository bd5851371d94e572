// Styles and number-format kinds. Reader stage.
//
// A workbook stores dates, amounts and percentages as plain numbers; only the
// number format of a cell's style says what they are. Styles maps a style index
// (a cell's "s") to its number format id and custom code, and every format to
// one FormatKind. classify() decides a custom code by its first section only,
// after removing quoted text, escaped characters and bracketed groups; so an
// elapsed-time code such as "[h]:mm" keeps only "m" and reads as a date, which
// is the documented rule and is kept as such.
//
// A Styles is immutable once built: the kinds of every style index are worked
// out at construction, so it can be shared between threads without a lock.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morva::core::formats::sheets::xlsx {

class OoxmlPackage;

enum class FormatKind {
  GENERAL,
  NUMBER,
  CURRENCY,
  PERCENT,
  DATE,
  DATETIME,
  TIME,
  TEXT,
  SCIENTIFIC,
  FRACTION
};

// "general", "number", ... as the wire form.
std::string_view to_string(FormatKind kind);
// A text that is no kind's value is an INTERNAL MorvaError (reason
// "bad_enum_text").
FormatKind format_kind_from_string(std::string_view text);
std::ostream& operator<<(std::ostream& os, FormatKind kind);

// The kind of a custom number format code. Never fails.
FormatKind classify(std::string_view code);
// The kind of a built-in number format id; GENERAL for ids without one.
FormatKind builtin_kind(std::int64_t numfmt_id);

class Styles {
 public:
  Styles();
  Styles(std::vector<std::int64_t> xf_numfmt, std::map<std::int64_t, std::string> custom_codes);

  // Number format id of every cellXfs entry; the position is the style index.
  const std::vector<std::int64_t>& xf_numfmt() const { return xf_numfmt_; }
  // Custom format codes by id.
  const std::map<std::int64_t, std::string>& custom_codes() const { return custom_codes_; }

  // The id of a style index; 0 for an index outside the cellXfs list.
  std::int64_t numfmt_id(std::int64_t style) const;
  // The custom code of a style index's id, nullopt when it has none.
  std::optional<std::string_view> code(std::int64_t style) const;
  // A custom code's kind wins over the built-in table; GENERAL otherwise.
  FormatKind numfmt_kind(std::int64_t numfmt_id) const;
  // The kind of a style index (worked out once per index).
  FormatKind kind(std::int64_t style) const;

  friend bool operator==(const Styles& a, const Styles& b) {
    return a.xf_numfmt_ == b.xf_numfmt_ && a.custom_codes_ == b.custom_codes_;
  }

 private:
  std::vector<std::int64_t> xf_numfmt_;
  std::map<std::int64_t, std::string> custom_codes_;
  std::vector<FormatKind> kinds_;  // beside xf_numfmt_
  FormatKind outside_kind_;        // of every index outside the list (id 0)
};

// Custom codes may carry literal text, so only counts are printed:
// "Styles(xfs=12, custom_codes=3)".
std::ostream& operator<<(std::ostream& os, const Styles& styles);

// The styles of `part`; empty Styles when `part` is nullopt or not a member.
// Errors of OoxmlPackage::xml pass unchanged.
Styles load_styles(const OoxmlPackage& pkg, std::optional<std::string_view> part);

}  // namespace morva::core::formats::sheets::xlsx
