#include "morva/core/restore/text/urls.hpp"

#include <algorithm>

#include "morva/base/text.hpp"

namespace morva::core::restore::text {

namespace {

// `prefix` must be in lower case, since only the text's side is lowered.
bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && base::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// Inner white space fails too, so a sentence holding an address gives no forms; an empty text
// passes.
bool is_plain_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F;
  });
}

}  // namespace

std::vector<std::string> shorter_url_forms(std::string_view text) {
  const std::string_view whole = base::strip(text);
  if (!is_plain_ascii(whole)) return {};
  std::string_view rest = whole;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_folded(rest, scheme)) rest.remove_prefix(scheme.size());
  }
  const bool has_scheme = rest.size() != whole.size();
  if (!has_scheme && !starts_with_folded(rest, "www.")) return {};
  std::vector<std::string> forms;
  // Each form as the address ends, and without its final "/".
  const auto add = [&](std::string_view form) {
    std::string_view bare = form;
    while (bare.ends_with('/')) bare.remove_suffix(1);
    for (const std::string_view written : {form, bare}) {
      if (written == whole || written.find('.') == std::string_view::npos) continue;
      if (std::find(forms.begin(), forms.end(), written) == forms.end())
        forms.emplace_back(written);
    }
  };
  add(whole);
  add(rest);
  if (starts_with_folded(rest, "www.")) add(rest.substr(4));
  return forms;
}

}  // namespace morva::core::restore::text
