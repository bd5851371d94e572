#include "morva/core/formats/sheets/validate/content_subset.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "morva/core/formats/sheets/xlsx/xml_subset.hpp"

namespace morva::core::formats::sheets {
namespace {

using xlsx::xml_subset::is_name_start;
using xlsx::xml_subset::is_space;
using xlsx::xml_subset::read_attribute_value;
using xlsx::xml_subset::read_text;
using xlsx::xml_subset::scan_name;
using xlsx::xml_subset::unsure;

// More attributes on one tag than this are left to the general parser: the
// check for repeated names compares each with those before it.
constexpr std::size_t kMaxAttributes = 32;

const char* skip_spaces(const char* p, const char* e) {
  while (p < e && is_space(*p)) ++p;
  return p;
}

// A start tag at `p` ("<" and a name start): checked, its name pushed unless
// it is an empty-element tag. Returns the byte after its ">".
const char* read_start_tag(const char* p, const char* e, std::vector<std::string_view>& open,
                           std::vector<std::string_view>& names) {
  std::size_t colon = 0;
  const char* q = scan_name(p + 1, e, colon, " \t\r\n/>");
  if (!q) unsure();
  const std::string_view name(p + 1, static_cast<std::size_t>(q - p - 1));
  names.clear();
  for (;;) {
    const char* spaced = q;
    q = skip_spaces(q, e);
    if (q >= e) unsure();
    if (*q == '>') {
      open.push_back(name);
      return q + 1;
    }
    if (*q == '/') {
      if (q + 1 >= e || q[1] != '>') unsure();
      return q + 2;
    }
    if (q == spaced) unsure();  // attributes are separated by spaces
    const char* name_end = scan_name(q, e, colon, " \t\r\n=");
    if (!name_end) unsure();
    const std::string_view attribute(q, static_cast<std::size_t>(name_end - q));
    if (names.size() >= kMaxAttributes ||
        std::find(names.begin(), names.end(), attribute) != names.end()) {
      unsure();
    }
    names.push_back(attribute);
    q = skip_spaces(name_end, e);
    if (q >= e || *q != '=') unsure();
    q = skip_spaces(q + 1, e);
    if (q >= e || (*q != '"' && *q != '\'')) unsure();
    const void* close = std::memchr(q + 1, *q, static_cast<std::size_t>(e - q - 1));
    if (!close) unsure();
    const char* value_end = static_cast<const char*>(close);
    (void)read_attribute_value(q + 1, value_end);
    q = value_end + 1;
  }
}

// An end tag at `p` ("</"): checked against the innermost open element.
// Returns the byte after its ">".
const char* read_end_tag(const char* p, const char* e, std::vector<std::string_view>& open) {
  std::size_t colon = 0;
  const char* q = scan_name(p + 2, e, colon, " \t\r\n>");
  if (!q) unsure();
  const std::string_view name(p + 2, static_cast<std::size_t>(q - p - 2));
  q = skip_spaces(q, e);
  if (q >= e || *q != '>') unsure();
  if (open.empty() || open.back() != name) unsure();
  open.pop_back();
  return q + 1;
}

}  // namespace

bool content_in_subset(std::string_view segment) {
  const char* p = segment.data();
  const char* const e = p + segment.size();
  std::vector<std::string_view> open;
  std::vector<std::string_view> names;
  try {
    while (p < e) {
      if (*p != '<') {
        const void* lt = std::memchr(p, '<', static_cast<std::size_t>(e - p));
        const char* stop = lt ? static_cast<const char*>(lt) : e;
        read_text(p, stop, nullptr);
        p = stop;
      } else if (e - p >= 2 && p[1] == '/') {
        p = read_end_tag(p, e, open);
      } else if (e - p >= 2 && is_name_start(p[1])) {
        p = read_start_tag(p, e, open, names);
      } else {
        unsure();  // a comment, a CDATA section, an instruction, a stray "<"
      }
    }
  } catch (const xlsx::xml_subset::Unsure&) {
    return false;
  }
  return open.empty();
}

}  // namespace morva::core::formats::sheets
