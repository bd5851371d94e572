// Links searched for originals in their written, decoded and split forms.
#include "morva/core/formats/sheets/xlsx/residuals/links.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "morva/base/secure.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes as bytes, "+" as a space; a "%" without two hex digits stays.
// Bytes that are no UTF-8 become U+FFFD, as every decoded text of the scan.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c == '+' ? ' ' : c);
  }
  std::string clean = base::sanitize_utf8(out);
  base::cleanse_capacity(out);
  return clean;
}

bool is_structural(char c) {
  return c == ':' || c == '/' || c == '?' || c == '#' || c == '&' || c == '=' || c == ';' ||
         c == '@' || c == '\\';
}

bool is_ascii_punct(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && u > 0x20 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
         !(c >= 'A' && c <= 'Z') && c != '\'';
}

template <typename Pred>
std::string spaced(std::string_view text, Pred is_separator) {
  std::string out(text);
  for (char& c : out)
    if (is_separator(c)) c = ' ';
  return out;
}

bool is_namespace_name(std::string_view text) {
  return text.starts_with("http://schemas") || text.starts_with("urn:schemas");
}

}  // namespace

std::vector<std::string> link_forms(std::string_view text) {
  std::vector<std::string> forms;
  const auto add = [&](std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) {
      forms.push_back(std::move(form));
    } else {
      base::cleanse_capacity(form);
    }
  };
  add(std::string(text));
  add(percent_decoded(text));
  const std::size_t written = forms.size();
  for (std::size_t i = 0; i < written; ++i) {
    // Copies: `forms` grows meanwhile.
    const std::string base = forms[i];
    add(spaced(base, is_structural));
    add(spaced(base, is_ascii_punct));
  }
  return forms;
}

std::optional<std::string> link_mention(const replace::LeakMatcher& matcher,
                                        std::string_view text) {
  std::vector<std::string> forms = link_forms(text);
  std::optional<std::string> found;
  for (std::string& form : forms) {
    if (!found && matcher.contains(form)) {
      found = std::move(form);
    } else {
      base::cleanse_capacity(form);
    }
  }
  return found;
}

bool link_mentions(const replace::LeakMatcher& matcher, std::string_view text) {
  std::optional<std::string> form = link_mention(matcher, text);
  if (!form) return false;
  base::cleanse_capacity(*form);
  return true;
}

RelsMentions sheet_rels_mentions(std::string_view data, const replace::LeakMatcher& matcher) {
  RelsMentions out;
  // The raw spans of the hyperlink targets, by their start.
  std::set<std::size_t> link_targets;
  residual_lex::each_relationship(data, [&](const residual_lex::Span& m) {
    const std::string_view element = data.substr(m.begin, m.end - m.begin);
    if (element.find("/hyperlink") == std::string_view::npos) return;
    link_targets.insert(m.group_begin);
    ++out.links;
  });
  const auto keep = [&](std::string text, bool link) {
    if (text.empty()) return;
    if (link) {
      if (std::optional<std::string> form = link_mention(matcher, text))
        out.texts.push_back(std::move(*form));
    } else if (matcher.contains(text)) {
      out.texts.push_back(text);
    }
    base::cleanse_capacity(text);
  };
  residual_lex::each_text_node(
      data, [&](const residual_lex::Span& m) { keep(decode_value(m.group(data)), false); });
  residual_lex::each_attribute(data, [&](const residual_lex::Span& m) {
    std::string text = decode_value(m.group(data));
    if (is_namespace_name(text)) return;
    keep(std::move(text), link_targets.contains(m.group_begin));
  });
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx
