// Cell tokens: one stored cell element of a worksheet exactly as the file
// writes it, the readers of its type, style, value and inline text, and the
// re-encoders that build a replacement element around the kept bytes.
// A token belongs to one thread at a time.
//
// The files of cells/ split the tokenizer by role but stay in the xlsx
// namespace: tokens, cursors and passes are the package's own vocabulary,
// named unqualified by the column index and the passes beside them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morva/core/formats/sheets/xlsx/reader.hpp"

namespace morva::core::formats::sheets::xlsx {

// One stored cell element exactly as the file writes it. `attrs` is every
// byte of the start tag between the name "c" and its ">" or "/>" (leading
// white space and the "r" attribute included, never ">"); `body` is what lies
// between the tags, nullopt for a self-closing element. Re-encoders return the
// complete replacement element and keep the prefix and every attribute but
// "t" and "vm" byte for byte. Prints as "CellToken(row=.., col=..)" only.
class CellToken {
 public:
  CellToken(std::int64_t row, std::int64_t col, std::string prefix, std::string attrs,
            std::optional<std::string> body)
      : row(row),
        col(col),
        prefix(std::move(prefix)),
        attrs(std::move(attrs)),
        body(std::move(body)) {}

  std::int64_t row;
  std::int64_t col;
  std::string prefix;
  std::string attrs;
  std::optional<std::string> body;

  // Makes this token another cell's, in the memory it already holds: a pass
  // over millions of cells then allocates for none of them.
  void assign(std::int64_t new_row, std::int64_t new_col, std::string_view new_prefix,
              std::string_view new_attrs, std::optional<std::string_view> new_body) {
    row = new_row;
    col = new_col;
    prefix.assign(new_prefix);
    attrs.assign(new_attrs);
    if (new_body) {
      if (body) {
        body->assign(*new_body);
      } else {
        body.emplace(*new_body);
      }
    } else {
      body.reset();
    }
    type_.reset();
  }

  // FILE_CORRUPT "bad_cell_type" (no part: a token has no part name) for a "t"
  // that is none of the seven codes (memoised only on success).
  CellType type() const;
  // The "s" attribute when it is all ASCII digits, else 0.
  std::int64_t style() const;
  bool has_formula() const;
  // The unescaped text of the first value element; nullopt without one.
  // FILE_CORRUPT "bad_utf8" / "bad_char_ref" (no part) for bytes
  // that are no UTF-8 or a character reference no text can hold.
  std::optional<std::string> raw_value() const;
  // The form nearly every value has, a body that opens with `<v>` text `</v>`
  // of plain ASCII and no reference: that text, the one raw_value() gives,
  // without a copy. Nullopt for any other body.
  std::optional<std::string_view> plain_value() const;
  // Calls `use` with the value's text as a view (nullopt without a value):
  // of the body in the plain form, of raw_value() otherwise. Returns what
  // `use` returns; failures as raw_value().
  template <typename Use>
  auto with_value(Use&& use) const {
    if (const std::optional<std::string_view> plain = plain_value()) return use(plain);
    const std::optional<std::string> raw = raw_value();
    return use(raw ? std::optional<std::string_view>(*raw) : std::nullopt);
  }
  // The visible text of an inline string (rich runs joined, phonetic runs
  // left out); nullopt without any text element. Failures as raw_value().
  std::optional<std::string> inline_text() const;

  // `text` is ASCII (INTERNAL "not_ascii" otherwise).
  std::string with_number(std::string_view text) const;
  // `index` is not negative (INTERNAL "bad_shared_string_index" otherwise).
  std::string with_shared_string(std::int64_t index) const;
  // `text` is UTF-8 (INTERNAL "not_utf8" otherwise).
  std::string with_inline_string(std::string_view text) const;
  // `text` is ASCII (INTERNAL "not_ascii" otherwise).
  std::string with_iso_date(std::string_view text) const;
  // Replaces `body` with the given content (unchecked, unescaped) and
  // returns the element with every value element of it removed.
  std::string with_formula_body(std::string new_body);
  // The element without cached value, "t" and "vm"; nullopt when there is
  // nothing to remove (no body, or neither a value element nor "t").
  std::optional<std::string> without_cached_value() const;

  // The shared builders of the re-encoders.
  std::string open_tag(std::string_view extra = {}) const;
  std::string close_tag() const;
  std::string element(std::string_view name, std::string_view text,
                      std::string_view el_attrs = {}) const;

 private:
  mutable std::optional<CellType> type_;
};

std::ostream& operator<<(std::ostream& os, const CellToken& token);
std::string to_string(const CellToken& token);

// Whether `bytes` can hold a formula element at all: its name "f" follows
// the "<" or a prefix's ":". Far cheaper than looking for the element, and
// false for most stretches of a big data sheet.
bool may_hold_formula(std::string_view bytes);

// The raw value of one attribute: `marker` is " " + name + "=\"". A plain
// search first; an attribute after a tab, line feed or carriage return is
// found by a pattern. Not unescaped, not trimmed.
std::optional<std::string_view> attr_value(std::string_view attrs, std::string_view marker);

// One left-to-right pass over &#xH; &#D; &amp; &lt; &gt; &quot; &apos;;
// anything else starting with "&" stays. A reference to a surrogate or above
// U+10FFFF is FILE_CORRUPT "bad_char_ref" (no part).
std::string xml_unescape(std::string_view text);

}  // namespace morva::core::formats::sheets::xlsx
