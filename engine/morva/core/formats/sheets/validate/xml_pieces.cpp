// The piecewise well-formedness check of a worksheet part.
#include "morva/core/formats/sheets/validate/xml_pieces.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "morva/core/formats/sheets/validate/content_subset.hpp"
#include "morva/core/formats/sheets/validate/integrity.hpp"

namespace morva::core::formats::sheets {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The encoding an XML declaration names, or "" without one.
std::string_view declared_encoding(std::string_view declaration) {
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return {};
  std::string_view rest = declaration.substr(at + 8);
  const std::size_t eq = rest.find_first_not_of(" \t\r\n");
  if (eq == std::string_view::npos || rest[eq] != '=') return {};
  rest.remove_prefix(eq + 1);
  const std::size_t quote = rest.find_first_not_of(" \t\r\n");
  if (quote == std::string_view::npos || (rest[quote] != '"' && rest[quote] != '\'')) return {};
  const char q = rest[quote];
  rest.remove_prefix(quote + 1);
  const std::size_t end = rest.find(q);
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

}  // namespace

bool utf8_declared(std::string_view head) {
  if (head.starts_with("\xFE\xFF") || head.starts_with("\xFF\xFE")) return false;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  if (!head.starts_with("<?xml")) return true;
  const std::size_t end = head.find("?>");
  if (end == std::string_view::npos) return false;
  const std::string_view encoding = declared_encoding(head.substr(0, end));
  return encoding.empty() || equals_ignoring_case(encoding, "UTF-8");
}

bool content_well_formed(std::string_view segment) {
  if (content_in_subset(segment)) return true;
  // A cut inside a tag, a comment or a CDATA section swallows the closing
  // wrapper tag, and an element left open mismatches it: either fails.
  XmlChecker checker;
  checker.feed("<r>");
  checker.feed(segment);
  checker.feed("</r>", true);
  return checker.ok();
}

bool ends_well_formed(std::string_view first, std::optional<std::string_view> last) {
  XmlChecker checker(true);
  if (!last) {
    checker.feed(first, true);
    return checker.ok();
  }
  checker.feed(first);
  // Inside the root element, right after one of its descendants' end tags:
  // the only place where the segments between may go.
  if (!checker.ok() || checker.depth() < 1 ||
      checker.end_tag_end() != static_cast<std::int64_t>(first.size())) {
    return false;
  }
  checker.feed(*last, true);
  return checker.ok();
}

}  // namespace morva::core::formats::sheets
